/*
 * Unit tests for the on-disk format helpers: the CRC routine, descriptor encoding, the block
 * arithmetic of layout_of, the limits check_descriptor enforces, and the bounded name copies. The
 * placement test starts from a consistent descriptor, and the refusal test changes one field of it
 * at a time.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "recfs/filesys/names.h"
#include "recfs/filesys/on_disk.h"

namespace tapelift::recfs {
namespace {

using namespace recfs::disk;

TEST(OnDisk, CrcIsIsoHdlc) {
    const char* check = "123456789";
    // 0xCBF43926 is the standard CRC-32/ISO-HDLC check value for "123456789".
    EXPECT_EQ(crc32_iso_hdlc(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
}

// The id is at byte 0, entry_count at bytes 4 to 7 and data_offset at bytes 36 to 39, each stored
// low byte first.
TEST(OnDisk, FieldsAreLittleEndianAtTheirOffsets) {
    PartitionDescriptor d;
    d.id = 2;
    d.entry_count = 0x01020304;
    d.data_offset = 0xA1B2C3D4;
    uint8_t bytes[kDescriptorBytes] = {};
    encode_descriptor(d, bytes);
    EXPECT_EQ(bytes[0], 2);
    EXPECT_EQ(bytes[4], 0x04);
    EXPECT_EQ(bytes[7], 0x01);
    EXPECT_EQ(bytes[36], 0xD4);
    EXPECT_EQ(bytes[39], 0xA1);
    EXPECT_EQ(decode_descriptor(bytes).data_offset, 0xA1B2C3D4u);
}

// This descriptor is consistent: 1000 clusters need 2000 FAT bytes, 16 entries of 72 bytes fill
// table_bytes, and data_offset 4096 + 6 leaves room for two 3-block table copies.
PartitionDescriptor sane_descriptor() {
    PartitionDescriptor d;
    d.id = 2;
    d.entry_count = 16;
    d.app_area_bytes = 16;
    d.sectors_per_block = 1;
    d.blocks_per_cluster = 4;
    d.cluster_count = 1000;
    d.base_block = 100;
    d.fat_bytes = 2000;
    d.table_bytes = 16 * 72;
    d.data_offset = 4096 + 6;
    return d;
}

TEST(OnDisk, PlacementOfCopiesAndClusters) {
    PartitionDescriptor d = sane_descriptor();
    PartitionLayout layout = layout_of(d);
    // FAT size 2000 with 512-byte blocks: 2004 bytes take 4 blocks; copy 1 follows copy 0.
    EXPECT_EQ(layout.fat_blocks, 4u);
    EXPECT_EQ(layout.fat_copy_block(0), 100u);
    EXPECT_EQ(layout.fat_copy_block(1), 104u);
    // File-table copies 2 MiB after the base.
    EXPECT_EQ(layout.table_copy_block(0), 100u + 4096u);
    // 1152 table bytes take 3 blocks of 512, so table copy 1 starts 3 blocks after copy 0.
    EXPECT_EQ(layout.table_copy_block(1), 100u + 4096u + 3u);
    // Cluster 5 starts at base + data_offset + 5 * blocks_per_cluster = 100 + 4102 + 20.
    EXPECT_EQ(layout.cluster_block(5), 100u + 4102u + 20u);

    d.sectors_per_block = 8;  // 4096-byte blocks: the table begins 512 blocks after the base
    d.data_offset = 600;
    EXPECT_EQ(layout_of(d).table_copy_block(0), 100u + 512u);
    // block_lba scales by sectors_per_block: block 3 becomes sector 24.
    EXPECT_EQ(layout_of(d).block_lba(3), 24u);
}

TEST(OnDisk, DescriptorsThatWouldMisleadBuffersAreRefused) {
    EXPECT_EQ(check_descriptor(sane_descriptor()), "");
    // Applies one change to the consistent descriptor and reports whether check_descriptor returns
    // a message.
    auto refused = [](auto change) {
        PartitionDescriptor d = sane_descriptor();
        change(d);
        return !check_descriptor(d).empty();
    };
    EXPECT_TRUE(refused([](PartitionDescriptor& d) { d.sectors_per_block = 0; }));
    EXPECT_TRUE(refused([](PartitionDescriptor& d) { d.blocks_per_cluster = 0; }));
    // 70000 is beyond what a two-byte FAT entry can hold.
    EXPECT_TRUE(refused([](PartitionDescriptor& d) { d.cluster_count = 70000; }));
    EXPECT_TRUE(refused([](PartitionDescriptor& d) { d.fat_bytes = 100; }));  // FAT misses clusters
    EXPECT_TRUE(
        refused([](PartitionDescriptor& d) { d.table_bytes = 16 * 72 - 1; }));  // table misses entries
    // One past the largest 16-bit value.
    EXPECT_TRUE(refused([](PartitionDescriptor& d) { d.entry_count = 0x10000; }));
    EXPECT_TRUE(refused([](PartitionDescriptor& d) { d.app_area_bytes = 0xFFFFFFF0u; }));
    EXPECT_TRUE(refused([](PartitionDescriptor& d) { d.data_offset = 10; }));          // clusters over tables
    EXPECT_TRUE(refused([](PartitionDescriptor& d) { d.base_block = 0xFFFFFF00u; }));  // beyond 32-bit LBAs
    EXPECT_TRUE(refused([](PartitionDescriptor& d) {
        d.fat_bytes = 130000;  // more blocks than a 32-bit block count holds
        d.cluster_count = 65000;
        d.blocks_per_cluster = 40000;
        d.base_block = 0;
    }));
}

// copy_name takes at most 63 characters and puts the terminator at index 63. A 64-character name
// is refused and leaves the buffer empty, and null is refused too.
TEST(Names, LongNamesAreRefusedWithoutOverrun) {
    NameBuffer buffer;
    std::string name63(63, 'a');
    EXPECT_TRUE(copy_name(name63.c_str(), buffer));
    EXPECT_EQ(buffer[62], 'a');
    EXPECT_EQ(buffer[63], 0);
    std::string name64(64, 'b');
    EXPECT_FALSE(copy_name(name64.c_str(), buffer));
    EXPECT_EQ(buffer[0], 0);
    EXPECT_FALSE(copy_name(nullptr, buffer));

    // A counted name is read only as far as its count, which must stay below 64.
    uint8_t record[4 + 5] = {5, 0, 0, 0, 'I', 'N', 'D', 'E', 'X'};
    EXPECT_TRUE(copy_counted_name(record, buffer));
    EXPECT_STREQ(buffer.data(), "INDEX");
    uint8_t too_long[4] = {64, 0, 0, 0};
    EXPECT_FALSE(copy_counted_name(too_long, buffer));
    // A count of 0xFFFFFFFF is refused from the count alone.
    uint8_t huge[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_FALSE(copy_counted_name(huge, buffer));
}

TEST(Names, StoredFormKeepsFifteenCharacters) {
    // The stored form keeps the first 15 characters and a zero at index 15.
    const StoredName stored = stored_name("ABCDEFGHIJKLMNOPQRS");
    EXPECT_EQ(std::string(stored.data(), 15), "ABCDEFGHIJKLMNO");
    EXPECT_EQ(stored[15], 0);
}

}  // namespace
}  // namespace tapelift::recfs
