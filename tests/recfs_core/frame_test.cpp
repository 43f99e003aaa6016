/*
 * Exercises the simulation frame that mounts modules: drive selection and its override, the
 * started and stopping hooks, refresh versus stop, and where log lines go. Most tests use the
 * FsTest fixture, which resets the library and captures every log line in log_. The last test is a
 * plain TEST, so it installs no sink and sets its own environment. A test binds a module built by
 * build_module as the sector backend before init_simulation mounts it.
 */
#include <cstdlib>

#include "fs_fixture.h"
#include "recfs/frame/log.h"
#include "recfs/frame/simulation.h"
#include "recfs/pool/memory_pool.h"

namespace tapelift::recfs::test {
namespace {

using FrameTest = FsTest;

// sim_set_drive(3) is set alongside the range from sim_set_drives(1, 5). Only the first slot must
// then find partition 2, and every backend call must have been made for drive 3.
TEST_F(FrameTest, OverrideDriveIsTheOnlyOneMountedAndServesBothSlots) {
    module_ = build_module({});
    set_sector_backend(module_);
    sim_set_drive(3);
    sim_set_drives(1, 5);
    ASSERT_EQ(init_simulation(1), 0);
    EXPECT_GE(FS_PartitionIndex(0, 2), 0);
    EXPECT_LT(FS_PartitionIndex(1, 2), 0);
    // drives_seen gets one entry per backend call (drive parameters, reads and writes), so this
    // covers the whole mount.
    for (uint8_t drive : module_->drives_seen) {
        EXPECT_EQ(drive, 3);
    }
    uint8_t sector[512];
    // The read only needs to succeed. The drive it reached is taken from the last backend call
    // recorded.
    ASSERT_EQ(FS_ReadSectors(1, 1, sector, 0), 0);
    EXPECT_EQ(module_->drives_seen.back(), 3);
}

// No drive range is set here, yet init_simulation still succeeds and runs the started hook once.
// Later calls then fail at once with kNoPartition.
TEST_F(FrameTest, NoDrivesMountsNothingAndOpenDoesNotWait) {
    set_sector_backend(build_module({}));
    int started = 0;
    const int hook = add_started_hook([&] { ++started; });
    EXPECT_EQ(init_simulation(1), 0);
    EXPECT_EQ(started, 1);
    remove_hook(hook);
    EXPECT_EQ(FS_CountFiles(0, 2), 0);
    EXPECT_EQ(FS_OpenFile(0, 2, "A", kModeRead), kNoFile);
    EXPECT_EQ(get_last_error(), fs_error::kNoPartition);
}

// The fixture's mount() binds the module and mounts it. A failed mount returns -1, runs no started
// hook, and leaves its reason in mount_error for slot 0.
TEST_F(FrameTest, FailedMountReturnsMinusOneAndSkipsStartedHooks) {
    auto module = build_module({});
    module->sector(0)[20] ^= 1;  // partition table CRC no longer matches
    int started = 0;
    const int hook = add_started_hook([&] { ++started; });
    EXPECT_EQ(mount(module), -1);
    EXPECT_EQ(started, 0);
    EXPECT_EQ(mount_error(0), fs_error::kBadPartitionTable);
    remove_hook(hook);
}

// A refresh closes the window once but keeps tables and handles. A stop runs the stopping hook,
// closes again, ejects, and empties the pool table. The remount then reads KEEP back, so its
// blocks reached the module.
TEST_F(FrameTest, RefreshClosesWindowAndStopReleasesEverything) {
    ASSERT_EQ(mount(build_module({})), 0);
    const FileHandle file = make_file("KEEP", 2, 1);
    EXPECT_EQ(refresh_file_system(), 0);
    EXPECT_EQ(module_->closes, 1);
    EXPECT_EQ(FS_GetFileSize(file), 2);  // tables in memory stay as they are

    int stopping = 0;
    const int hook = add_stopping_hook([&] { ++stopping; });
    stop_simulation();
    remove_hook(hook);
    EXPECT_EQ(stopping, 1);
    EXPECT_EQ(module_->closes, 2);
    EXPECT_EQ(module_->ejects, 1);
    EXPECT_EQ(pool_listed_blocks(), 0u);
    EXPECT_EQ(FS_GetFileSize(file), -1);  // handles from before the stop are refused
    EXPECT_EQ(get_last_error(), fs_error::kInvalidArgument);

    // remount repeats init_simulation on the backend still bound to module_.
    ASSERT_EQ(remount(), 0);
    EXPECT_EQ(read_all("KEEP"), pattern(2, 1));
}

// Nothing is mounted here, so the delete fails and logs. The line must start with the error number
// and source, and end with "\n\r".
TEST_F(FrameTest, FailuresLogFsErrorWithSourceAndLine) {
    FS_DeleteFile(0, 2, "NONE");
    ASSERT_FALSE(log_.empty());
    EXPECT_EQ(log_.back().rfind("FSError(4): filesys,", 0), 0u);
    EXPECT_EQ(log_.back().substr(log_.back().size() - 2), "\n\r");
}

// No sink is installed here, so TAPELIFT_RECFS_LOG decides. With "off", nothing is printed.
TEST(LogDestination, EnvironmentChoosesWhenNoSinkIsInstalled) {
    set_log_sink(nullptr);
    setenv("TAPELIFT_RECFS_LOG", "off", 1);
    testing::internal::CaptureStdout();
    log_line("quiet %d\n\r", 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // With "stderr", both log_line and debug_line go to stderr, and debug_line adds a plain "\n".
    setenv("TAPELIFT_RECFS_LOG", "stderr", 1);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    log_line("to stderr\n\r");
    debug_line("recfs.dll attach");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\n\rrecfs.dll attach\n");

    // With the variable unset, log_line prints to stdout while debug_line prints nothing.
    unsetenv("TAPELIFT_RECFS_LOG");
    testing::internal::CaptureStdout();
    log_line("plain\n\r");
    debug_line("not without a choice");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "plain\n\r");
}

}  // namespace
}  // namespace tapelift::recfs::test
