// tapelift-cli against a module made by dvrsim create, with a stream file created through the library's
// own exports: listing, downloading and deleting it.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "mediadrv/mediadrv.h"
#include "recfs/recfs.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace tapelift::testing {
namespace {

namespace fs = std::filesystem;

// Both tools run from the build's output folder that TAPELIFT_BIN_DIR names at compile time,
// always as separate processes, so each sees the module only through its files on disk.
const std::string kCli = std::string(TAPELIFT_BIN_DIR) + "/tapelift-cli";
const std::string kDvrsim = std::string(TAPELIFT_BIN_DIR) + "/dvrsim";

// Each test gets a fresh temporary folder with an empty 64M module and a volumes file listing only
// the system folder, so every listing starts empty.
class CliModule : public ::testing::Test {
  protected:
    // The volumes file exists before dvrsim create, which gets its path; the environment is set
    // afterwards so the in-process library calls in create_stream_file read the same volumes list
    // as the CLI.
    void SetUp() override {
        fs::create_directories(dir / "system");
        fs::create_directories(dir / "out");
        volumes = dir / "volumes";
        // Drive index 0 cannot be bound, so another volume comes first.
        std::ofstream(volumes) << (dir / "system").string() << "\tSYSTEM\t00000001\tfixed\n";
        ProgramResult made = run_program(
            kDvrsim, {"create", (dir / "module").string(), "--size", "64M", "--volumes", volumes.string()});
        ASSERT_EQ(made.exit_code, 0) << made.err;
        ::setenv("TAPELIFT_VOLUMES", volumes.c_str(), 1);
        ::setenv("TAPELIFT_RECFS_LOG", "off", 1);
    }

    // TAPELIFT_VOLUMES is passed explicitly into the child's environment, so each CLI run resolves
    // the same drives as the library calls in this process.
    ProgramResult cli(const std::vector<std::string>& arguments) {
        return run_program(kCli, arguments, {{"TAPELIFT_VOLUMES", volumes.string()}});
    }

    // Creates a stream file through the library, as the recorder's own software would.
    void create_stream_file(const std::string& name) {
        int32_t drive = -1;
        ASSERT_EQ(FindFirstDrive("QUORAX", &drive), 1);
        // The system volume is listed first and takes index 0, so the module has to be found as
        // drive 1.
        ASSERT_EQ(drive, 1);
        SimSetDrive(static_cast<uint8_t>(drive));
        ASSERT_EQ(InitSimulation(1), 0);
        uint32_t handle = 0;
        // ASSERT_* in this void helper only leave the helper; a failure here shows up again as
        // failed checks in the test body.
        ASSERT_EQ(MainCreateStreamFile(name.c_str(), 0, &handle), 0);
        ASSERT_EQ(MainCloseStreamFile(handle), 0);
        // Called after the close and before any CLI run, since the CLI is a separate process that
        // reads the module's files.
        RefreshFileSystem();
    }

    TempDir dir{"cli-module"};
    fs::path volumes;
};

TEST_F(CliModule, ListsDownloadsAndDeletesAStreamFile) {
    ProgramResult result = cli({"events", "--json"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(nlohmann::json::parse(result.out), nlohmann::json::array());

    create_stream_file("01091231235958");
    result = cli({"events", "--json"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    nlohmann::json events = nlohmann::json::parse(result.out);
    ASSERT_EQ(events.size(), 1u) << result.out;
    EXPECT_EQ(events[0]["name"], "01091231235958");
    // An empty stream file has no duration, no video standard and a start of 2000-01-01; the start
    // is not taken from the date in its name.
    EXPECT_EQ(events[0]["duration"], 0);
    EXPECT_EQ(events[0]["standard"], "");
    EXPECT_EQ(events[0]["start"], "2000-01-01T00:00:00");
    // Even with nothing written the file takes at least 8 KB on the module.
    EXPECT_GE(events[0]["size_kb"].get<int>(), 8);
    for (const char* key : {"video_rate", "audio_rate"}) {
        EXPECT_TRUE(events[0].contains(key));
    }

    result = cli({"events"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.out.find("01091231235958"), std::string::npos);

    // The name 01091231235958 becomes 091231_235958_01: the twelve digits after the first two give
    // date and time, and the first two move to the end.
    result = cli({"download", "--dir", (dir / "out").string(), "--separate", "01091231235958"});
    EXPECT_EQ(result.exit_code, 0) << result.err << result.out;
    EXPECT_TRUE(fs::exists(dir / "out" / "091231_235958_01.m2v"));
    EXPECT_TRUE(fs::exists(dir / "out" / "091231_235958_01.mp2"));
    EXPECT_NE(result.out.find("Downloading event '01091231235958'...transferred"), std::string::npos);
    EXPECT_TRUE(result.out.ends_with("\nFinished\n")) << result.out;

    // Piped and without a choice the existing files stop the download before it starts.
    result = cli({"download", "--dir", (dir / "out").string(), "--separate", "--all"});
    // Exit code 2 means the download was refused before it started, because the files exist and a
    // pipe cannot answer the overwrite question.
    EXPECT_EQ(result.exit_code, 2);
    result = cli({"download", "--dir", (dir / "out").string(), "--separate", "--all", "--skip-existing"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.out.find("Skipping 091231_235958_01. Event exists. Overwrite disabled."),
              std::string::npos);

    result = cli({"download", "--dir", (dir / "out").string(), "nosuchevent"});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_NE(result.err.find("nosuchevent"), std::string::npos);

    // Deleting needs a confirmation that a pipe cannot give.
    result = cli({"delete", "01091231235958"});
    EXPECT_EQ(result.exit_code, 2);
    result = cli({"delete", "--yes", "01091231235958"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The expected text is exact, including the space between "done" and the newline.
    EXPECT_EQ(result.out, "Total Video Events: 1\nDeleting event '01091231235958'... done \nFinished\n");
    result = cli({"events", "--json"});
    EXPECT_EQ(nlohmann::json::parse(result.out), nlohmann::json::array());
}

TEST_F(CliModule, AModuleThatDoesNotMountIsToldInWords) {
    // Both copies of the partition check fail: the table at the start of STREAM.000 is wiped.
    {
        // in|out opens the existing file without truncating it, and fails if STREAM.000 is
        // missing, which the assert catches.
        std::fstream table(dir / "module" / "STREAM.000", std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(table);
        // 16 sectors of 512 bytes, 8192 bytes in all, are overwritten from offset 0.
        const std::string zeros(16 * 512, '\0');
        table.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"events"}, std::vector<std::string>{"files"}}) {
        ProgramResult result = cli(command);
        EXPECT_EQ(result.exit_code, 2) << command[0];
        EXPECT_EQ(result.err,
                  "The module on drive 1 could not be mounted: none of its partitions could be loaded (its "
                  "partition table or file tables are unreadable, damaged or of another version).\n")
            << command[0];
        // The message must be the prose sentence alone, with no raw result code added.
        EXPECT_EQ(result.err.find("(result"), std::string::npos);
        EXPECT_TRUE(result.out.empty()) << result.out;
    }
}

}  // namespace
}  // namespace tapelift::testing
