// Index handles: sharing, the 12-slot limit, validation of tokens, and the frame's stop and remount.

#include "recfs/filesys/on_disk.h"
#include "recfs/frame/last_error.h"
#include "recfs/frame/simulation.h"
#include "recfs/index/index_operations.h"
#include "tests/recfs_index/index_test_module.h"

namespace tapelift::recfs::testing {
namespace {

using IndexTableTest = IndexTest;

// A successful lba_info serves as the test that a handle is live.
bool usable(IndexService service, uint32_t index) {
    uint32_t w = 0, r = 0, count = 0;
    return service.lba_info(index, &w, &r, &count) == 0;
}

TEST_F(IndexTableTest, AllocationsOfOneStreamShareOneIndexUntilTheLastFree) {
    const FileHandle stream = make_stream("SHARED");
    uint32_t first = 0, second = 0;
    ASSERT_EQ(service().alloc(stream, &first), 0);
    // The seek moves the shared position; the second alloc still returns the same handle.
    ASSERT_EQ(service().seek(first, 'r', 0), 0);
    ASSERT_EQ(service().alloc(stream, &second), 0);
    EXPECT_EQ(first, second);
    EXPECT_EQ(index_context().table().reference_count(first), 2);
    EXPECT_EQ(index_context().table().open_count(), 1u);

    EXPECT_EQ(service().free(first), 0);
    EXPECT_TRUE(usable(service(), first));
    // Only the second free, which matches the second alloc, destroys the index.
    EXPECT_EQ(service().free(first), 0);
    EXPECT_FALSE(usable(service(), first));
    // The failed lba_info sets the last error to an invalid argument.
    EXPECT_EQ(get_last_error(), fs_error::kInvalidArgument);
    // A free of a destroyed handle returns 1.
    EXPECT_EQ(service().free(first), 1);

    // A new index in the same slot gets a different handle; the old one stays dead.
    uint32_t third = 0;
    ASSERT_EQ(service().alloc(stream, &third), 0);
    // The slot is reused, but the handle differs, so a stale handle cannot reach the new index.
    EXPECT_NE(third, first);
    EXPECT_FALSE(usable(service(), first));
    EXPECT_TRUE(usable(service(), third));
}

TEST_F(IndexTableTest, ThirteenthIndexIsRefusedUntilASlotIsFreed) {
    std::vector<uint32_t> handles;
    // Twelve streams fill every slot. The thirteenth alloc returns 1 and zeroes the handle, then
    // succeeds once slot 3 is freed.
    for (int i = 0; i < 13; ++i) {
        const FileHandle stream = make_stream("EV" + std::to_string(i));
        uint32_t handle = 0xDEAD;
        const int32_t result = service().alloc(stream, &handle);
        if (i < 12) {
            ASSERT_EQ(result, 0) << i;
            handles.push_back(handle);
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(handle, 0u);
            ASSERT_EQ(service().free(handles[3]), 0);
            EXPECT_EQ(service().alloc(stream, &handle), 0);
        }
    }
}

TEST_F(IndexTableTest, ForgedAndStaleHandlesAreRefused) {
    const FileHandle stream = make_stream("EV");
    uint32_t handle = 0;
    ASSERT_EQ(service().alloc(stream, &handle), 0);
    // Zero, all ones, near neighbours of the real handle, and small values must all fail lookup,
    // conversion and free.
    for (uint32_t forged : {0u, 0xFFFFFFFFu, handle + 1, handle ^ 0x100u, 0x0000000Du, handle & ~0xFu}) {
        uint32_t time = 0;
        EXPECT_FALSE(usable(service(), forged)) << std::hex << forged;
        EXPECT_EQ(service().lba_to_time(forged, 0, &time), 1);
        EXPECT_EQ(service().free(forged), 1);
    }
    // Streams that are not open files, or not stream files of a known generation, get no index.
    uint32_t other = 0;
    // 0 and 0x12345678 are not open files; the out value is left at 0.
    EXPECT_EQ(service().alloc(0, &other), 1);
    EXPECT_EQ(service().alloc(0x12345678, &other), 1);
    EXPECT_EQ(other, 0u);
    // A generation-2 stream is refused.
    EXPECT_EQ(service().alloc(make_stream("GEN2", 2), &other), 1);
}

TEST_F(IndexTableTest, StopAndRemountDropEveryIndexOfTheSlot) {
    const FileHandle stream = make_stream("EV");
    uint32_t handle = 0;
    ASSERT_EQ(service().alloc(stream, &handle), 0);
    // Closing the file and starting the simulation again drops the index; stop_simulation does the
    // same for an index opened afterwards.
    ASSERT_EQ(FS_CloseFile(stream, 3), 0);
    ASSERT_EQ(init_simulation(1), 0);
    EXPECT_FALSE(usable(service(), handle));
    EXPECT_EQ(index_context().table().open_count(), 0u);

    const FileHandle reopened = FS_OpenFile(0, disk::kStreamPartitionId, "EV", kModeRead);
    ASSERT_EQ(service().alloc(reopened, &handle), 0);
    stop_simulation();
    EXPECT_FALSE(usable(service(), handle));
}

TEST_F(IndexTableTest, AllocationResetsPositionsOfASharedIndex) {
    const FileHandle stream = make_stream("POS");
    const IndexHandle index = build_index(stream, {0, 0, 0}, {1, 1, 1});
    // build_index returns a handle that the service accepts. Seeking it to block 2 sets up the
    // reset that the next alloc must perform.
    ASSERT_EQ(service().seek(index, 'r', 2), 0);
    uint32_t again = 0, w = 0, r = 0, count = 0;
    ASSERT_EQ(service().alloc(stream, &again), 0);
    service().lba_info(again, &w, &r, &count);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(count, 3u);
}

TEST_F(IndexTableTest, ExuiChecksItsRangeAndGrowsOnDemand) {
    const FileHandle stream = make_stream("EXUI");
    // The area starts with a 4-byte little-endian length; the data follows.
    std::vector<uint8_t> area(4 + 200, 0xEE);
    disk::store_u32_le(area.data(), 0, 200);
    // Out-of-range requests return -1: 200 bytes at offset 8000, an empty request, and an offset
    // of 0xFFFFFFF0.
    EXPECT_EQ(service().exui_read_info(stream, area.data(), 8000), -1);
    disk::store_u32_le(area.data(), 0, 0);
    EXPECT_EQ(service().exui_read_info(stream, area.data(), 0), -1);
    EXPECT_EQ(service().exui_read_info(stream, area.data(), 0xFFFFFFF0u), -1);

    // Kept open, so the in-memory area outlives the call.
    uint32_t held = 0;
    ASSERT_EQ(service().alloc(stream, &held), 0);
    disk::store_u32_le(area.data(), 0, 10);
    // Reading 10 bytes at offset 100 of an empty area succeeds with zeros and grows the size to
    // 100 + 10 = 110.
    EXPECT_EQ(service().exui_read_info(stream, area.data(), 100), 0);
    EXPECT_EQ(std::vector<uint8_t>(area.begin() + 4, area.begin() + 14), std::vector<uint8_t>(10, 0));
    uint32_t length = 0;
    EXPECT_EQ(service().exui_get_size(stream, &length), 0);
    EXPECT_EQ(length, 110u);
}

TEST_F(IndexTableTest, ExuiWrittenBytesComeBackAfterAFreshMountAndClearForgetsThem) {
    const FileHandle stream = make_stream("EXUI");
    uint32_t length = 99;
    // A stream with no area returns 1 and sets the length to 0.
    EXPECT_EQ(service().exui_get_size(stream, &length), 1);
    EXPECT_EQ(length, 0u);
    const uint8_t bytes[4 + 5] = {5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'};
    // Writing 5 bytes at offset 20 makes the size 20 + 5 = 25, which must persist after the close
    // and the new mount.
    ASSERT_EQ(service().exui_write_info(stream, bytes, 20), 0);
    ASSERT_EQ(FS_CloseFile(stream, 3), 0);

    ASSERT_EQ(init_simulation(1), 0);
    const FileHandle reopened = FS_OpenFile(0, disk::kStreamPartitionId, "EXUI", kModeRead);
    ASSERT_EQ(service().exui_get_size(reopened, &length), 0);
    EXPECT_EQ(length, 25u);
    uint8_t back[4 + 5] = {5, 0, 0, 0};
    ASSERT_EQ(service().exui_read_info(reopened, back, 20), 0);
    EXPECT_EQ(0, memcmp(back + 4, "hello", 5));

    uint32_t held = 0;
    ASSERT_EQ(service().alloc(reopened, &held), 0);
    // After clear, the area is gone, and get_size returns 1 with a length of 0; clear of the
    // unknown handle 0x4242 returns 1.
    EXPECT_EQ(service().exui_clear(reopened), 0);
    EXPECT_EQ(service().exui_get_size(reopened, &length), 1);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(service().exui_clear(0x4242), 1);
}

}  // namespace
}  // namespace tapelift::recfs::testing
