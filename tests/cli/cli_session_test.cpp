// tapelift-cli and the module it works on: commands leave the module mounted, `eject` takes it off, and a
// module another program has is refused with one sentence naming that program.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tapelift/engine/library_calls.h"
#include "tapelift/engine/module_session.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace tapelift::testing {
namespace {

namespace fs = std::filesystem;

// The same programs and event name as the real-volume test, here on a module that lives in a plain
// directory.
const std::string kCli = std::string(TAPELIFT_BIN_DIR) + "/tapelift-cli";
const std::string kDvrsim = std::string(TAPELIFT_BIN_DIR) + "/dvrsim";
const std::string kEvent = "01091231235958";

// Each test gets a dvrsim module in a plain directory, found through a volume table file that also
// lists the system directory; the variables set in SetUp are inherited by every program the test
// starts.
class CliSession : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir / "system");
        fs::create_directories(dir / "locks");
        volumes = dir / "volumes";
        // One tab-separated line describing the system directory as a fixed volume labelled
        // SYSTEM.
        std::ofstream(volumes) << (dir / "system").string() << "\tSYSTEM\t00000001\tfixed\n";
        // With --volumes, dvrsim create adds the module to the same table, which is why `drives`
        // later lists it as drive 1.
        ProgramResult made = run_program(
            kDvrsim, {"create", (dir / "module").string(), "--size", "64M", "--volumes", volumes.string()});
        ASSERT_EQ(made.exit_code, 0) << made.err;
        // The trailing slash matches how the CLI prints a volume root.
        module_root = (dir / "module").string() + "/";
        ::setenv("TAPELIFT_VOLUMES", volumes.c_str(), 1);
        ::setenv("TAPELIFT_RECFS_LOG", "off", 1);
        // The programs started here share this lock directory with the test.
        ::setenv("XDG_RUNTIME_DIR", (dir / "locks").c_str(), 1);
    }
    // Only XDG_RUNTIME_DIR is removed; the other two variables are simply set again by the next
    // SetUp.
    void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }

    ProgramResult cli(const std::vector<std::string>& arguments) { return run_program(kCli, arguments); }

    // Puts an event on the module through the engine library in this process rather than the CLI:
    // finds the first QUORAX drive, selects it, creates and closes a stream file with the given
    // name, then refreshes so later readers see it.
    void create_stream_file(const std::string& name) {
        const engine::LibraryCalls& calls = engine::linked_library_calls();
        int32_t drive = -1;
        ASSERT_EQ(calls.FindFirstDrive("QUORAX", &drive), 1);
        calls.SimSetDrive(static_cast<uint8_t>(drive));
        ASSERT_EQ(calls.InitSimulation(1), 0);
        uint32_t handle = 0;
        ASSERT_EQ(MainCreateStreamFile(name.c_str(), 0, &handle), 0);
        ASSERT_EQ(calls.MainCloseStreamFile(handle), 0);
        calls.RefreshFileSystem();
    }

    TempDir dir{"cli-session"};
    fs::path volumes;
    std::string module_root;
};

