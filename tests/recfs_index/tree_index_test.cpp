// Second-generation index: conversions, run reading, persistence and append limits, driven through the
// index service (the exports' C++ side) over indexes built with the recording path's operations.

#include <cstring>

#include "recfs/filesys/on_disk.h"
#include "recfs/index/index_operations.h"
#include "tests/recfs_index/index_test_module.h"

namespace tapelift::recfs::testing {
namespace {

// status starts at -1 so a read that never ran is not mistaken for success.
struct ReadResult {
    int32_t status = -1;
    uint32_t length = 0;
    uint8_t stream = 0;
    std::vector<uint8_t> data;
};

class TreeIndexTest : public IndexTest {
  protected:
    // service().read writes a 4-byte little-endian length, then the data, into a record of 4 +
    // capacity bytes. The record is pre-filled with 0xAA. Copying at most min(length, capacity)
    // bytes keeps a wrong length from reading past the record.
    ReadResult read(IndexHandle index, uint32_t capacity) {
        std::vector<uint8_t> record(4 + capacity, 0xAA);
        ReadResult result;
        result.status = service().read(index, capacity, record.data(), &result.stream);
        result.length = disk::load_u32_le(record.data(), 0);
        result.data.assign(record.begin() + 4, record.begin() + 4 + std::min(result.length, capacity));
        return result;
    }
};

// Three blocks of duration 2 start at 0, 2 and 4. Block 3 equals the block count and gives the end
// time 6. Block 4 lies past the end and returns 1.
TEST_F(TreeIndexTest, BlockToTimeCoversStartEndAndBeyond) {
    const FileHandle stream = make_stream("EV1");
    const IndexHandle index = build_index(stream, {0, 0, 0}, {2, 2, 2});
    uint32_t time = 99;
    EXPECT_EQ(service().lba_to_time(index, 0, &time), 0);
    EXPECT_EQ(time, 0u);
    EXPECT_EQ(service().lba_to_time(index, 2, &time), 0);
    EXPECT_EQ(time, 4u);
    EXPECT_EQ(service().lba_to_time(index, 3, &time), 0);
    EXPECT_EQ(time, 6u);
    EXPECT_EQ(service().lba_to_time(index, 4, &time), 1);
}

// The time is rounded to the nearer block start and written back into time. At 3, the boundaries 2
// and 4 are equally near, and the later one (block 2, start 4) wins. At 5, the choice is between 4
// and 6, and 6 is block 3, the end. Any time past the end, such as 1000, lands on block 3 at 6.
TEST_F(TreeIndexTest, TimeToBlockGoesToTheNearerBoundaryLaterOnTies) {
    const FileHandle stream = make_stream("EV1");
    const IndexHandle index = build_index(stream, {0, 0, 0}, {2, 2, 2});
    struct Case {
        uint32_t time, block, start;
    } cases[] = {{0, 0, 0}, {2, 1, 2}, {3, 2, 4}, {5, 3, 6}, {6, 3, 6}, {1000, 3, 6}};
    for (const Case& c : cases) {
        uint32_t time = c.time;
        uint32_t block = 99;
        EXPECT_EQ(service().time_to_lba(index, &time, &block), 0);
        EXPECT_EQ(block, c.block) << "time " << c.time;
        EXPECT_EQ(time, c.start) << "time " << c.time;
    }
}

TEST_F(TreeIndexTest, ConversionsAgreeAcrossLeavesAndWithZeroDurationBlocks) {
    // 2500 blocks over three leaves; every fourth block is audio with duration 0, as the recorder writes.
    const uint32_t count = 2500;
    // At 1024 data blocks a leaf, 2500 blocks fill three leaves. Video durations cycle through 1
    // to 5 (1 + b % 5). Audio blocks get 0.
    std::vector<uint8_t> streams(count);
    std::vector<uint32_t> durations(count);
    for (uint32_t b = 0; b < count; ++b) {
        streams[b] = b % 4 == 3 ? 1 : 0;
        durations[b] = streams[b] == 1 ? 0 : 1 + b % 5;
    }
    const IndexHandle index = build_index(make_stream("LONG"), streams, durations);
    uint32_t expected = 0;
    // b runs up to count inclusive, so the end time is checked too. A zero-duration block shares
    // its start with the next block, so time_to_lba may name a different block. Mapping that block
    // back to a time is what must agree.
    for (uint32_t b = 0; b <= count; ++b) {
        uint32_t time = 0;
        ASSERT_EQ(service().lba_to_time(index, b, &time), 0);
        ASSERT_EQ(time, expected) << "block " << b;
        if (b < count && durations[b] != 0) {
            // A block's start time leads back to that block.
            uint32_t t = expected;
            uint32_t block = 0;
            ASSERT_EQ(service().time_to_lba(index, &t, &block), 0);
            ASSERT_EQ(t, expected);
            ASSERT_EQ(time, expected);
            uint32_t back = 0;
            service().lba_to_time(index, block, &back);
            ASSERT_EQ(back, expected) << "block " << b;
        }
        if (b < count) {
            expected += durations[b];
        }
    }
    // The total must equal the running sum of all durations.
    uint32_t write_time = 0, read_time = 0, total = 0;
    EXPECT_EQ(service().time_info(index, &write_time, &read_time, &total), 0);
    EXPECT_EQ(total, expected);
}

TEST_F(TreeIndexTest, ReadGroupsRunsOfOneStreamUpToTheCapacity) {
    // The blocks are video, video, audio with durations 2, 2, 0. A read with room for five blocks
    // stops where the stream changes, so the calls return 2 blocks, then 1, then length 0 with
    // kNoStream. The read time then reaches 2 + 2 + 0 = 4.
    const FileHandle stream = make_stream("EV1");
    const IndexHandle index = build_index(stream, {0, 0, 1}, {2, 2, 0});
    const std::vector<uint8_t> data = pattern_blocks(0, 3);
    ASSERT_EQ(service().seek(index, 'r', 0), 0);

    ReadResult first = read(index, 5 * kIndexBlockBytes);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.stream, 0);
    ASSERT_EQ(first.length, 2 * kIndexBlockBytes);
    EXPECT_EQ(0, std::memcmp(first.data.data(), data.data(), first.length));

