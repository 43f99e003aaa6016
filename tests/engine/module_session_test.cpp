// The module session over a scripted library: the candidate walk, binding and mounting, eject, and the
// module lock between sessions and processes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tapelift/engine/library_calls.h"
#include "tapelift/engine/module_session.h"
#include "tests/support/temp_dir.h"

namespace tapelift::engine {
namespace {

namespace fs = std::filesystem;
using tapelift::testing::TempDir;

// What the scripted library answers and what it was asked.
struct ScriptedLibrary {
    std::vector<int32_t> drives;
    size_t cursor = 0;
    std::string marker;
    int32_t init_result = 0;
    std::vector<std::string> log;
};

ScriptedLibrary* library = nullptr;

int32_t find_next(int32_t* drive) {
    if (library->cursor >= library->drives.size()) {
        return 0;
    }
    *drive = library->drives[library->cursor++];
    return 1;
}
int32_t find_first(const char* marker, int32_t* drive) {
    library->marker = marker;
    library->cursor = 0;
    return find_next(drive);
}
int32_t set_drive(uint8_t drive) {
    library->log.push_back("set " + std::to_string(drive));
    return 0;
}
int32_t init(int32_t flag) {
    library->log.push_back("init " + std::to_string(flag));
    return library->init_result;
}
int32_t refresh() {
    library->log.push_back("refresh");
    return 0;
}
int32_t stop() {
    library->log.push_back("stop");
    return 0;
}
int32_t device_desc(uint8_t drive, uint8_t* record) {
    std::memset(record, 0, 128);
    library->log.push_back("desc " + std::to_string(drive));
    return 1;
}

LibraryCalls scripted_calls() {
    LibraryCalls calls;
    calls.FindFirstDrive = &find_first;
    calls.FindNextDrive = &find_next;
    calls.SimSetDrive = &set_drive;
    calls.InitSimulation = &init;
    calls.RefreshFileSystem = &refresh;
    calls.StopSimulation = &stop;
    calls.GetDeviceDesc = &device_desc;
    return calls;
}

// Volumes 0 to 3 are directories; volume 4 is a second path to volume 1's directory.
class ModuleSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        library = &script;
        fs::create_directories(dir / "locks");
        std::ofstream table(dir / "volumes");
        for (int i = 0; i < 4; ++i) {
            fs::create_directories(dir / ("v" + std::to_string(i)));
            table << root(i) << "\t" << (i == 0 ? "SYSTEM" : "QUORAX") << "\t9999000" << i << "\tremovable\n";
        }
        fs::create_directory_symlink(dir / "v1", dir / "v1-again");
        table << (dir / "v1-again").string() << "/\tQUORAX\t99990004\tremovable\n";
        table.close();
        ::setenv("TAPELIFT_VOLUMES", (dir / "volumes").c_str(), 1);
        // Lock files of these tests stay in the test's own directory.
        ::setenv("XDG_RUNTIME_DIR", (dir / "locks").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TAPELIFT_VOLUMES");
        ::unsetenv("XDG_RUNTIME_DIR");
        library = nullptr;
    }

    std::string root(int volume) const { return (dir / ("v" + std::to_string(volume))).string() + "/"; }

    ScriptedLibrary script;
    LibraryCalls calls = scripted_calls();
    TempDir dir{"module-session"};
};

TEST_F(ModuleSessionTest, CandidatesComeInTheDriversOrderWithTheirVolumes) {
    script.drives = {3, 1, 9};
    ModuleSession session(calls, "test");
    session.set_marker("OTHER");
    std::string error;
    std::vector<DriveCandidate> candidates = session.find_candidates(&error);
    EXPECT_EQ(script.marker, "OTHER");
    EXPECT_TRUE(error.empty());
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0].drive_id, 3);
    EXPECT_EQ(candidates[0].root, root(3));
    EXPECT_EQ(candidates[0].label, "QUORAX");
    EXPECT_EQ(candidates[1].root, root(1));
    // A drive the volume list does not name keeps its place, without root or label.
    EXPECT_EQ(candidates[2].drive_id, 9);
    EXPECT_TRUE(candidates[2].root.empty());

    // An unreadable volume list is reported; the driver's walk is still listed.
    ::setenv("TAPELIFT_VOLUMES", (dir / "missing").c_str(), 1);
    candidates = session.find_candidates(&error);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(candidates.size(), 3u);

    // Reload refreshes once per candidate.
    session.reload();
    EXPECT_EQ(script.log, (std::vector<std::string>{"refresh", "refresh", "refresh"}));
}