TEST_F(CliSession, CommandsLeaveTheModuleMountedAndEjectTakesItOff) {
    ProgramResult result = cli({"drives"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "1\t" + module_root + "\tQUORAX\n");

    // Two runs show that a command still finds the module after an earlier one has exited.
    for (int run = 0; run < 2; ++run) {
        result = cli({"events", "--json"});
        ASSERT_EQ(result.exit_code, 0) << result.err;
        // A table volume records an eject in its root; a command that was not asked to eject leaves none.
        EXPECT_FALSE(fs::exists(module_root + ".ejected")) << "after events run " << run;
    }

    result = cli({"eject"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "The module on drive 1 (" + module_root + ") was ejected.\n");
    // Comparing with exactly one line shows the marker was written a single time.
    EXPECT_EQ(read_file(module_root + ".ejected"), "ejected\n");  // once: the exit did not eject again
    // Eject touches only the module's volume, never the SYSTEM one.
    EXPECT_FALSE(fs::exists(dir / "system" / ".ejected"));
}

TEST_F(CliSession, AModuleAnotherProgramHasIsRefused) {
    {
        // This session stands in for the desktop program holding drive 1 under the name Tapelift,
        // from here until the closing brace.
        engine::ModuleSession desktop(engine::linked_library_calls(), "Tapelift");
        ASSERT_TRUE(desktop.bind_and_mount(1));
        // The refusal names the holder's program name and the pid of this test process.
        const std::string sentence = "The module on drive 1 is in use by Tapelift (process " +
                                     std::to_string(::getpid()) + "); close it there first.\n";
        for (std::vector<std::string> command : {std::vector<std::string>{"events"},
                                                 {"delete", "--yes", "--all"},
                                                 {"files"},
                                                 {"eject"},
                                                 {"format", "--yes"}}) {
            ProgramResult result = cli(command);
            // Reading, deleting, listing files, ejecting and formatting are all refused the same
            // way, with exit status 2 and that one sentence on stderr.
            EXPECT_EQ(result.exit_code, 2) << command[0];
            EXPECT_EQ(result.err, sentence) << command[0];
        }
        // The refused eject left no marker behind.
        EXPECT_FALSE(fs::exists(module_root + ".ejected"));
        // Listing the drives takes nothing.
        EXPECT_EQ(cli({"drives"}).exit_code, 0);
    }
    // The desktop program's session has ended.
    ProgramResult result = cli({"events"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
}

// A tapelift-cli that waits for its delete question on a terminal, holding the module meanwhile.
class WaitingCli {
  public:
    // Standard input and error are the pseudo-terminal's slave side, so the CLI sees a terminal
    // and asks its question there, while its standard output goes to /dev/null. The child closes
    // the master side. If the terminal cannot be set up, pid_ stays -1.
    explicit WaitingCli(const std::vector<std::string>& arguments) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            return;
        }
        std::string slave = ::ptsname(master_);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, slave.c_str(), O_RDWR, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, slave.c_str(), O_RDWR, 0);
        posix_spawn_file_actions_addclose(&actions, master_);
        std::vector<std::string> text = {kCli};
        text.insert(text.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : text) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        // The child inherits the test's environment unchanged, including TAPELIFT_VOLUMES and
        // XDG_RUNTIME_DIR.
        if (::posix_spawn(&pid_, kCli.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    // A child that was never answered is killed and reaped here, so it does not outlive the test.
    ~WaitingCli() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) {
            ::close(master_);
        }
    }

    pid_t pid() const { return pid_; }

    // True once the terminal shows `text` (within 60 seconds).
    bool wait_for(const std::string& text) {
        std::string seen;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd fd{master_, POLLIN, 0};
            if (::poll(&fd, 1, 200) == 1) {
                char buffer[256];
                ssize_t got = ::read(master_, buffer, sizeof buffer);
                if (got <= 0) {
                    return false;
                }
                seen.append(buffer, static_cast<size_t>(got));
            }
        }
        return seen.find(text) != std::string::npos;
    }

    // Answers the question and returns the exit status.
    int answer(const std::string& line) {
        std::string text = line + "\n";
        (void)!::write(master_, text.data(), text.size());
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    int master_ = -1;
    pid_t pid_ = -1;
};

TEST_F(CliSession, ASecondCliIsRefusedWhileTheFirstHasTheModule) {
    // The event must exist before the first CLI is asked to delete it.
    create_stream_file(kEvent);
    WaitingCli first({"delete", kEvent});
    ASSERT_GT(first.pid(), 0);
    // Once the prompt is on the terminal, the first CLI is holding the module while it waits.
    ASSERT_TRUE(first.wait_for("[y/N]"));

    // The second CLI is refused before any question, so --yes makes no difference here.
    ProgramResult second = cli({"delete", "--yes", kEvent});
    EXPECT_EQ(second.exit_code, 2);
    EXPECT_EQ(second.err, "The module on drive 1 is in use by tapelift-cli (process " +
                              std::to_string(first.pid()) + "); close it there first.\n");

    // After the first CLI exits, its hold is gone and the same delete goes through.
    EXPECT_EQ(first.answer("n"), 2);  // "Nothing was deleted."
    ProgramResult result = cli({"delete", "--yes", kEvent});
    EXPECT_EQ(result.exit_code, 0) << result.err;
}

}  // namespace
}  // namespace tapelift::testing
