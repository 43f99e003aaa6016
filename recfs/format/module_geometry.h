#pragma once
// Where a freshly formatted module puts its partitions: the stream partition (id 1, 8192-byte blocks)
// and the data partition (id 2), each with two FAT copies, two file-table copies and its clusters.

#include <cstdint>
#include <optional>
#include <string>

#include "recfs/filesys/on_disk.h"
#include "recfs/public/module_format.h"

namespace tapelift::recfs {

struct ModuleGeometry {
    uint32_t base_lba = 0;
    uint64_t capacity_sectors = 0;
    disk::PartitionDescriptor stream;
    disk::PartitionDescriptor data;
};

// Smallest module the formatter accepts, in sectors (32 MiB).
constexpr uint64_t kMinimumModuleSectors = 65536;

// Application area of every entry the formatter lays out: 72 bytes make entries of 128 bytes, so that
// an entry never straddles two sectors.
constexpr uint32_t kFormattedAppAreaBytes = 72;

// Clusters a freshly formatted partition can hand out: all but cluster 0, which is reserved.
inline uint32_t usable_clusters(const disk::PartitionDescriptor& p) {
    return p.cluster_count - 1;
}

// One past the last sector the partition uses.
uint64_t partition_end_lba(const disk::PartitionDescriptor& p);

// Plans the layout for the options; on failure returns nothing and says why in `error`.
std::optional<ModuleGeometry> plan_module_geometry(const FormatOptions& options, std::string& error);

}  // namespace tapelift::recfs
