#pragma once
// The recorder's on-disk format: partition table, partition descriptors, FAT copies, file-table copies and
// file entries. Everything is little-endian and is read and written field by field through the helpers
// below; nothing is ever cast to a struct.
//
// Sector numbers are absolute module LBAs (what ExtendedRead/ExtendedWrite take). The partition table sits
// at the drive's base LBA; a partition's blocks are numbered from LBA 0, so block n starts at LBA
// n x sectors per block, and a partition base must lie beyond the partition table.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/byte_order.h"

namespace tapelift::recfs::disk {

// ---- little-endian access ----

using tapelift::platform::load_u16_le;
using tapelift::platform::load_u32_le;
using tapelift::platform::store_u16_le;
using tapelift::platform::store_u32_le;

// CRC-32/ISO-HDLC (reflected 0xEDB88320, init 0xFFFFFFFF, final complement), computed with zlib.
uint32_t crc32_iso_hdlc(const uint8_t* data, size_t length);

constexpr uint32_t kSectorBytes = 512;

// ---- PartitionTable: the first 416 bytes at the drive's base LBA ----

constexpr uint32_t kPartitionTableBytes = 416;
constexpr uint32_t kPartitionTableReadSectors =
    16;                                   // the mount reads 16 sectors and uses the first 416 bytes
constexpr size_t kTableCrc = 0;           // u32 CRC-32 of bytes 4..415
constexpr size_t kTableReserved = 4;      // u32 not interpreted
constexpr size_t kTableMagic = 8;         // u32 0xAA55AA55
constexpr size_t kTableVersion = 12;      // u32 must be 5
constexpr size_t kTableDescriptors = 16;  // 10 x 40-byte PartitionDescriptor
constexpr uint32_t kPartitionTableMagic = 0xAA55AA55;
constexpr uint32_t kPartitionTableVersion = 5;
constexpr int kMaxPartitions = 10;

// ---- PartitionDescriptor: 40 bytes ----

constexpr uint32_t kDescriptorBytes = 40;
constexpr size_t kDescId = 0;                 // u32 partition id; 0xFFFF unused
constexpr size_t kDescEntryCount = 4;         // u32 number of file-table entries
constexpr size_t kDescAppAreaBytes = 8;       // u32 application-area bytes per entry (entry = 56 + this)
constexpr size_t kDescSectorsPerBlock = 12;   // u32 sectors per block
constexpr size_t kDescBlocksPerCluster = 16;  // u32 blocks per cluster
constexpr size_t kDescClusterCount = 20;      // u32 number of clusters (FAT entries)
constexpr size_t kDescBaseBlock = 24;         // u32 partition base in blocks: where the FAT copies begin
constexpr size_t kDescFatBytes = 28;          // u32 FAT size in bytes (entries only, without the CRC word)
constexpr size_t kDescTableBytes = 32;        // u32 file-table size in bytes
constexpr size_t kDescDataOffset = 36;  // u32 data offset in blocks, from the partition base to cluster 0
constexpr uint32_t kUnusedPartitionId = 0xFFFF;
constexpr uint32_t kStreamPartitionId = 1;
constexpr uint32_t kDataPartitionId = 2;

inline size_t descriptor_offset(int position) {
    return kTableDescriptors + static_cast<size_t>(position) * kDescriptorBytes;
}

struct PartitionDescriptor {
    uint32_t id = kUnusedPartitionId;
    uint32_t entry_count = 0;
    uint32_t app_area_bytes = 0;
    uint32_t sectors_per_block = 0;
    uint32_t blocks_per_cluster = 0;
    uint32_t cluster_count = 0;
    uint32_t base_block = 0;
    uint32_t fat_bytes = 0;
    uint32_t table_bytes = 0;
    uint32_t data_offset = 0;
};

PartitionDescriptor decode_descriptor(const uint8_t* bytes40);
void encode_descriptor(const PartitionDescriptor& descriptor, uint8_t* bytes40);

// Limits that keep every buffer and LBA computation in range. A descriptor outside them is refused.
constexpr uint32_t kMaxClusters = 0xFFFF;  // cluster numbers are u16 and 0xFFFF ends a chain
constexpr uint32_t kMaxEntries = 0xFFFF;   // file numbers are u16 and 0xFFFF marks a free entry
constexpr uint32_t kMaxAppAreaBytes = 64 * 1024;
constexpr uint32_t kMaxSectorsPerBlock = 2048;  // 1 MiB blocks
constexpr uint32_t kMaxFatBytes = 2 * 65536;
constexpr uint32_t kMaxTableBytes = 64 * 1024 * 1024;

// Checks a descriptor in use against the limits above and its own consistency (the FAT covers every
// cluster, the table holds every entry, FAT copies, table copies and cluster 1 do not overlap, every LBA
// fits in 32 bits). Returns an empty string when usable, else a short reason.
std::string check_descriptor(const PartitionDescriptor& descriptor);

// ---- placement inside a partition ----

struct PartitionLayout {
    uint32_t sectors_per_block = 1;
    uint32_t block_bytes = kSectorBytes;  // B
    uint32_t fat_blocks = 0;              // F = ceil((FAT size + 4) / B)
    uint32_t table_blocks = 0;            // T = ceil(file-table size / B)
    uint32_t base_block = 0;
    uint32_t blocks_per_cluster = 1;
    uint32_t data_offset = 0;