    ReadResult second = read(index, 5 * kIndexBlockBytes);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.stream, 1);
    ASSERT_EQ(second.length, kIndexBlockBytes);
    EXPECT_EQ(0, std::memcmp(second.data.data(), data.data() + 2 * kIndexBlockBytes, kIndexBlockBytes));

    ReadResult end = read(index, 5 * kIndexBlockBytes);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.length, 0u);
    EXPECT_EQ(end.stream, kNoStream);

    uint32_t write_time = 0, read_time = 0, total = 0;
    service().time_info(index, &write_time, &read_time, &total);
    EXPECT_EQ(read_time, 4u);
}

// A 4 GiB module: the stream partition's clusters hold 8 blocks, so large reads need few requests.
class LargeClusterIndexTest : public TreeIndexTest {
  protected:
    // 8 << 20 sectors of 512 bytes make 4 GiB.
    uint64_t module_sectors() const override { return 8ull << 20; }

    // Reads the index to its end with room for `room` bytes a call, each call giving at most
    // `most_per_call`; `largest` gets the largest module read in sectors.
    std::vector<uint8_t> read_to_end(IndexHandle index, uint32_t room, uint32_t most_per_call,
                                     uint32_t& largest) {
        // The hook only watches: it records the largest read in sectors and returns false for
        // every call.
        largest = 0;
        set_sector_fault_hook([&](SectorOp op, uint64_t, uint8_t, uint32_t, uint32_t sectors) {
            if (op == SectorOp::kRead) {
                largest = std::max(largest, sectors);
            }
            return false;
        });
        std::vector<uint8_t> all;
        // The loop reads until a call fails or returns length 0. Each call must give at most
        // most_per_call bytes. The hook is cleared afterwards so that later module reads no longer
        // update largest.
        for (;;) {
            ReadResult r = read(index, room);
            EXPECT_EQ(r.status, 0);
            if (r.status != 0 || r.length == 0) {
                break;
            }
            EXPECT_LE(r.length, most_per_call);
            all.insert(all.end(), r.data.begin(), r.data.end());
        }
        set_sector_fault_hook(nullptr);
        return all;
    }
};

