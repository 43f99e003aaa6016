// Damaged index data must be refused or survived, never read out of bounds (the sanitizers watch).

#include <random>

#include "recfs/filesys/on_disk.h"
#include "recfs/index/bitmap_index_format.h"
#include "recfs/index/index_operations.h"
#include "recfs/index/tree_index_header.h"
#include "tests/recfs_index/index_test_module.h"

namespace tapelift::recfs::testing {
namespace {

// The CRC at offset 0 is recomputed over bytes 4 up to the header's own length field. A length
// below 4 or above a block is skipped so the range stays inside the block, and the stale CRC
// remains.
void reseal(std::vector<uint8_t>& block) {
    const uint32_t length = disk::load_u32_le(block.data(), TreeIndexHeader::kLengthOffset);
    if (length >= 4 && length <= kIndexBlockBytes) {
        disk::store_u32_le(block.data(), 0, disk::crc32_iso_hdlc(block.data() + 4, length - 4));
    }
}

TEST(IndexHeaderFuzz, MutatedHeadersParseSafelyAndValidOnesRoundTrip) {
    // A fixed seed makes every mutated header the same on each run.
    std::mt19937 random(1140);
    TreeIndexHeader fresh = TreeIndexHeader::make_new(40);
    fresh.register_stream(0xE0, 1);
    fresh.set_block_count(5000);
    std::vector<uint8_t> good(kIndexBlockBytes);
    // The tail {7, 7, 7} goes into the encoded block 0 and is passed back through parse.
    fresh.encode_block0(good, {7, 7, 7});
    // Fields whose values steer the parser are hit more often than other bytes.
    const size_t hot[] = {4, 5, 6, 16, 19, 28, 104, 105, 112, 113, 1128, 1129, 1131};
    size_t valid = 0;
    for (int i = 0; i < 20000; ++i) {
        std::vector<uint8_t> block = good;
        // Each trial changes 1 to 6 bytes; half of the changes pick a hot offset.
        const int changes = 1 + static_cast<int>(random() % 6);
        for (int c = 0; c < changes; ++c) {
            const size_t at = random() % 2 ? hot[random() % std::size(hot)] : random() % block.size();
            block[at] = static_cast<uint8_t>(random());
        }
        // Three trials in four get a matching CRC, so the mutated fields reach the deeper checks;
        // the rest test CRC rejection.
        if (random() % 4 != 0) {
            reseal(block);
        }
        TreeIndexHeader header;
        std::vector<uint8_t> tail;
        std::string why;
        if (TreeIndexHeader::parse(block, header, tail, why) != TreeIndexHeader::Parsed::kValid) {
            continue;
        }
        ++valid;
        // Any header that parses as valid must have a block count its layout can address, and
        // every top entry must be readable.
        const TreeLayout layout = header.layout();
        ASSERT_LE(uint64_t{header.block_count()}, layout.max_data_blocks());
        for (uint32_t t = 0; t < header.top_entries(); ++t) {
            (void)header.top_entry(t);
        }
        // A valid header is changed, encoded and parsed again; it must still be valid and give the
        // same bytes.
        header.register_stream(0x1234, 0);
        std::vector<uint8_t> again(kIndexBlockBytes);
        header.encode_block0(again, tail);
        TreeIndexHeader back;
        ASSERT_EQ(TreeIndexHeader::parse(again, back, tail, why), TreeIndexHeader::Parsed::kValid) << why;
        ASSERT_EQ(back.bytes(), header.bytes());
        (void)parse_bitmap_header(block);
    }
    // More than 1000 valid headers out of 20000 show that the round-trip checks actually ran.
    EXPECT_GT(valid, 1000u);
}

using DamagedIndexTest = IndexTest;

TEST_F(DamagedIndexTest, GarbageInLeavesAndLevel1BlocksNeverLeadOutOfTheIndex) {
    std::mt19937 random(2048);
    // 1500 blocks in alternating runs of 7, each lasting 3, give 4500 ticks; probes go up to 6000
    // to pass the end.
    const uint32_t count = 1500;
    std::vector<uint8_t> streams(count);
    for (uint32_t b = 0; b < count; ++b) {
        streams[b] = (b / 7) % 2;
    }
    const FileHandle stream = make_stream("DMG");
    IndexHandle index = build_index(stream, streams, std::vector<uint32_t>(count, 3));
    ASSERT_EQ(IndexRelease(index), 0);
    const TreeLayout layout(32);
    const uint32_t targets[] = {layout.level1_file_block(0), layout.leaf_file_block(0),
                                layout.leaf_file_block(1)};
    IndexBlockIo& io = index_context().io();
    std::vector<uint8_t> record(4 + 64 * kIndexBlockBytes);

    for (int round = 0; round < 60; ++round) {
        // Scribble over one index block: random words, some of them huge durations or stream numbers.
        const uint32_t target = targets[random() % std::size(targets)];
        std::vector<uint8_t> block(kIndexBlockBytes);
        uint32_t done = 0;
        ASSERT_EQ(io.IndexReadBlocks(stream, target, block.data(), 1, done), 0);
        for (int c = 0; c < 40; ++c) {
            // Offsets are multiples of 4, so whole little-endian words are overwritten, half of
            // them with 0xFFFFFFFF.
            disk::store_u32_le(block.data(), (random() % (kIndexBlockBytes / 4)) * 4,
                               random() % 2 ? static_cast<uint32_t>(random()) : 0xFFFFFFFF);
        }
        ASSERT_EQ(io.IndexWriteBlocks(stream, target, block.data(), 1, done), 0);

        uint32_t handle = 0;
        ASSERT_EQ(service().alloc(stream, &handle), 0);
        for (int probe = 0; probe < 50; ++probe) {
            uint32_t time = static_cast<uint32_t>(random()) % 6000;
            uint32_t found = 0;
            // Only a successful lookup is checked, and it must not name a block past the index.
            // The lba_to_time result is ignored; only memory safety is tested there.
            if (service().time_to_lba(handle, &time, &found) == 0) {
                ASSERT_LE(found, count);
            }
            uint32_t t = 0;
            service().lba_to_time(handle, static_cast<uint32_t>(random()) % (count + 2), &t);
        }
        service().seek(handle, 'r', 0);
        uint32_t delivered = 0;
        for (int reads = 0; reads < 200; ++reads) {
            uint8_t type = 0;
            // Capacities run from 1 to 64 blocks; the record holds 64 plus its 4-byte prefix.
            const uint32_t capacity = (1 + static_cast<uint32_t>(random() % 64)) * kIndexBlockBytes;
            if (service().read(handle, capacity, record.data(), &type) != 0) {
                break;
            }
            const uint32_t length = disk::load_u32_le(record.data(), 0);
            // Even with damaged blocks, a read must fit its capacity, have a type of 0 or 1, and
            // deliver no more blocks than the index holds.
            ASSERT_LE(length, capacity);
            if (length == 0) {
                break;
            }
            ASSERT_LE(type, 1);
            delivered += length / kIndexBlockBytes;
        }
        ASSERT_LE(delivered, count);
        ASSERT_EQ(service().free(handle), 0);
    }
}

}  // namespace
}  // namespace tapelift::recfs::testing
