// What the Video Events dialog builds on besides the download loop: the download's state as the user follows
// it, tapelift.ini, the target's room, and a full target ending the run.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fake_recorder.h"
#include "tapelift/engine/download_tracker.h"
#include "tapelift/engine/event_download.h"
#include "tapelift/engine/settings_file.h"
#include "tapelift/engine/target_space.h"
#include "tests/support/temp_dir.h"

namespace tapelift::engine {
namespace {

namespace fs = std::filesystem;
using tapelift::testing::TempDir;

EventResult result_of(uint32_t row, EventOutcome outcome, uint64_t transferred) {
    EventResult result;
    result.row = row;
    result.outcome = outcome;
    result.transferred = transferred;
    return result;
}

TEST(DownloadTracker, CountsEventsBytesAndTimeLeft) {
    DownloadTracker tracker;
    // Two events of 1000 and 3000 bytes make 4000 in all, which the overall line shows as 3.9 KB
    // (4000 / 1024). The event number counts positions in the started list, not rows, so row 3 is
    // event 2.
    tracker.start({{1, 1000}, {3, 3000}}, 10.0);
    EXPECT_EQ(tracker.phase(), DownloadPhase::running);
    EXPECT_EQ(tracker.percent(), 0);
    tracker.progress(1, 0, 10.0);
    tracker.progress(1, 500, 11.0);  // 500 bytes/s
    EXPECT_EQ(tracker.current_event(), 1u);
    EXPECT_EQ(tracker.event_count(), 2u);
    EXPECT_DOUBLE_EQ(tracker.speed(), 500.0);
    // 500 bytes between 10 s and 11 s give 500 bytes/s, and the 3500 bytes still to come take 7 s
    // at that speed.
    EXPECT_DOUBLE_EQ(tracker.seconds_left(), 7.0);  // 3500 bytes left
    EXPECT_EQ(tracker.overall_line(), "Event 1 of 2, 500 bytes of 3.9 KB, 500 bytes/s, 0:07 left");
    tracker.event_finished(result_of(1, EventOutcome::downloaded, 1000), 12.0);
    tracker.progress(3, 1000, 13.0);  // 1500 bytes in 2 s: smoothed, not replaced
    EXPECT_EQ(tracker.current_event(), 2u);
    EXPECT_GT(tracker.speed(), 500.0);
    EXPECT_LT(tracker.speed(), 1000.0);
    EXPECT_EQ(tracker.bytes_done(), 2000u);
    // Row 1's 1000 bytes plus the 1000 reported for row 3 make 2000 of 4000, hence 50 percent.
    EXPECT_EQ(tracker.percent(), 50);
    tracker.event_finished(result_of(3, EventOutcome::downloaded, 3000), 14.0);
    DownloadSummary summary;
    // Finishing at 14 s after a start at 10 s gives the 0:04 of the done line.
    tracker.finish(summary, 14.0);
    EXPECT_EQ(tracker.phase(), DownloadPhase::done);
    EXPECT_EQ(tracker.percent(), 100);
    EXPECT_EQ(tracker.overall_line(), "Done: 2 of 2 events, 3.9 KB in 0:04");
}

TEST(DownloadTracker, SkippedFailedAndStoppedEventsLeaveTheTotal) {
    DownloadTracker tracker;
    // Each of the four events starts at 1000 bytes, 4000 in all. The skip takes row 0's 1000 out
    // of the total. The failure takes row 1's 1000 out of the total and its 400 out of the bytes
    // done, which leaves 2000 and 0.
    tracker.start({{0, 1000}, {1, 1000}, {2, 1000}, {3, 1000}}, 0.0);
    tracker.event_finished(result_of(0, EventOutcome::skipped, 0), 0.0);
    tracker.progress(1, 400, 0.1);
    tracker.event_finished(result_of(1, EventOutcome::failed, 400), 0.2);
    EXPECT_EQ(tracker.bytes_total(), 2000u);
    EXPECT_EQ(tracker.bytes_done(), 0u);
    tracker.progress(2, 300, 0.3);
    tracker.event_finished(result_of(2, EventOutcome::stopped, 300), 0.3);
    DownloadSummary summary;
    summary.halted = true;
    // With halted set, the tracker ends in the stopped phase rather than done, yet still reports
    // 100 percent.
    tracker.finish(summary, 0.4);
    EXPECT_EQ(tracker.phase(), DownloadPhase::stopped);
    EXPECT_EQ(tracker.percent(), 100);
    EXPECT_EQ(tracker.bytes_total(), 300u);  // the unstarted event is dropped
    EXPECT_EQ(tracker.skipped(), 1u);
    EXPECT_EQ(tracker.failed(), 1u);
    EXPECT_EQ(tracker.stopped(), 1u);
    // The event count is 3: the skipped, failed and stopped events. Row 3, never started, is left
    // out, and 0.4 s shows as 0:00.
    EXPECT_EQ(tracker.overall_line(), "Stopped, done: 0 of 3 events, 1 skipped, 1 failed, 300 bytes in 0:00");
}

TEST(SettingsFile, RoundTripsBlanksAndIgnoresOtherCase) {
    const TempDir dir("ini");
    const fs::path path = dir / "tapelift.ini";
    // Blanks at both ends of each value check that a value is everything after the single blank
    // that follows its key.
    SaveAsSettings written{" a b ", "/x y/ "};
    ASSERT_TRUE(write_settings_file(path.string(), written));
    std::ifstream in(path, std::ios::binary);
    // Each key is followed by one blank and its value; the two lines are joined by CRLF, and the
    // file has no final line break.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "FileSyntax  a b \r\nStoringDir /x y/ ");
    SaveAsSettings read{"default", ""};
    read_settings_file(path.string(), read);
    EXPECT_EQ(read.pattern, " a b ");
    EXPECT_EQ(read.directory, "/x y/ ");

    // The line ends are mixed, LF and CRLF. The lower-case key is ignored, a line with no blank
    // after FileSyntax is not taken as that key, and of the two StoringDir lines the later one
    // wins.
    std::ofstream(path, std::ios::binary)
        << "storingdir /no\nStoringDir /one\r\nFileSyntaxNoBlank\r\nStoringDir /two";
    SaveAsSettings later{"kept", ""};
    read_settings_file(path.string(), later);
    EXPECT_EQ(later.pattern, "kept");
    EXPECT_EQ(later.directory, "/two");
    fs::remove(path);
    // A missing file leaves the settings as they were.
    SaveAsSettings missing{"kept", "dir"};
    read_settings_file(path.string(), missing);
    EXPECT_EQ(missing.pattern, "kept");
}

TEST(TargetSpace, WarnsOfTooLittleRoomAndOfFatLimits) {
    // The sizes 400 and 600 add up to exactly the 1000 bytes free, which gives no warning; 601
    // makes 1001, one byte too many. An empty string means no warning.
    EXPECT_EQ(target_space_warning({1000, false, {}}, {400, 600}), "");
    EXPECT_EQ(target_space_warning({1000, false, {}}, {400, 601}),
              "The target directory has 1000 bytes free, but the selected events need about 1001 bytes.\n\n"
              "Download anyway?");
    // With small_files set, an event of kFatFileLimit - 1 bytes passes and one of kFatFileLimit is
    // refused, even with 2^40 bytes free. Without the flag, even twice that limit passes.
    EXPECT_EQ(target_space_warning({uint64_t{1} << 40, true, "vfat"}, {kFatFileLimit - 1}), "");
    EXPECT_NE(
        target_space_warning({uint64_t{1} << 40, true, "vfat"}, {kFatFileLimit}).find("(vfat) cannot hold"),
        std::string::npos);
    EXPECT_EQ(target_space_warning({uint64_t{1} << 40, false, {}}, {kFatFileLimit * 2}), "");
    // The system temp directory must be found and have room, while a path that does not exist
    // yields no value at all.
    std::optional<TargetSpace> here = query_target_space(fs::temp_directory_path().string());
    ASSERT_TRUE(here.has_value());
    EXPECT_GT(here->free_bytes, 0u);
    EXPECT_FALSE(query_target_space("/no/such/directory").has_value());
    EXPECT_FALSE(here->small_files);
}

// A real FAT file system is recognised as one that cannot hold files of 4 GiB.
TEST(TargetSpace, RecognisesFat) {
    const TempDir dir("fat");
    fs::create_directories(dir / "mnt");
    const std::string image = (dir / "fat.img").string();
    const std::string make = "truncate -s 8M '" + image + "' && mkfs.vfat '" + image + "' >/dev/null 2>&1";
    const std::string mount = "mount -o loop '" + image + "' '" + (dir / "mnt").string() + "' 2>/dev/null";
    // Making and loop-mounting the image needs truncate, mkfs.vfat and the right to mount; without
    // them the test skips instead of failing.
    if (std::system(make.c_str()) != 0 || std::system(mount.c_str()) != 0) {
        GTEST_SKIP() << "cannot make and mount a FAT image here";
    }
    // The query runs while the image is mounted. The detach comes before any ASSERT, so an early
    // return cannot leave the mount behind.
    std::optional<TargetSpace> space = query_target_space((dir / "mnt").string());
    ::umount2((dir / "mnt").c_str(), MNT_DETACH);
    ASSERT_TRUE(space.has_value());
    EXPECT_TRUE(space->small_files);
    EXPECT_EQ(space->file_system, "vfat");
    EXPECT_GT(space->free_bytes, 0u);
}

// A target that fills up: that event fails and leaves nothing, and no further event is started.
TEST(FullTarget, EndsTheRun) {
    const TempDir dir("full");
    // Mounting a 64 KiB tmpfs over the temporary directory gives a target that fills up; without
    // the right to mount, the test skips.
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    testing::FakeEventRecorder recorder;
    // Every block is of type 0 and 8192 bytes. The first event's 4 blocks (32768 bytes) fit in 64
    // KiB, the second's 32 blocks (262144 bytes) cannot, and the third's 2 blocks must never be
    // tried.
    recorder.add_event("01000000000001", std::vector<uint8_t>(4, 0));
    recorder.add_event("01000000000002", std::vector<uint8_t>(32, 0));
    recorder.add_event("01000000000003", std::vector<uint8_t>(2, 0));
    std::string log;
    DownloadHooks hooks;
    hooks.log = [&log](std::string_view text) { log += text; };
    // A clock fixed at 0 keeps the logged times and speeds constant.
    hooks.seconds = [] { return 0.0; };
    // No combiner factory is passed, since the request asks for separate stream files.
    EventDownloader downloader(recorder, nullptr, hooks);
    DownloadRequest request{"*s", dir.string(), true, 3, [](uint32_t) { return true; }};
    std::atomic<bool> halt{false};
    DownloadSummary summary = downloader.run(request, false, halt);
    // The listing is taken before the detach, while it still shows the tmpfs and not the directory
    // beneath it.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir)) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    ::umount2(dir.c_str(), MNT_DETACH);

    // Only two results, because the third event never started.
    ASSERT_EQ(summary.events.size(), 2u) << log;
    EXPECT_EQ(summary.events[0].outcome, EventOutcome::downloaded);
    EXPECT_EQ(summary.events[1].outcome, EventOutcome::failed);
    // The failed event carries the errno of the full target.
    EXPECT_EQ(summary.events[1].error, ENOSPC);
    EXPECT_TRUE(summary.out_of_space);
    EXPECT_FALSE(summary.halted);
    EXPECT_FALSE(summary.all_done());
    EXPECT_EQ(left, (std::vector<std::string>{"01.m2v", "01.mp2"}));  // the first event's, and nothing else
    EXPECT_NE(log.find(": No space left on device; the incomplete download was removed"), std::string::npos)
        << log;
    // The third event's name never reaches the log.
    EXPECT_EQ(log.find("'01000000000003'"), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with("\r\n\r\nTerminated: the target directory is full.")) << log;
    // The final message counts the failed event and points to the log for its name.
    EXPECT_EQ(summary.final_message,
              "Download terminated: the target directory is full.\n\n1 event failed; the log names it.");
}

}  // namespace
}  // namespace tapelift::engine
