// Decoding and encoding of the second-generation header.

#include "recfs/index/tree_index_header.h"
#include "recfs/filesys/on_disk.h"

#include <gtest/gtest.h>

namespace tapelift::recfs {
namespace {

// Fills a block with 0xCC before encoding, so any byte the encoder leaves alone stays
// recognisable. The header is passed by value, so encoding never touches the caller's copy.
std::vector<uint8_t> encoded(TreeIndexHeader header, const std::vector<uint8_t>& tail = {}) {
    std::vector<uint8_t> block(kIndexBlockBytes, 0xCC);
    header.encode_block0(block, tail);
    return block;
}

// Recomputes the CRC stored at offset 0. It covers bytes 4 up to the length field's value, so with
// K 33 (length 1388) it hashes 1384 bytes. A test that changes one field and reseals therefore
// trips that field's own check, not the CRC check.
void reseal(std::vector<uint8_t>& block) {
    const uint32_t length = disk::load_u32_le(block.data(), TreeIndexHeader::kLengthOffset);
    disk::store_u32_le(block.data(), 0, disk::crc32_iso_hdlc(block.data() + 4, length - 4));
}

// For K 33 the length is 1124 + 8 × 33 = 1388. register_stream returns the slot it uses, and a
// repeated id gets its existing slot back. The tail goes into the last bytes of the block and
// comes back through parse. After one encode, the parsed header reports written() as 1.
TEST(TreeIndexHeader, NewHeaderRoundTripsWithStreamsTopTableAndTail) {
    TreeIndexHeader header = TreeIndexHeader::make_new(33);
    EXPECT_EQ(header.length(), 1124u + 8 * 33);
    EXPECT_EQ(header.base_block(), 32u);
    EXPECT_EQ(header.mark(), TreeIndexHeader::kNoMark);
    EXPECT_EQ(header.register_stream(0xE0, 1), 0);
    EXPECT_EQ(header.register_stream(0xC0, 3), 1);
    EXPECT_EQ(header.register_stream(0xE0, 9), 0);
    header.set_top_entry(31, 1234);
    header.set_block_count(7);
    header.set_total_duration(99);

    const std::vector<uint8_t> tail = {1, 2, 3, 4, 5};
    const std::vector<uint8_t> block = encoded(header, tail);
    EXPECT_EQ(std::vector<uint8_t>(block.end() - 5, block.end()), tail);
    TreeIndexHeader back;
    std::vector<uint8_t> back_tail;
    std::string why;
    ASSERT_EQ(TreeIndexHeader::parse(block, back, back_tail, why), TreeIndexHeader::Parsed::kValid) << why;
    EXPECT_EQ(back_tail, tail);
    EXPECT_EQ(back.written(), 1u);
    EXPECT_EQ(back.top_entry(31), 1234u);
    EXPECT_EQ(back.block_count(), 7u);
    EXPECT_EQ(back.total_duration(), 99u);
    EXPECT_EQ(back.find_stream(0xC0), 1);
    EXPECT_EQ(back.stream_attribute(1), 3);
    EXPECT_EQ(back.find_stream(0xBD), -1);
}

// Ids 0 to 15 take slots 0 to 15 in order. A seventeenth id finds no room and gets -1.
TEST(TreeIndexHeader, StreamTableHoldsSixteen) {
    TreeIndexHeader header = TreeIndexHeader::make_new(33);
    for (uint16_t id = 0; id < 16; ++id) {
        EXPECT_EQ(header.register_stream(id, 0), id);
    }
    EXPECT_EQ(header.register_stream(100, 0), -1);
}

// An all-zero block is kBlank, not kDamaged.
TEST(TreeIndexHeader, BlankAndDamagedBlocksAreToldApart) {
    TreeIndexHeader header;
    std::vector<uint8_t> tail;
    std::string why;
    std::vector<uint8_t> block(kIndexBlockBytes, 0);
    EXPECT_EQ(TreeIndexHeader::parse(block, header, tail, why), TreeIndexHeader::Parsed::kBlank);

    const std::vector<uint8_t> good = encoded(TreeIndexHeader::make_new(33));
    // Each case stores one 32-bit value at an offset. reseal recomputes the CRC afterwards. The
    // CRC and length cases are left unsealed. The block-count case is one more than 31 << 20, the
    // most data blocks that TreeLayout(32) reports.
    struct Damage {
        size_t offset;
        uint32_t value;
        bool reseal;
    } damages[] = {
        {TreeIndexHeader::kCrcOffset, 1, false},                    // CRC mismatch
        {TreeIndexHeader::kMagicOffset, 0x12345679, true},          // magic
        {TreeIndexHeader::kLengthOffset, 1139, false},              // length too short
        {TreeIndexHeader::kLengthOffset, 8193, false},              // length too long
        {TreeIndexHeader::kBaseBlockOffset, 40, true},              // top table beyond the header
        {TreeIndexHeader::kBaseBlockOffset, 0, true},               // no top table at all
        {TreeIndexHeader::kStreamCountOffset, 17, true},            // stream table overflow
        {TreeIndexHeader::kBlockCountOffset, 31u << 20 | 1, true},  // more blocks than level-1 blocks hold
    };
    // Every case starts again from an undamaged copy, so only one field is wrong at a time.
    for (const Damage& d : damages) {
        block = good;
        disk::store_u32_le(block.data(), d.offset, d.value);
        if (d.reseal) {
            reseal(block);
        }
        EXPECT_EQ(TreeIndexHeader::parse(block, header, tail, why), TreeIndexHeader::Parsed::kDamaged)
            << "offset " << d.offset << " value " << d.value;
    }
}

// The tail length is set one byte longer than the room between the header's end and 8176. The
// header still parses as kValid. The tail is dropped, and the {9} passed in is emptied. The
// oversized exui length is read back as 0.
TEST(TreeIndexHeader, OverlappingTailIsDroppedAndOversizedExuiForgotten) {
    std::vector<uint8_t> block = encoded(TreeIndexHeader::make_new(33));
    const uint32_t length = disk::load_u32_le(block.data(), TreeIndexHeader::kLengthOffset);
    disk::store_u32_le(block.data(), TreeIndexHeader::kTailLengthOffset, 8176 - length + 1);
    disk::store_u32_le(block.data(), TreeIndexHeader::kExuiLengthOffset, 8193);
    reseal(block);
    TreeIndexHeader header;
    std::vector<uint8_t> tail{9};
    std::string why;
    ASSERT_EQ(TreeIndexHeader::parse(block, header, tail, why), TreeIndexHeader::Parsed::kValid);
    EXPECT_TRUE(tail.empty());
    EXPECT_EQ(header.tail_length(), 0u);
    EXPECT_EQ(header.exui_length(), 0u);
}

// With base 32, leaf 0 sits at block 33, followed by its 1024 data blocks (34 to 1057). Leaf 1 is
// at 1058 and data block 1024 at 1059, so each group spans 1025 blocks. tree_k_for_capacity keeps
// 33 for capacities up to 2^29 − 1, gives 42 for 40 << 24, and is capped at kMaximumTreeK.
TEST(TreeLayout, PlacesLeavesDataAndSizesK) {
    const TreeLayout layout(32);
    EXPECT_EQ(layout.leaf_file_block(0), 33u);
    EXPECT_EQ(layout.data_file_block(0), 34u);
    EXPECT_EQ(layout.data_file_block(1023), 34u + 1023);
    EXPECT_EQ(layout.leaf_file_block(1), 33u + 1025);
    EXPECT_EQ(layout.data_file_block(1024), 33u + 1026);
    EXPECT_EQ(layout.max_data_blocks(), 31ull << 20);
    EXPECT_EQ(tree_k_for_capacity(0), 33u);
    EXPECT_EQ(tree_k_for_capacity((1ull << 29) - 1), 33u);
    EXPECT_EQ(tree_k_for_capacity(40ull << 24), 42u);
    EXPECT_EQ(tree_k_for_capacity(~0ull), kMaximumTreeK);
}

}  // namespace
}  // namespace tapelift::recfs