TEST_F(LargeClusterIndexTest, DownloadLoopGetsOneBlockPerCallFromFewLargeRequests) {
    // 2100 blocks pass leaf boundaries at blocks 1024 and 2048. Blocks 500 to 519 are audio.
    const uint32_t count = 2100;  // crosses two leaf boundaries
    std::vector<uint8_t> streams(count, 0);
    for (uint32_t b = 500; b < 520; ++b) {
        streams[b] = 1;
    }
    const FileHandle stream = make_stream("DL");
    const IndexHandle index = build_index(stream, streams, std::vector<uint32_t>(count, 2));
    // The index built for the file is released. The download path then allocates its own handle
    // through the service.
    ASSERT_EQ(IndexRelease(index), 0);

    // As the download does it: allocate, query, seek to 0, read with room for one block until length 0.
    uint32_t handle = 0;
    ASSERT_EQ(service().alloc(stream, &handle), 0);
    uint32_t write_block = 0, read_block = 0, blocks = 0;
    ASSERT_EQ(service().lba_info(handle, &write_block, &read_block, &blocks), 0);
    EXPECT_EQ(blocks, count);
    ASSERT_EQ(service().seek(handle, 'r', 0), 0);
    const std::vector<uint8_t> expected = pattern_blocks(0, count);
    const uint64_t written_before = sectors_written_total();
    const uint64_t reads_before = module_->reads;
    uint32_t block = 0;
    // Each call has room for exactly one block, and its stream must match the block's entry in
    // streams. The loop ends at the first length-0 reply.
    for (;;) {
        ReadResult r = read(handle, kIndexBlockBytes);
        ASSERT_EQ(r.status, 0);
        if (r.length == 0) {
            break;
        }
        ASSERT_EQ(r.length, kIndexBlockBytes);
        ASSERT_EQ(r.stream, streams[block]) << "block " << block;
        ASSERT_EQ(0, std::memcmp(r.data.data(), expected.data() + size_t{block} * kIndexBlockBytes,
                                 kIndexBlockBytes))
            << "block " << block;
        ++block;
    }
    EXPECT_EQ(block, count);
    // About one request per cluster (8 blocks), not one per block.
    EXPECT_LE(module_->reads - reads_before, uint64_t{count} / 6);
    // Reading never writes to the module.
    EXPECT_EQ(sectors_written_total(), written_before);
    EXPECT_EQ(service().free(handle), 0);
}

TEST_F(LargeClusterIndexTest, LargeCapacityRunCrossesLeavesInOneRequestPerLeaf) {
    // All 2100 blocks are video of duration 1, so one read with room for every block returns a
    // single run. It takes at most 350 module reads, and the read time ends at 2100.
    const uint32_t count = 2100;
    const FileHandle stream = make_stream("RUN");
    const IndexHandle index =
        build_index(stream, std::vector<uint8_t>(count, 0), std::vector<uint32_t>(count, 1));
    const uint64_t reads_before = module_->reads;
    ReadResult r = read(index, count * kIndexBlockBytes);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.length, count * kIndexBlockBytes);
    EXPECT_EQ(r.data, pattern_blocks(0, count));
    EXPECT_LE(module_->reads - reads_before, uint64_t{count} / 6);
    uint32_t write_time = 0, read_time = 0, total = 0;
    service().time_info(index, &write_time, &read_time, &total);
    EXPECT_EQ(read_time, count);
}

// A reader with room for many blocks asks for large runs itself: its short runs (an audio block between
// video) come straight from the module, never as a read-ahead that is then copied once more.
TEST_F(LargeClusterIndexTest, LargeReaderGetsShortRunsWithoutReadAhead) {
    // Audio falls at block 30 and every 31st block after it, so each video run is 30 blocks long.
    // The room is 64 blocks, yet no call may exceed 30 blocks. No module read may exceed 30
    // blocks' worth of sectors.
    const uint32_t count = 1500;
    std::vector<uint8_t> streams(count, 0);
    for (uint32_t b = 30; b < count; b += 31) {
        streams[b] = 1;
    }
    const IndexHandle index = build_index(make_stream("MIX"), streams, std::vector<uint32_t>(count, 1));
    uint32_t largest = 0;
    EXPECT_EQ(read_to_end(index, 64 * kIndexBlockBytes, 30 * kIndexBlockBytes, largest),
              pattern_blocks(0, count));
    EXPECT_LE(largest, 30 * kIndexBlockBytes / 512);
}

