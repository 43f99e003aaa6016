#pragma once
// The storage module as the simulated recorder sees it: its size, its data files and its formatter.
// DirectoryModule works on a module volume's files; InMemoryModule stands in for tests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tapelift::dvrsim {

// Partition set-up requested by the format commands.
struct ModuleLayoutRequest {
    uint64_t partition_sectors = 0;       // sectors to lay out from the base LBA on
    std::string label;                    // kept beside the partition table
    uint64_t data_partition_sectors = 0;  // 0: the formatter's choice
    uint32_t data_block_bytes = 4096;
    uint32_t stream_entries = 0;  // 0: the formatter's choice
};

class RecorderModule {
  public:
    virtual ~RecorderModule() = default;

    virtual bool present() const = 0;
    // Sectors from the base LBA on.
    virtual uint64_t capacity_sectors() const = 0;
    // Whether the module holds a layout the file system accepts.
    virtual bool formatted() const = 0;

    // Replaces (or creates) a data file on the module's data partition.
    virtual bool write_data_file(const std::string& name, const std::vector<uint8_t>& content,
                                 std::string& error) = 0;
    // The whole data file, or nothing when it is missing or unreadable.
    virtual std::optional<std::vector<uint8_t>> read_data_file(const std::string& name,
                                                               std::string& error) = 0;

    // Erases the module and lays out empty partitions.
    virtual bool format(const ModuleLayoutRequest& request, std::string& error) = 0;
};

}  // namespace tapelift::dvrsim