TEST_F(ModuleSessionTest, BindAndMountOutcomes) {
    ModuleSession session(calls, "test");
    MountResult result = session.bind_and_mount(0);
    EXPECT_EQ(result.outcome, MountOutcome::no_drive);
    EXPECT_FALSE(result);
    EXPECT_NE(result.sentence(0).find("drive 0"), std::string::npos);
    EXPECT_EQ(result.result(0).error().code, 0);  // refused before the library was asked
    EXPECT_TRUE(script.log.empty());              // drive 0 never reaches the library

    script.init_result = 5;
    result = session.bind_and_mount(2);
    EXPECT_EQ(result.outcome, MountOutcome::mount_failed);
    EXPECT_EQ(result.status, 5);
    // A code the library never returns still says what failed; the code stays with the failure.
    EXPECT_EQ(result.sentence(2), "The module on drive 2 could not be mounted (an unknown error, code 5).");
    EXPECT_EQ(result.result(2).error().code, 5);
    // What a damaged module makes the mount return is told in words.
    script.init_result = -1;
    result = session.bind_and_mount(2);
    EXPECT_EQ(result.outcome, MountOutcome::mount_failed);
    EXPECT_EQ(result.result(2).error().code, -1);
    EXPECT_EQ(result.sentence(2),
              "The module on drive 2 could not be mounted: none of its partitions could be loaded (its "
              "partition table or file tables are unreadable, damaged or of another version).");
    // A module that does not mount stays this program's: a format may follow.
    EXPECT_TRUE(session.is_bound());
    EXPECT_FALSE(session.is_mounted());
    EXPECT_TRUE(ModuleSession::holder_of(root(2)));

    script.init_result = 0;
    script.log.clear();
    result = session.bind_and_mount(2);
    EXPECT_EQ(result.outcome, MountOutcome::mounted);
    EXPECT_TRUE(result);
    EXPECT_TRUE(result.sentence(2).empty());
    EXPECT_EQ(script.log, (std::vector<std::string>{"set 2", "init 1"}));
    EXPECT_TRUE(session.is_mounted());
    EXPECT_EQ(session.bound_drive(), 2);
    EXPECT_EQ(session.bound_root(), root(2));

    // Bind alone does not mount.
    script.log.clear();
    EXPECT_EQ(session.bind(3).outcome, MountOutcome::bound);
    EXPECT_EQ(script.log, (std::vector<std::string>{"set 3"}));
    EXPECT_FALSE(session.is_mounted());
}

TEST_F(ModuleSessionTest, ASecondProgramIsRefusedAndToldWhoHasTheModule) {
    ModuleSession desktop(calls, "Tapelift");
    ASSERT_TRUE(desktop.bind_and_mount(1));
    script.log.clear();

    ModuleSession cli(calls, "tapelift-cli");
    MountResult result = cli.bind_and_mount(1);
    EXPECT_EQ(result.outcome, MountOutcome::locked);
    EXPECT_EQ(result.holder.pid, ::getpid());
    EXPECT_EQ(result.holder.program, "Tapelift");
    EXPECT_EQ(result.sentence(1), "The module on drive 1 is in use by Tapelift (process " +
                                      std::to_string(::getpid()) + "); close it there first.");
    EXPECT_TRUE(script.log.empty());  // refused before the library is touched
    EXPECT_FALSE(cli.is_bound());
    // The same module under another path is the same module.
    EXPECT_EQ(cli.bind_and_mount(4).outcome, MountOutcome::locked);
    EXPECT_EQ(cli.bind(1).outcome, MountOutcome::locked);

    std::optional<ModuleHolder> holder = ModuleSession::holder_of(root(1));
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->program, "Tapelift");
    EXPECT_FALSE(ModuleSession::holder_of(root(2)));

    // Other modules stay free; the holder's end frees its module.
    EXPECT_TRUE(cli.bind_and_mount(2));
    desktop.release();
    EXPECT_FALSE(ModuleSession::holder_of(root(1)));
    EXPECT_TRUE(cli.bind_and_mount(1));
}