// A smaller read-ahead (set before the index opens) serves the same blocks across a leaf boundary, in
// requests no larger than itself.
TEST_F(LargeClusterIndexTest, SmallerReadAheadGivesTheSameBlocksInSmallerRequests) {
    // Set before build_index opens the index, so the new index takes the 3-block read-ahead. With
    // room for two blocks a call, module reads must be non-zero and no larger than 3 blocks of
    // sectors.
    index_context().table().set_read_ahead_blocks(3);
    const uint32_t count = 2100;
    std::vector<uint8_t> streams(count, 0);
    for (uint32_t b = 500; b < 505; ++b) {
        streams[b] = 1;
    }
    const IndexHandle index = build_index(make_stream("SMALL"), streams, std::vector<uint32_t>(count, 1));
    uint32_t largest = 0;
    EXPECT_EQ(read_to_end(index, 2 * kIndexBlockBytes, 2 * kIndexBlockBytes, largest),
              pattern_blocks(0, count));
    EXPECT_GT(largest, 0u);
    EXPECT_LE(largest, 3 * kIndexBlockBytes / 512);
}

TEST_F(TreeIndexTest, ReadAheadNeverServesReplacedOrDeletedData) {
    const FileHandle stream = make_stream("FRESH");
    const IndexHandle index = build_index(stream, {0, 0, 0, 0}, {1, 1, 1, 1});
    // Reading block 0 with room for one block leaves block 1 held ahead. The append then rewrites
    // position 1 with data tagged 77, and the next read must return that data.
    ReadResult first = read(index, kIndexBlockBytes);
    ASSERT_EQ(first.length, kIndexBlockBytes);
    // Block 1 is now held ahead; replacing it must show.
    const std::vector<uint8_t> replacement = pattern_blocks(77, 1);
    const uint32_t duration = 1;
    ASSERT_EQ(IndexAppendBlocksWithDurations(index, kVideoId, replacement.data(), 1, &duration, 1, nullptr),
              0);
    EXPECT_EQ(read(index, kIndexBlockBytes).data, replacement);

    // Once the file is deleted, a read fails with status 1 and length 0.
    ASSERT_EQ(FS_DeleteFile(0, disk::kStreamPartitionId, "FRESH"), 0);
    const ReadResult gone = read(index, kIndexBlockBytes);
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.length, 0u);
}

TEST_F(TreeIndexTest, ReadRefusesBuffersSmallerThanOneBlockAndBadHandles) {
    const IndexHandle index = build_index(make_stream("EV1"), {0}, {1});
    // One byte short of a block is refused. index + 16 names no open index.
    EXPECT_EQ(read(index, kIndexBlockBytes - 1).status, 1);
    EXPECT_EQ(read(index + 16, kIndexBlockBytes).status, 1);
    uint8_t stream = 0;
    EXPECT_EQ(service().read(index, kIndexBlockBytes, nullptr, &stream), 1);
}

TEST_F(TreeIndexTest, IndexSurvivesReopenAndRemount) {
    const FileHandle stream = make_stream("KEEP");
    // Durations 3, 0, 4, 5 sum to 12, and block 3 starts at 3 + 0 + 4 = 7. The mark is set to 2,
    // flushed, released and the file closed before the remount.
    IndexHandle index = build_index(stream, {0, 1, 0, 0}, {3, 0, 4, 5});
    ASSERT_EQ(IndexSetMark(index, 2), 0);
    ASSERT_EQ(IndexFlush(index), 0);
    ASSERT_EQ(IndexRelease(index), 0);
    ASSERT_EQ(FS_CloseFile(stream, 3), 0);

    // A fresh mount reads everything from the module.
    ASSERT_EQ(init_simulation(1), 0);
    const FileHandle reopened = FS_OpenFile(0, disk::kStreamPartitionId, "KEEP", kModeRead);
    ASSERT_NE(reopened, kNoFile);
    ASSERT_EQ(IndexOpen(reopened, index), 0);
    uint32_t blocks = 0, total = 0;
    EXPECT_EQ(IndexGetBlockCount(index, &blocks), 0);
    EXPECT_EQ(blocks, 4u);
    EXPECT_EQ(IndexGetTotalDuration(index, &total), 0);
    EXPECT_EQ(total, 12u);
    uint32_t time = 0;
    EXPECT_EQ(service().lba_to_time(index, 3, &time), 0);
    EXPECT_EQ(time, 7u);
    EXPECT_EQ(index_context().table().resolve_tree(index)->mark(), 2);
    // The read position starts at block 0. Block 1 is audio, so a read with room for four blocks
    // returns only the one video block.
    ReadResult r = read(index, 4 * kIndexBlockBytes);
    EXPECT_EQ(r.length, kIndexBlockBytes);
    EXPECT_EQ(r.stream, 0);
}

