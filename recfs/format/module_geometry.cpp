/*
 * Plans a module's geometry from the format options. It first checks the data block size, the
 * minimum capacity, the 2^32 LBA bound and the entry counts. The data partition starts at the
 * first 1 MiB boundary after the partition-table sectors. The stream partition starts at the next
 * boundary past the data partition and runs to the module's end. fit_partition then sizes each
 * partition: its table area first, then clusters of the smallest power-of-two block count that
 * stays within the FAT limit.
 */
#include "recfs/format/module_geometry.h"

#include <algorithm>

namespace tapelift::recfs {
namespace {

constexpr uint32_t kTableAreaBytes = 2097152;  // file-table copies begin 2 MiB after the partition base
constexpr uint64_t kAlignSectors = 2048;       // partitions start on 1 MiB boundaries
constexpr uint32_t kStreamSectorsPerBlock = 16;
constexpr uint64_t kMinDataSectors = 16384;    // 8 MiB
constexpr uint64_t kMaxDataSectors = 4194304;  // 2 GiB

uint64_t ceil_div(uint64_t value, uint64_t divisor) {
    return (value + divisor - 1) / divisor;
}

uint64_t align_up(uint64_t value, uint64_t alignment) {
    return ceil_div(value, alignment) * alignment;
}

// Sizes a partition of `extent_blocks` blocks starting at its base: the metadata first, then as many
// clusters as fit, with the fewest blocks per cluster (a power of two) that keeps them within the FAT.
bool fit_partition(disk::PartitionDescriptor& p, uint64_t extent_blocks, std::string& error) {
    const uint64_t block_bytes = uint64_t{p.sectors_per_block} * disk::kSectorBytes;
    p.table_bytes = p.entry_count * disk::entry_bytes(p);
    // Example: 8192-byte blocks and 1000 entries of 128 bytes (128000 bytes) give 256 + 2 × 16 =
    // 288 blocks before the first cluster.
    p.data_offset =
        static_cast<uint32_t>(kTableAreaBytes / block_bytes + 2 * ceil_div(p.table_bytes, block_bytes));
    if (extent_blocks <= p.data_offset) {
        error = "partition " + std::to_string(p.id) + " is too small for its tables";
        return false;
    }
    const uint64_t room = extent_blocks - p.data_offset;
    uint64_t blocks_per_cluster = 1;
    // Doubling stops once the cluster count fits kMaxClusters; blocks past the last whole cluster
    // stay unused.
    while (room / blocks_per_cluster > disk::kMaxClusters) {
        blocks_per_cluster *= 2;
    }
    p.blocks_per_cluster = static_cast<uint32_t>(blocks_per_cluster);
    p.cluster_count = static_cast<uint32_t>(room / blocks_per_cluster);
    // With fewer than two clusters, nothing is left beside reserved cluster 0.
    if (p.cluster_count < 2) {
        error = "partition " + std::to_string(p.id) + " has no room for file data";
        return false;
    }
    // Two bytes per cluster in the FAT.
    p.fat_bytes = p.cluster_count * 2;
    // An empty string means the descriptor passed the check.
    const std::string problem = disk::check_descriptor(p);
    if (!problem.empty()) {
        error = "partition " + std::to_string(p.id) + ": " + problem;
        return false;
    }
    return true;
}

}  // namespace

uint64_t partition_end_lba(const disk::PartitionDescriptor& p) {
    // Example: base block 128, data offset 288 and 1000 clusters of 2 blocks end at block 2416,
    // which is LBA 38656 with 16 sectors per block.
    const uint64_t end_block =
        uint64_t{p.base_block} + p.data_offset + uint64_t{p.cluster_count} * p.blocks_per_cluster;
    return end_block * p.sectors_per_block;
}

std::optional<ModuleGeometry> plan_module_geometry(const FormatOptions& options, std::string& error) {
    const uint32_t spb = options.data_sectors_per_block;
    // Only powers of two from 1 to 16 sectors per block.
    if (spb != 1 && spb != 2 && spb != 4 && spb != 8 && spb != 16) {
        error = "the data partition's block size must be 512, 1024, 2048, 4096 or 8192 bytes";
        return std::nullopt;
    }
    if (options.capacity_sectors < kMinimumModuleSectors) {
        error = "a module needs at least " + std::to_string(kMinimumModuleSectors / 2048) + " MiB";
        return std::nullopt;
    }
    const uint64_t end = uint64_t{options.base_lba} + options.capacity_sectors;
    // Sector writes take 32-bit LBAs, so the last sector must stay below 2^32.
    if (end > 0x100000000ull) {
        error = "the module's sectors must stay below LBA 2^32 (2 TiB)";
        return std::nullopt;
    }
    if (options.stream_entries == 0 || options.data_entries == 0 ||
        options.stream_entries > disk::kMaxEntries || options.data_entries > disk::kMaxEntries) {
        error = "file tables need 1 to 65535 entries";
        return std::nullopt;
    }

    ModuleGeometry g;
    g.base_lba = options.base_lba;
    g.capacity_sectors = options.capacity_sectors;

    // The partition table takes the 16 sectors at the base LBA; the small data partition follows it and
    // the stream partition gets the rest.
    const uint64_t data_start =
        align_up(uint64_t{options.base_lba} + disk::kPartitionTableReadSectors, kAlignSectors);
    uint64_t data_sectors = options.data_partition_sectors;
    // Zero picks a default of capacity / 64, clamped. A 32 MiB module (65536 sectors) gives 1024,
    // raised to 16384; 2^31 sectors give 33554432, lowered to 4194304.
    if (data_sectors == 0) {
        data_sectors = std::clamp(options.capacity_sectors / 64, kMinDataSectors, kMaxDataSectors);
    }
    // Example with base LBA 0 and the default 16384 data sectors: data_start is 2048 and
    // stream_start is 18432.
    const uint64_t stream_start = align_up(data_start + data_sectors, kAlignSectors);
    if (stream_start >= end) {
        error = "the data partition leaves no room for the stream partition";
        return std::nullopt;
    }

    g.data.id = disk::kDataPartitionId;
    g.data.entry_count = options.data_entries;
    g.data.app_area_bytes = kFormattedAppAreaBytes;
    g.data.sectors_per_block = spb;
    // data_start is a multiple of 2048, and spb divides 2048, so the division is exact.
    g.data.base_block = static_cast<uint32_t>(data_start / spb);
    // Sectors short of a whole block at the partition's end are dropped.
    if (!fit_partition(g.data, data_sectors / spb, error)) {
        return std::nullopt;
    }

    g.stream.id = disk::kStreamPartitionId;
    g.stream.entry_count = options.stream_entries;
    g.stream.app_area_bytes = kFormattedAppAreaBytes;
    g.stream.sectors_per_block = kStreamSectorsPerBlock;
    // stream_start is a multiple of 2048, so dividing by 16 is exact.
    g.stream.base_block = static_cast<uint32_t>(stream_start / kStreamSectorsPerBlock);
    // The stream partition gets the whole blocks from stream_start to the module's end.
    if (!fit_partition(g.stream, (end - stream_start) / kStreamSectorsPerBlock, error)) {
        return std::nullopt;
    }
    return g;
}

}  // namespace tapelift::recfs