TEST_F(ModuleSessionTest, TheLockDiesWithItsHolder) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ModuleSession holder(calls, "holder-child");
        char byte = holder.bind_and_mount(1) ? 1 : 0;
        (void)!::write(ready[1], &byte, 1);
        for (;;) {
            ::pause();  // holds the module until killed
        }
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 1);

    ModuleSession session(calls, "test");
    MountResult result = session.bind_and_mount(1);
    EXPECT_EQ(result.outcome, MountOutcome::locked);
    EXPECT_EQ(result.holder.pid, child);
    EXPECT_EQ(result.holder.program, "holder-child");

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(ModuleSession::holder_of(root(1)));
    EXPECT_EQ(session.bind_and_mount(1).outcome, MountOutcome::mounted);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(ModuleSessionTest, RemountKeepsTheLockAndBindingAnotherModuleMovesIt) {
    ModuleSession first(calls, "first");
    ModuleSession second(calls, "second");
    EXPECT_EQ(first.remount().outcome, MountOutcome::no_drive);  // nothing bound yet
    ASSERT_TRUE(first.bind_and_mount(1));

    script.log.clear();
    EXPECT_EQ(first.remount().outcome, MountOutcome::mounted);
    EXPECT_EQ(script.log, (std::vector<std::string>{"set 1", "init 1"}));
    EXPECT_EQ(second.bind(1).outcome, MountOutcome::locked);
    // Mounting the same module again, under either path, keeps it.
    EXPECT_TRUE(first.bind_and_mount(1));
    EXPECT_TRUE(first.bind_and_mount(4));
    EXPECT_EQ(second.bind(1).outcome, MountOutcome::locked);

    ASSERT_TRUE(first.bind_and_mount(2));
    EXPECT_EQ(second.bind(2).outcome, MountOutcome::locked);
    EXPECT_TRUE(second.bind_and_mount(1));  // first let go of it

    // A refused bind changes nothing: first keeps module 2.
    EXPECT_EQ(first.bind_and_mount(1).outcome, MountOutcome::locked);
    EXPECT_EQ(first.bound_drive(), 2);
    EXPECT_EQ(ModuleSession::holder_of(root(2))->program, "first");
}

TEST_F(ModuleSessionTest, EjectStopsTheBoundDriveAndNeverDriveZero) {
    ModuleSession session(calls, "test");
    EXPECT_FALSE(session.eject().has_value());  // nothing bound
    EXPECT_TRUE(script.log.empty());

    ASSERT_TRUE(session.bind_and_mount(3));
    script.log.clear();
    EXPECT_TRUE(session.eject());  // a volume-table entry counts as ejected once stopped
    EXPECT_EQ(script.log, (std::vector<std::string>{"desc 3", "set 3", "stop"}));
    EXPECT_FALSE(session.is_bound());
    EXPECT_FALSE(ModuleSession::holder_of(root(3)));

    // Eject all: every candidate but drive 0 and the module another program has.
    ModuleSession other(calls, "other");
    ASSERT_TRUE(other.bind(2));
    ASSERT_TRUE(session.bind_and_mount(1));
    script.drives = {0, 1, 2, 3};
    script.log.clear();
    EXPECT_EQ(session.eject_all(), 2);
    EXPECT_EQ(script.log, (std::vector<std::string>{"desc 1", "set 1", "stop", "desc 3", "set 3", "stop"}));
    EXPECT_FALSE(session.is_bound());
    EXPECT_EQ(ModuleSession::holder_of(root(2))->program, "other");
}

TEST(LinkedLibraryCalls, EveryMemberIsBound) {
    // LibraryCalls holds nothing but function pointers; a member left out would be null.
    const LibraryCalls& calls = linked_library_calls();
    using Pointer = void (*)();
    static_assert(sizeof(LibraryCalls) % sizeof(Pointer) == 0);
    const size_t count = sizeof(LibraryCalls) / sizeof(Pointer);
    for (size_t i = 0; i < count; ++i) {
        Pointer member = nullptr;
        std::memcpy(&member, reinterpret_cast<const char*>(&calls) + i * sizeof(Pointer), sizeof member);
        EXPECT_NE(member, nullptr) << "member " << i;
    }
    EXPECT_EQ(calls.FindFirstDrive, &::FindFirstDrive);
    EXPECT_EQ(calls.SetupDiskEx, &::SetupDiskEx);
}

}  // namespace
}  // namespace tapelift::engine
