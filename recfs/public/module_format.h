#pragma once
// Lays out a fresh file system on a module: the partition table (version 5) with a stream partition
// (id 1) and a data partition (id 2), and for each both FAT copies and both (empty) file-table copies.
// Used by `dvrsim create` and by the simulated recorder's format command.
//
//     tapelift::recfs::FormatOptions options;
//     options.capacity_sectors = bytes / 512;
//     tapelift::recfs::FileSystemSectorWriter writer(slot, options.base_lba);
//     std::string error;
//     if (!tapelift::recfs::format_module(options, writer, error)) { report(error); }

#include <cstdint>
#include <optional>
#include <string>

namespace tapelift::recfs {

struct FormatOptions {
    uint64_t capacity_sectors = 0;        // size of the module's sector space from base_lba on
    std::string label = "QUORAX";         // kept beside the partition table; the file system ignores it
    uint32_t base_lba = 0;                // where the partition table lies (the CONFIG record's base LBA)
    uint32_t data_sectors_per_block = 8;  // 1, 2, 4, 8 or 16 (512 to 8192 bytes)
    uint64_t data_partition_sectors = 0;  // 0: chosen from the capacity
    uint32_t stream_entries = 1024;
    uint32_t data_entries = 256;
};

// Destination of the formatter's sector writes.
class SectorWriter {
  public:
    virtual ~SectorWriter() = default;
    // Writes `count` 512-byte sectors from `data` at module LBA `lba`; false on failure.
    virtual bool write_sectors(uint32_t lba, uint32_t count, const uint8_t* data) = 0;
};

// Writes through the file system's own sector path (FS_WriteSectors on `slot`: the slot's drive, the
// installed backend, the fault hook), so that whatever guards the file system's writes guards formatting
// too. The raw media driver never continues a write into the next window file, so writes are split at
// window boundaries (counted from the drive's base LBA).
class FileSystemSectorWriter final : public SectorWriter {
  public:
    FileSystemSectorWriter(uint8_t slot, uint32_t base_lba) : slot_(slot), base_lba_(base_lba) {}
    bool write_sectors(uint32_t lba, uint32_t count, const uint8_t* data) override;

  private:
    uint8_t slot_;
    uint32_t base_lba_;
};

struct FormattedPartition {
    uint32_t usable_clusters = 0;  // all but the reserved cluster 0
    uint32_t blocks_per_cluster = 0;
    uint32_t sectors_per_block = 0;
};

struct FormattedLayout {
    FormattedPartition stream;
    FormattedPartition data;
};

// The layout the options give; nothing, and why in `error`, when they cannot be met.
std::optional<FormattedLayout> plan_module_layout(const FormatOptions& options, std::string& error);

// Plans and writes the whole layout; false, and why in `error`, on failure. The partition table is cleared
// first and written last, so an interrupted format never mounts.
bool format_module(const FormatOptions& options, SectorWriter& writer, std::string& error);

}  // namespace tapelift::recfs
