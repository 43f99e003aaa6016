// The library context's one reset: every part goes back to its load-time state at once, so nothing made
// before the reset is still reachable after it, even once the same module is mounted again.

#include "recfs/frame/last_error.h"
#include "recfs/frame/log.h"
#include "recfs/frame/simulation.h"
#include "recfs/library_context.h"
#include "tests/recfs_index/index_test_module.h"

namespace tapelift::recfs::testing {
namespace {

using LibraryResetTest = IndexTest;

constexpr uint8_t kOwnPacketType = 0x42;

bool usable(IndexService service, uint32_t index) {
    uint32_t w = 0, r = 0, count = 0;
    return service.lba_info(index, &w, &r, &count) == 0;
}

TEST_F(LibraryResetTest, HandlesFromBeforeTheResetAreRefusedAfterRemount) {
    LibraryContext& library = LibraryContext::instance();
    // On the module for good, then open as the exports open it.
    ASSERT_EQ(FS_CloseFile(make_stream("BEFORE"), kModeRead | kModeWrite), 0);
    const FileHandle stream = FS_OpenFile(0, disk::kStreamPartitionId, "BEFORE", kModeRead);
    ASSERT_NE(stream, kNoFile);
    uint32_t index = 0;
    ASSERT_EQ(service().alloc(stream, &index), 0);
    library.remote().set_handler(kOwnPacketType, [](uint32_t, const uint8_t*, uint32_t) {});
    set_last_error(fs_error::kEndOfFile);

    library.reset();

    EXPECT_EQ(index_context().table().open_count(), 0u);
    EXPECT_FALSE(library.remote().handler(kOwnPacketType));
    EXPECT_EQ(get_last_error(), 0);
    EXPECT_FALSE(library.log().sink());
    EXPECT_EQ(drive_for_slot(0), 0);
    EXPECT_EQ(current_backend(), library.driver_backend());
    set_log_sink([this](std::string_view line) { log_.emplace_back(line); });

    // The same module mounted again: its file and a new index are there, the old tokens name nothing.
    set_sector_backend(module_);
    sim_set_drive(1);
    ASSERT_EQ(init_simulation(1), 0);
    const FileHandle again = FS_OpenFile(0, disk::kStreamPartitionId, "BEFORE", kModeRead);
    ASSERT_NE(again, kNoFile);
    EXPECT_NE(again, stream);
    EXPECT_EQ(FS_GetFileSize(stream), -1);
    uint32_t new_index = 0;
    ASSERT_EQ(service().alloc(again, &new_index), 0);
    EXPECT_NE(new_index, index);
    EXPECT_FALSE(usable(service(), index));
    EXPECT_TRUE(usable(service(), new_index));
    EXPECT_EQ(index_context().table().reference_count(new_index), 1);
    // The start wired by the context runs again; what the test added stays gone.
    EXPECT_TRUE(library.remote().handler(17));
    EXPECT_FALSE(library.remote().handler(kOwnPacketType));
}

TEST_F(LibraryResetTest, ResetKeepsTheLifecycleWiring) {
    // Twice, so that a reset which dropped the hooks (or entered them again) shows.
    for (int round = 0; round < 2; ++round) {
        LibraryContext::instance().reset();
        set_log_sink([this](std::string_view line) { log_.emplace_back(line); });
        set_sector_backend(module_);
        sim_set_drive(1);
        ASSERT_EQ(init_simulation(1), 0);
        const FileHandle stream = make_stream("ROUND" + std::to_string(round));
        uint32_t index = 0;
        ASSERT_EQ(service().alloc(stream, &index), 0);
        ASSERT_EQ(index_context().table().open_count(), 1u);
        stop_without_eject();
        EXPECT_EQ(index_context().table().open_count(), 0u);
        EXPECT_FALSE(usable(service(), index));
    }
}

}  // namespace
}  // namespace tapelift::recfs::testing
