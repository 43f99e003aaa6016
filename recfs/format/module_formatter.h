#pragma once
// The formatter behind format_module (recfs/public/module_format.h), for the library and its tests: it also
// takes a geometry made elsewhere and hands out the partition-table sectors it writes.

#include <string>
#include <vector>

#include "recfs/format/module_geometry.h"

namespace tapelift::recfs {

// Beside the partition table, outside the bytes the file system reads: the module's label (16 bytes,
// zero-padded) at this offset of the table's first sector.
constexpr size_t kLabelOffset = 416;
constexpr size_t kLabelBytes = 16;

class ModuleFormatter {
  public:
    explicit ModuleFormatter(FormatOptions options) : options_(std::move(options)) {}

    // Chooses the geometry; false (see error()) when the options cannot be met.
    bool plan();
    // Takes a geometry made elsewhere instead of planning one, for layouts the planner would not choose
    // (modules of other recorders, tests). The caller answers for its consistency.
    void use_geometry(const ModuleGeometry& geometry) {
        geometry_ = geometry;
        planned_ = true;
    }
    // Plans when not yet done, then writes the whole layout; false (see error()) on failure. The partition
    // table is cleared first and written last, so an interrupted format never mounts.
    bool format(SectorWriter& writer);

    const ModuleGeometry& geometry() const { return geometry_; }
    const std::string& error() const { return error_; }

    // The 16 sectors at the base LBA: partition table, label, zeros.
    std::vector<uint8_t> partition_table_sectors() const;

  private:
    bool write_partition(SectorWriter& writer, const disk::PartitionDescriptor& p);
    bool write(SectorWriter& writer, uint64_t lba, const std::vector<uint8_t>& bytes);

    FormatOptions options_;
    ModuleGeometry geometry_;
    bool planned_ = false;
    std::string error_;
};

}  // namespace tapelift::recfs
