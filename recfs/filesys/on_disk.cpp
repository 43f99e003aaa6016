/*
 * Implements the format helpers: the zlib CRC-32, field-by-field conversion of the 40-byte
 * descriptor, its validation, the block layout derived from it, and CRC sealing and checking of
 * FAT copies and the partition table. check_descriptor has to pass before layout_of is trusted,
 * because the layout divides by the block size and its block numbers rely on the limits checked
 * there.
 */
#include "recfs/filesys/on_disk.h"

#include <zlib.h>

namespace tapelift::recfs::disk {

uint32_t crc32_iso_hdlc(const uint8_t* data, size_t length) {
    // crc32(0, Z_NULL, 0) yields zlib's starting value, so each call computes a fresh CRC rather
    // than continuing an earlier one.
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes a uInt length; feed large buffers in pieces.
    while (length > 0) {
        // 0x40000000 (1 GiB) always fits a uInt, so no piece is truncated; a 3 GiB buffer is fed
        // as three 1 GiB pieces.
        const uInt piece = length > 0x40000000u ? 0x40000000u : static_cast<uInt>(length);
        crc = crc32(crc, data, piece);
        data += piece;
        length -= piece;
    }
    return static_cast<uint32_t>(crc);
}

PartitionDescriptor decode_descriptor(const uint8_t* bytes40) {
    PartitionDescriptor d;
    d.id = load_u32_le(bytes40, kDescId);
    d.entry_count = load_u32_le(bytes40, kDescEntryCount);
    d.app_area_bytes = load_u32_le(bytes40, kDescAppAreaBytes);
    d.sectors_per_block = load_u32_le(bytes40, kDescSectorsPerBlock);
    d.blocks_per_cluster = load_u32_le(bytes40, kDescBlocksPerCluster);
    d.cluster_count = load_u32_le(bytes40, kDescClusterCount);
    d.base_block = load_u32_le(bytes40, kDescBaseBlock);
    d.fat_bytes = load_u32_le(bytes40, kDescFatBytes);
    d.table_bytes = load_u32_le(bytes40, kDescTableBytes);
    d.data_offset = load_u32_le(bytes40, kDescDataOffset);
    return d;
}

// Writes the same ten u32 fields at the same offsets decode_descriptor reads, so encoding a
// decoded descriptor reproduces its 40 bytes.
void encode_descriptor(const PartitionDescriptor& d, uint8_t* bytes40) {
    store_u32_le(bytes40, kDescId, d.id);
    store_u32_le(bytes40, kDescEntryCount, d.entry_count);
    store_u32_le(bytes40, kDescAppAreaBytes, d.app_area_bytes);
    store_u32_le(bytes40, kDescSectorsPerBlock, d.sectors_per_block);
    store_u32_le(bytes40, kDescBlocksPerCluster, d.blocks_per_cluster);
    store_u32_le(bytes40, kDescClusterCount, d.cluster_count);
    store_u32_le(bytes40, kDescBaseBlock, d.base_block);
    store_u32_le(bytes40, kDescFatBytes, d.fat_bytes);
    store_u32_le(bytes40, kDescTableBytes, d.table_bytes);
    store_u32_le(bytes40, kDescDataOffset, d.data_offset);
}

std::string check_descriptor(const PartitionDescriptor& d) {
    // Checked first because layout_of divides by the block size; the 2048 cap also keeps
    // block_bytes, at most 1 MiB, inside a u32.
    if (d.sectors_per_block == 0 || d.sectors_per_block > kMaxSectorsPerBlock) {
        return "sectors per block out of range";
    }
    if (d.blocks_per_cluster == 0 || d.blocks_per_cluster > 65536) {
        return "blocks per cluster out of range";
    }
    if (d.cluster_count < 2 || d.cluster_count > kMaxClusters) {
        return "cluster count out of range";
    }
    // Each FAT entry is a u16, so the FAT needs two bytes per cluster: 100 clusters need at least
    // 200 bytes.
    if (d.fat_bytes < 2ull * d.cluster_count || d.fat_bytes > kMaxFatBytes) {
        return "FAT size does not match the cluster count";
    }
    if (d.entry_count == 0 || d.entry_count > kMaxEntries) {
        return "entry count out of range";
    }
    if (d.app_area_bytes > kMaxAppAreaBytes) {
        return "application area too large";
    }
    // Done in 64 bits so entry size times entry count cannot wrap; an 8-byte application area
    // gives 64-byte entries, and 100 of them need at least 6400 table bytes.
    const uint64_t entry_size = kEntryHeaderBytes + static_cast<uint64_t>(d.app_area_bytes);
    if (d.table_bytes < entry_size * d.entry_count || d.table_bytes > kMaxTableBytes) {
        return "file-table size does not hold its entries";
    }
    if (static_cast<uint64_t>(d.cluster_count) * d.blocks_per_cluster > 0x7FFFFFFFull) {
        return "more blocks than file sizes can count";
    }
    const PartitionLayout layout = layout_of(d);
    // fat_copy_block(2) is where a third copy would begin, i.e. the end of copy 1;
    // table_copy_block(2) likewise marks the end of the second table copy.
    const uint64_t fat_end = layout.fat_copy_block(2);
    const uint64_t table_start = layout.table_copy_block(0);
    const uint64_t table_end = layout.table_copy_block(2);
    if (fat_end > table_start) {
        return "FAT copies overlap the file table";
    }
    // Only cluster 1 onward is checked against the table copies, since files use clusters 1 and
    // up.
    if (layout.cluster_block(1) < table_end) {
        return "clusters overlap the file table";
    }
    // cluster_block(cluster_count) is the first block past the last cluster, so its LBA bounds the
    // whole partition.
    const uint64_t end_block = layout.cluster_block(d.cluster_count);
    if (layout.block_lba(end_block) > 0xFFFFFFFFull) {
        return "partition reaches beyond 32-bit LBAs";
    }
    return {};
}

PartitionLayout layout_of(const PartitionDescriptor& d) {
    PartitionLayout layout;
    layout.sectors_per_block = d.sectors_per_block;
    layout.block_bytes = d.sectors_per_block * kSectorBytes;
    layout.fat_blocks = static_cast<uint32_t>(
        (static_cast<uint64_t>(d.fat_bytes) + 4 + layout.block_bytes - 1) / layout.block_bytes);
    layout.table_blocks = static_cast<uint32_t>(
        (static_cast<uint64_t>(d.table_bytes) + layout.block_bytes - 1) / layout.block_bytes);
    layout.base_block = d.base_block;
    layout.blocks_per_cluster = d.blocks_per_cluster;
    layout.data_offset = d.data_offset;
    return layout;
}

bool placed_after_table(const PartitionDescriptor& descriptor, uint32_t base_lba) {
    const PartitionLayout layout = layout_of(descriptor);
    // Strictly greater, so FAT copy 0 may not start at the partition table's own LBA.
    return layout.block_lba(layout.fat_copy_block(0)) > base_lba;
}

void seal_fat(uint8_t* fat_copy, uint32_t fat_bytes) {
    // The CRC covers only the fat_bytes of entries after the word, not the padding up to the block
    // end.
    store_u32_le(fat_copy, kFatCrc, crc32_iso_hdlc(fat_copy + kFatEntries, fat_bytes));
}

bool fat_crc_ok(const uint8_t* fat_copy, uint32_t fat_bytes) {
    return load_u32_le(fat_copy, kFatCrc) == crc32_iso_hdlc(fat_copy + kFatEntries, fat_bytes);
}

uint32_t partition_table_crc(const uint8_t* table416) {
    return crc32_iso_hdlc(table416 + 4, kPartitionTableBytes - 4);
}

void seal_partition_table(uint8_t* table416) {
    store_u32_le(table416, kTableCrc, partition_table_crc(table416));
}

TableProblem check_partition_table(const uint8_t* table416) {
    if (partition_table_crc(table416) != load_u32_le(table416, kTableCrc)) {
        return TableProblem::kCrc;
    }
    if (load_u32_le(table416, kTableMagic) != kPartitionTableMagic) {
        return TableProblem::kMagic;
    }
    if (load_u32_le(table416, kTableVersion) != kPartitionTableVersion) {
        return TableProblem::kVersion;
    }
    return TableProblem::kNone;
}

}  // namespace tapelift::recfs::disk
