// tapelift-cli on a real volume: an ext4 image labelled QUORAX, loop-mounted, made a module by dvrsim and
// found through the system's mount table. Commands run one after another all find the module; only
// `eject` unmounts it.

#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace tapelift::testing {
namespace {

namespace fs = std::filesystem;

// Both programs come from the build directory compiled into the test; kEvent is the event name
// that the recording started at 2009-12-31 23:59:58 is expected to get.
const std::string kCli = std::string(TAPELIFT_BIN_DIR) + "/tapelift-cli";
const std::string kDvrsim = std::string(TAPELIFT_BIN_DIR) + "/dvrsim";
const std::string kEvent = "01091231235958";

// The command's standard output, or nullopt when it fails.
std::optional<std::string> output_of(const std::string& command) {
    // Goes through /bin/sh -c so the command can use quoting and shell syntax; any nonzero exit,
    // including a command the shell cannot find, gives nullopt.
    const ProgramResult result = run_program("/bin/sh", {"-c", command});
    if (result.exit_code != 0) {
        return std::nullopt;
    }
    std::string text = result.out;
    // Strips every trailing newline, so "/dev/loop3\n" printed by losetup becomes "/dev/loop3".
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// True when any mountinfo line contains the directory with a space on each side, as its mount
// point field appears; the spaces keep /x/mnt from matching /x/mnt2. The path must already be
// canonical, since mountinfo lists resolved paths.
bool mounted_at(const fs::path& directory) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    const std::string wanted = " " + directory.string() + " ";
    while (std::getline(in, line)) {
        if (line.find(wanted) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Each test gets a fresh 256M ext4 image attached to a loop device, mounted at dir/mnt and holding
// a dvrsim module with one 3-second recording; TearDown undoes whichever of the mount and the
// attachment were made.
class CliRealVolume : public ::testing::Test {
  protected:
    void SetUp() override {
        // Missing root, loop devices, tools, a free loop device or ext4 support skip the test
        // rather than fail it, so it runs only where a real mount is possible.
        if (::geteuid() != 0) {
            GTEST_SKIP() << "loop-mounting an image needs root";
        }
        if (!fs::exists("/dev/loop-control")) {
            GTEST_SKIP() << "this machine has no loop devices";
        }
        for (const char* tool : {"mkfs.ext4", "losetup", "mount", "umount", "ffmpeg"}) {
            // `command -v` exits nonzero when the shell cannot find the name.
            if (std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) != 0) {
                GTEST_SKIP() << tool << " is not installed";
            }
        }
        fs::create_directories(dir / "mnt");
        fs::create_directories(dir / "out");
        fs::create_directories(dir / "locks");
        // canonical resolves symlinks in the temporary path, so the string matches both the
        // mountinfo entry and the root the CLI prints.
        mount_point = fs::canonical(dir / "mnt");
        // The system's mounts, not a volume table, name the volumes here.
        ::unsetenv("TAPELIFT_VOLUMES");
        ::setenv("TAPELIFT_RECFS_LOG", "off", 1);
        ::setenv("XDG_RUNTIME_DIR", (dir / "locks").c_str(), 1);

        // Once mkfs.ext4 is known to exist, a failure to make the image fails the test instead of
        // skipping it.
        const std::string image = (dir / "module.img").string();
        ASSERT_EQ(std::system(("truncate -s 256M '" + image + "' && mkfs.ext4 -q -F -L QUORAX '" + image +
                               "' >/dev/null 2>&1")
                                  .c_str()),
                  0);
        // --find --show attaches the image to the first free loop device and prints its name, kept
        // so TearDown can detach it.
        std::optional<std::string> device = output_of("losetup --find --show '" + image + "'");
        if (!device || device->empty()) {
            GTEST_SKIP() << "no free loop device could be attached";
        }
        loop_device = *device;
        if (std::system(
                ("mount -t ext4 '" + loop_device + "' '" + mount_point.string() + "' 2>/dev/null").c_str()) !=
            0) {
            GTEST_SKIP() << "ext4 cannot be mounted here";
        }

        fs::path clip = dir / "clip.mpg";
        // Makes a 3-second 720x576 MPEG-2 clip with a 440 Hz tone in a VOB container for dvrsim to
        // record.
        ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i "
                               "sine=frequency=440 -t 3 -c:v mpeg2video -b:v 4M -maxrate 4M -bufsize 1835k "
                               "-c:a mp2 -b:a 192k -f vob '" +
                               clip.string() + "'")
                                  .c_str()),
                  0);
        // The 128M module fits inside the 256M image; record then adds one event starting at the
        // given time.
        ProgramResult made = run_program(kDvrsim, {"create", mount_point.string(), "--size", "128M"});
        ASSERT_EQ(made.exit_code, 0) << made.err;
        ProgramResult recorded = run_program(
            kDvrsim, {"record", mount_point.string(), clip.string(), "--start", "2009-12-31 23:59:58"});
        ASSERT_EQ(recorded.exit_code, 0) << recorded.err;
        // Confirms that setup itself left the volume mounted, so later mounted_at checks reflect
        // only what the CLI did.
        ASSERT_TRUE(mounted_at(mount_point)) << "dvrsim took the module off the PC";
    }