    uint64_t fat_copy_block(int copy) const { return base_block + static_cast<uint64_t>(copy) * fat_blocks; }
    // File-table copies start 2 MiB after the partition base.
    uint64_t table_copy_block(int copy) const {
        return base_block + 2097152ull / block_bytes + static_cast<uint64_t>(copy) * table_blocks;
    }
    uint64_t cluster_block(uint32_t cluster) const {
        return base_block + static_cast<uint64_t>(data_offset) +
               static_cast<uint64_t>(cluster) * blocks_per_cluster;
    }
    uint64_t block_lba(uint64_t block) const { return block * sectors_per_block; }
    uint32_t fat_buffer_bytes() const { return fat_blocks * block_bytes; }
    uint32_t table_buffer_bytes() const { return table_blocks * block_bytes; }
};

// Only meaningful for a descriptor that passed check_descriptor.
PartitionLayout layout_of(const PartitionDescriptor& descriptor);

// Whether the partition's first metadata block lies beyond the partition table at the base LBA.
bool placed_after_table(const PartitionDescriptor& descriptor, uint32_t base_lba);

// ---- FAT copy: u32 CRC-32 of the entries, then FAT-size bytes of u16 entries ----

constexpr size_t kFatCrc = 0;
constexpr size_t kFatEntries = 4;
constexpr uint16_t kFatFree = 0;
constexpr uint16_t kFatEnd = 0xFFFF;

inline uint16_t fat_entry(const uint8_t* fat_copy, uint32_t cluster) {
    return load_u16_le(fat_copy, kFatEntries + 2 * static_cast<size_t>(cluster));
}
inline void set_fat_entry(uint8_t* fat_copy, uint32_t cluster, uint16_t value) {
    store_u16_le(fat_copy, kFatEntries + 2 * static_cast<size_t>(cluster), value);
}
// Computes the CRC word over fat_bytes bytes of entries and stores it.
void seal_fat(uint8_t* fat_copy, uint32_t fat_bytes);
bool fat_crc_ok(const uint8_t* fat_copy, uint32_t fat_bytes);

// ---- FileEntry: 56 bytes + application area ----

constexpr uint32_t kEntryHeaderBytes = 56;
constexpr size_t kEntryCrc = 0;            // u32 CRC-32 of bytes 4..end
constexpr size_t kEntryMagic = 4;          // u32 0x12345678 in use, 0 freed
constexpr size_t kEntrySize = 8;           // u32 file size in blocks
constexpr size_t kEntryReadPos = 12;       // u32 read position in blocks
constexpr size_t kEntryWritePos = 16;      // u32 write position in blocks
constexpr size_t kEntryFileNumber = 20;    // u16 the entry's own index; 0xFFFF free
constexpr size_t kEntryFirstCluster = 22;  // u16 first cluster, 0 none
constexpr size_t kEntryWriteCluster = 24;  // u16 cluster holding the write position
constexpr size_t kEntryReadCluster = 26;   // u16 cluster holding the read position
constexpr size_t kEntryLastCluster = 28;   // u16 last cluster of the chain
constexpr size_t kEntryClusterCount = 30;  // u16 clusters in the chain
constexpr size_t kEntryPartitionId = 32;   // u8 partition id of the file
constexpr size_t kEntryOpenMode = 33;      // u8 bit 0 read, bit 1 write
constexpr size_t kEntryPartitionPos = 34;  // u8 position 0..9 of its descriptor
constexpr size_t kEntryNotClosed = 35;     // u8 1 from creation until the first close
constexpr size_t kEntryName = 36;          // 16 bytes, up to 15 characters, zero-padded
constexpr size_t kEntrySlot = 52;          // u8 drive slot that last opened or changed the entry
constexpr size_t kEntryReserved = 53;      // 3 bytes
constexpr size_t kEntryAppArea = 56;       // application area, owned by the partition's user
constexpr uint32_t kEntryMagicInUse = 0x12345678;
constexpr uint16_t kFreeFileNumber = 0xFFFF;
constexpr size_t kNameBytes = 16;
constexpr size_t kMaxNameChars = 15;

inline uint32_t entry_bytes(const PartitionDescriptor& descriptor) {
    return kEntryHeaderBytes + descriptor.app_area_bytes;
}
inline bool entry_in_use(const uint8_t* entry) {
    return load_u16_le(entry, kEntryFileNumber) != kFreeFileNumber &&
           load_u32_le(entry, kEntryMagic) == kEntryMagicInUse;
}
inline uint32_t entry_crc(const uint8_t* entry, uint32_t entry_size) {
    return crc32_iso_hdlc(entry + 4, entry_size - 4);
}
// What the mount accepts: the stored CRC matches and is not 0.
inline bool entry_crc_ok(const uint8_t* entry, uint32_t entry_size) {
    const uint32_t computed = entry_crc(entry, entry_size);
    return computed == load_u32_le(entry, kEntryCrc) && computed != 0;
}
inline void seal_entry(uint8_t* entry, uint32_t entry_size) {
    store_u32_le(entry, kEntryCrc, entry_crc(entry, entry_size));
}

// ---- partition table ----

// Computes and stores the CRC of bytes 4..415.
void seal_partition_table(uint8_t* table416);
uint32_t partition_table_crc(const uint8_t* table416);

// Why a partition table cannot be used, checked in this order.
enum class TableProblem { kNone, kCrc, kMagic, kVersion };
TableProblem check_partition_table(const uint8_t* table416);

}  // namespace tapelift::recfs::disk