TEST_F(TreeIndexTest, OverwritingBlocksKeepsTheSumsRight) {
    const FileHandle stream = make_stream("OVR");
    // Blocks 1 and 2 are rewritten with durations 7 and 1 in place of 2 and 2. The total becomes 2
    // + 7 + 1 + 2 = 12 and the count stays 4. Block 3 now starts at 10.
    const IndexHandle index = build_index(stream, {0, 0, 0, 0}, {2, 2, 2, 2});
    const std::vector<uint8_t> data = pattern_blocks(100, 2);
    const uint32_t durations[] = {7, 1};
    uint32_t written = 0;
    ASSERT_EQ(IndexAppendBlocksWithDurations(index, kVideoId, data.data(), 1, durations, 2, &written), 0);
    uint32_t total = 0, blocks = 0, time = 0;
    IndexGetTotalDuration(index, &total);
    IndexGetBlockCount(index, &blocks);
    EXPECT_EQ(total, 12u);
    EXPECT_EQ(blocks, 4u);
    service().lba_to_time(index, 3, &time);
    EXPECT_EQ(time, 10u);
}

TEST_F(TreeIndexTest, AppendRefusesGapsAndUnknownHandles) {
    // With two blocks, position 3 would leave a gap. The call fails with -1 and sets written to 0.
    // An append at position 2, the current count, succeeds. With kAppendNoDuration, that append
    // leaves the total at 2.
    const IndexHandle index = build_index(make_stream("GAP"), {0, 0}, {1, 1});
    const std::vector<uint8_t> data = pattern_blocks(0, 1);
    const uint32_t duration = 1;
    uint32_t written = 9;
    EXPECT_EQ(IndexAppendBlocksWithDurations(index, kVideoId, data.data(), 3, &duration, 1, &written), -1);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(IndexAppendBlocks(0x7777, kVideoId, data.data(), 2, 1, kAppendNoDuration, &written), -1);
    EXPECT_EQ(IndexAppendBlocks(index, kAudioId, data.data(), 2, 1, kAppendNoDuration, &written), 0);
    uint32_t total = 0;
    IndexGetTotalDuration(index, &total);
    EXPECT_EQ(total, 2u);
}

TEST_F(TreeIndexTest, UnregisteredStreamBlocksEndTheRead) {
    // IndexOpen registers no streams, so the block tagged 0xBD belongs to no registered stream,
    // and reading it returns 1.
    const FileHandle stream = make_stream("UNREG");
    IndexHandle index = kNoIndex;
    ASSERT_EQ(IndexOpen(stream, index), 0);
    const std::vector<uint8_t> data = pattern_blocks(0, 1);
    ASSERT_EQ(IndexAppendBlocks(index, 0xBD, data.data(), 0, 1, kAppendNoDuration, nullptr), 0);
    EXPECT_EQ(read(index, kIndexBlockBytes).status, 1);
}

TEST_F(TreeIndexTest, SeekClampsToTheIndexAndRelativeSeeksAdd) {
    // Over five blocks, the absolute seek to 2 and the seek with 'R' by 1 leave the read position
    // at 3. 0xFFFFFFFF is clamped to 5, the block count. The seek_by_lba call whose last argument
    // is 1 returns 1. seek with mode 'x' returns 0.
    const IndexHandle index = build_index(make_stream("SEEK"), {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1});
    uint32_t write_block = 0, read_block = 0, blocks = 0;
    EXPECT_EQ(service().seek_by_lba(index, 'r', 2, 0), 0);
    EXPECT_EQ(service().seek_by_lba(index, 'R', 1, 2), 0);
    service().lba_info(index, &write_block, &read_block, &blocks);
    EXPECT_EQ(read_block, 3u);
    EXPECT_EQ(service().seek_by_lba(index, 'r', 0xFFFFFFFF, 2), 0);
    service().lba_info(index, &write_block, &read_block, &blocks);
    EXPECT_EQ(read_block, 5u);
    EXPECT_EQ(service().seek_by_lba(index, 'r', 0, 1), 1);
    EXPECT_EQ(service().seek(index, 'x', 1), 0);
}

}  // namespace
}  // namespace tapelift::recfs::testing