    void TearDown() override {
        // A busy mount falls back to a lazy unmount; nothing is done when the test's eject has
        // already unmounted.
        if (!mount_point.empty() && mounted_at(mount_point)) {
            std::system(("umount '" + mount_point.string() + "' 2>/dev/null || umount -l '" +
                         mount_point.string() + "' 2>/dev/null")
                            .c_str());
        }
        // Detaching comes after unmounting, since a mounted loop device would stay in use.
        if (!loop_device.empty()) {
            std::system(("losetup -d '" + loop_device + "' 2>/dev/null").c_str());
        }
        ::unsetenv("XDG_RUNTIME_DIR");
    }

    // Constructed before SetUp runs, so the directory exists for every step there.
    TempDir dir{"cli-real-volume"};
    fs::path mount_point;
    std::string loop_device;
};

TEST_F(CliRealVolume, EveryCommandFindsTheModuleUntilItIsEjected) {
    // The trailing slash matches how the CLI prints a volume root.
    const std::string root = mount_point.string() + "/";
    ProgramResult result = run_program(kCli, {"drives"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // One line of ours among whatever else the machine has; its drive id is its place in the mount table.
    size_t at = result.out.find("\t" + root + "\tQUORAX\n");
    ASSERT_NE(at, std::string::npos) << result.out;
    // Searching back from the match to the previous newline finds the start of our line, or
    // position 0 when it is the first line; e.g. in "...\n2\t/tmp/x/mnt/\tQUORAX\n" the drive id
    // is "2".
    size_t line_start = result.out.rfind('\n', at);
    const std::string drive = result.out.substr(line_start == std::string::npos ? 0 : line_start + 1,
                                                at - (line_start == std::string::npos ? 0 : line_start + 1));
    ASSERT_FALSE(drive.empty());
    EXPECT_NE(drive, "0");

    // Every later command is handed the id from `drives`, so the id must stay the same across
    // separate CLI processes.
    result = run_program(kCli, {"--drive", drive, "events", "--json"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    nlohmann::json events = nlohmann::json::parse(result.out);
    ASSERT_EQ(events.size(), 1u) << result.out;
    EXPECT_EQ(events[0]["name"], kEvent);
    EXPECT_TRUE(mounted_at(mount_point)) << "events took the module off the PC";

    result = run_program(
        kCli, {"--drive", drive, "download", "--dir", (dir / "out").string(), "--separate", "--all"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // --separate writes the video and audio of the event to .m2v and .mp2 files; 3 seconds at 4M
    // put the video well past 100000 bytes.
    EXPECT_GT(fs::file_size(dir / "out" / "091231_235958_01.m2v"), 100000u);
    EXPECT_GT(fs::file_size(dir / "out" / "091231_235958_01.mp2"), 0u);
    EXPECT_TRUE(mounted_at(mount_point));

    // Passing --drive to `drives` still lists the module, showing the download left it mounted and
    // findable.
    result = run_program(kCli, {"--drive", drive, "drives"});
    EXPECT_NE(result.out.find("\t" + root + "\tQUORAX\n"), std::string::npos);

    // After eject the volume is unmounted and its root no longer appears anywhere in the listing.
    result = run_program(kCli, {"--drive", drive, "eject"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "The module on drive " + drive + " (" + root + ") was ejected.\n");
    EXPECT_FALSE(mounted_at(mount_point));
    result = run_program(kCli, {"drives"});
    EXPECT_EQ(result.out.find(root), std::string::npos) << result.out;
}

}  // namespace
}  // namespace tapelift::testing
