// tapelift-cli's recorder commands against `dvrsim serve` over FUSE: the recorder's state after each
// command is read from the status file the simulator keeps in the served volume. Skipped where FUSE
// cannot mount.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "tests/support/serve_process.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace tapelift::testing {
namespace {

namespace fs = std::filesystem;
using tapelift::testing::TempDir;

const std::string kCli = std::string(TAPELIFT_BIN_DIR) + "/tapelift-cli";

// Checks that err is a single sentence on one line: its only newline is the last character and the
// character before it is a period. ASSERT_FALSE returns from this helper only, so an empty err
// never reaches the index at size minus two, and the calling test goes on.
void expect_one_sentence(const std::string& err) {
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_EQ(err[err.size() - 2], '.') << err;
}

// Each test gets a fresh 64M module made by dvrsim create, served over FUSE at mount_, and a
// separate client volume table for tapelift-cli. The recorder's state is read back through
// status() after the commands run.
class CliRecorder : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        // GTEST_SKIP inside SetUp ends the setup and keeps the test body from running.
        if (!fuse_available(why)) {
            GTEST_SKIP() << "These tests need FUSE: " << why;
        }
        module_ = scratch_.sub("module");
        mount_ = scratch_.sub("mnt");
        table_ = scratch_.string() + "/volumes";
        std::string output;
        // table_ is the volume table given to dvrsim, both here and when starting the server; the
        // CLI never reads it and uses client_table_ instead.
        ASSERT_EQ(run_dvrsim({"create", module_, "--size", "64M", "--volumes", table_}, output), 0) << output;
        std::vector<std::string> args = {module_, "--mount", mount_, "--volumes", table_};
        // no_disk_ has to be set before this point, which is why the subclass sets it before
        // calling this SetUp.
        if (no_disk_) {
            args.push_back("--no-disk");
        }
        // A start failure whose reason mentions "cannot mount" is treated as an environment
        // without FUSE and skipped; any other reason fails the test.
        if (!server_.start(args, mount_, why)) {
            if (why.find("cannot mount") != std::string::npos) {
                GTEST_SKIP() << "FUSE mount refused here: " << why;
            }
            FAIL() << why;
        }
        // The client sees an unrelated volume first (the file system cannot bind drive index 0) and the
        // served mount second, so the mount is the first candidate.
        const std::string other = scratch_.sub("other");
        client_table_ = scratch_.string() + "/client-volumes";
        std::ofstream out(client_table_);
        out << other << "/\tOTHER\t12345678\tfixed\n";
        out << mount_ << "/\tQUORAX\t9999ABCD\tremovable\n";
    }

    // Every CLI call gets only client_table_ through TAPELIFT_VOLUMES, so the CLI reaches the
    // recorder solely through the served mount.
    ProgramResult cli(const std::vector<std::string>& arguments) {
        return run_program(kCli, arguments, {{"TAPELIFT_VOLUMES", client_table_}});
    }

    // The status file is parsed again on each call, so a value read after a command reflects that
    // command; nothing is cached between calls.
    nlohmann::json status() { return nlohmann::json::parse(read_file(mount_ + "/.recorder-status.json")); }

    TempDir scratch_;
    std::string module_, mount_, table_, client_table_;
    ServeProcess server_;
    bool no_disk_ = false;
};

// A recorder that reports no disk parameters.
class CliRecorderWithoutDisk : public CliRecorder {
  protected:
    void SetUp() override {
        // Set before the base SetUp because that is where the server arguments are built and
        // --no-disk is added.
        no_disk_ = true;
        CliRecorder::SetUp();
    }
};

// Local time of "YYYY-MM-DD HH:MM:SS" as seconds since the epoch.
std::time_t local_seconds(const std::string& text) {
    // A string that does not parse gives 0, which puts set_to decades in the past and fails the
    // five-second check instead of crashing.
    std::tm t{};
    if (::strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &t) == nullptr) {
        return 0;
    }
    // tm_isdst of -1 lets mktime work out daylight saving itself, so a recorder clock set in local
    // time converts correctly in either season.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

TEST_F(CliRecorder, TimeSyncSetsTheRecorderClockToNow) {
    ProgramResult result = cli({"time", "sync"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    nlohmann::json clock = status()["clock"];
    ASSERT_TRUE(clock["set"].get<bool>()) << clock.dump();
    std::time_t set_to = local_seconds(clock["set_to"].get<std::string>());
    // The recorder clock may differ from the host clock by at most five seconds in either
    // direction, which leaves room for the time taken by the sync and the status read.
    EXPECT_LE(std::abs(static_cast<long>(std::time(nullptr) - set_to)), 5L) << clock.dump();
}

TEST_F(CliRecorder, MpegSetThenGetRoundTripsAndKeepsWhatWasNotNamed) {
    ProgramResult set =
        cli({"mpeg", "set", "--bit-rate", "100", "--cbr", "--aspect", "9/16", "--audio-bit-rate", "192",
             "--audio-mode", "Joint Stereo", "--gop", "IP", "--n-factor", "12", "--resolution", "1/2D1"});
    ASSERT_EQ(set.exit_code, 0) << set.err;
    // The status file keeps the recorder's stored codes, not the text given on the command line,
    // so audio bit rate 192 appears as 9 and aspect 9/16 as 1. --cbr appears as vbr_off 1.
    EXPECT_EQ(status()["mpeg"][0], nlohmann::json({{"bit_rate", 100},
                                                   {"resolution", 0},
                                                   {"audio_bit_rate", 9},
                                                   {"vbr_off", 1},
                                                   {"aspect", 1},
                                                   {"audio_mode", 2},
                                                   {"gop_structure", 1},
                                                   {"n_factor", 12},
                                                   {"reserved", 0}}));

    // The second set names only n-factor and VBR. The get that follows must still report every
    // other value from the first set. It reports resolution as "1/2 D1", with a space, although it
    // was set as "1/2D1".
    ASSERT_EQ(cli({"mpeg", "set", "--n-factor", "3", "--vbr"}).exit_code, 0);
    ProgramResult get = cli({"mpeg", "get", "--json"});
    ASSERT_EQ(get.exit_code, 0) << get.err;
    nlohmann::json values = nlohmann::json::parse(get.out);
    EXPECT_EQ(values["version"], 1);
    EXPECT_EQ(values["bit_rate"], 100);
    EXPECT_EQ(values["resolution"], "1/2 D1");
    EXPECT_EQ(values["aspect"], "9/16");
    EXPECT_EQ(values["audio_bit_rate"], "192");
    EXPECT_EQ(values["audio_mode"], "Joint Stereo");
    EXPECT_EQ(values["gop_structure"], "IP");
    EXPECT_EQ(values["n_factor"], 3);
    EXPECT_EQ(values["vbr"], true);
}

TEST_F(CliRecorder, BadArgumentsStopBeforeAnythingIsSent) {
    // The recorder's command count is taken before the bad calls and compared afterwards. If it is
    // unchanged, every refusal was decided in the CLI before anything reached the recorder.
    const uint64_t commands = status()["commands"];
    // The cases are: a bit rate above 120, a non-numeric bit rate, an unknown GOP, an n-factor of
    // 20, an audio bit rate of 100, a set with no options, VBR and CBR together, and time without
    // a subcommand.
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"mpeg", "set", "--bit-rate", "121"},
                                               {"mpeg", "set", "--bit-rate", "abc"},
                                               {"mpeg", "set", "--gop", "IBBBP"},
                                               {"mpeg", "set", "--n-factor", "20"},
                                               {"mpeg", "set", "--audio-bit-rate", "100"},
                                               {"mpeg", "set"},
                                               {"mpeg", "set", "--vbr", "--cbr"},
                                               {"time"}}) {
        ProgramResult result = cli(arguments);
        // Usage errors exit with 2; arguments.back() in the message tells which case failed.
        EXPECT_EQ(result.exit_code, 2) << arguments.back();
        expect_one_sentence(result.err);
    }
    // The refusal of 121 states the accepted range, 0 to 120.
    EXPECT_NE(cli({"mpeg", "set", "--bit-rate", "121"}).err.find("Enter an integer between 0 and 120."),
              std::string::npos);
    EXPECT_EQ(status()["commands"], commands);
}

TEST_F(CliRecorder, RestartNeedsConfirmationAndCountsOnce) {
    // Without --yes the restart is refused with exit 2, and the restart count stays 0.
    ProgramResult unconfirmed = cli({"restart"});
    EXPECT_EQ(unconfirmed.exit_code, 2);
    expect_one_sentence(unconfirmed.err);
    EXPECT_EQ(status()["restarts"], 0);
    ProgramResult result = cli({"restart", "--yes"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(status()["restarts"], 1);

    // Creating parameters and writing default parameters are counted separately, one each.
    ASSERT_EQ(cli({"params", "create"}).exit_code, 0);
    ASSERT_EQ(cli({"params", "default"}).exit_code, 0);
    EXPECT_EQ(status()["param_files_written"], 1);
    EXPECT_EQ(status()["default_param_files_written"], 1);
}

TEST_F(CliRecorder, FirmwareBackupThenUpgradeBurnsTheImageBackedUp) {
    const std::string image = scratch_.string() + "/firmware.img";
    // A stale image on the module is not what the backup delivers.
    std::ofstream(scratch_.string() + "/FIRMWARE.IMG") << "stale";
    // A 5-byte stale FIRMWARE.IMG is put on the module first. The backup must still deliver an
    // image longer than 16 bytes that starts with "QXFW", so the stale file cannot pass as the
    // backup.
    ASSERT_EQ(cli({"put", scratch_.string() + "/FIRMWARE.IMG"}).exit_code, 0);
    ProgramResult backup = cli({"firmware", "backup", image});
    ASSERT_EQ(backup.exit_code, 0) << backup.err;
    EXPECT_EQ(status()["firmware"]["images_created"], 1);
    ASSERT_TRUE(fs::exists(image));
    EXPECT_GT(fs::file_size(image), 16u);
    EXPECT_EQ(read_file(image).substr(0, 4), "QXFW");
    // A second backup to the same PC path exits with 2.
    EXPECT_EQ(cli({"firmware", "backup", image}).exit_code, 2);  // the backup is not overwritten

    // The image on the module is replaced by the PC file, which the recorder then checks and burns.
    ASSERT_EQ(cli({"rm", "--yes", "FIRMWARE.IMG"}).exit_code, 0);
    ProgramResult upgrade = cli({"firmware", "upgrade", image, "--yes"});
    ASSERT_EQ(upgrade.exit_code, 0) << upgrade.err;
    nlohmann::json state = status();
    // Exactly one image burned and no refusals show that the recorder accepted the uploaded
    // backup.
    EXPECT_EQ(state["firmware"]["images_burned"], 1) << state.dump();
    EXPECT_EQ(state["refused"], 0) << state.dump();
}

TEST_F(CliRecorder, FormatLeavesAnEmptyModuleThatMounts) {
    std::ofstream(scratch_.string() + "/note.txt") << "lost by the format";
    ASSERT_EQ(cli({"put", scratch_.string() + "/note.txt"}).exit_code, 0);
    // Without --yes nothing is formatted, and the format count stays 0.
    EXPECT_EQ(cli({"format"}).exit_code, 2);  // no confirmation, no format
    EXPECT_EQ(status()["disk"]["formats"], 0);

    ProgramResult info = cli({"disk", "info", "--json"});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    EXPECT_EQ(nlohmann::json::parse(info.out)["present"], true);
    // Capacity is in 512-byte sectors, so 64 MiB gives 131072.
    EXPECT_EQ(nlohmann::json::parse(info.out)["capacity"], (64u << 20) / 512);

    ProgramResult format = cli({"format", "--yes"});
    ASSERT_EQ(format.exit_code, 0) << format.err;
    EXPECT_NE(format.out.find("FORMAT COMPLETE..."), std::string::npos) << format.out;
    nlohmann::json disk = status()["disk"];
    // After the format the image covers half of the capacity: 131072 / 2 = 65536 sectors.
    EXPECT_EQ(disk["image_sectors"], (64u << 20) / 512 / 2) << disk.dump();
    EXPECT_EQ(disk["label"], "QUORAX");
    ProgramResult listed = cli({"files", "--json"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(nlohmann::json::parse(listed.out)["files"], nlohmann::json::array());
}

// Without disk parameters the format still reports completion, but the disk format count stays 0.
// Instead, FORMATFLAG and the volume label are removed, and other system files are kept.
TEST_F(CliRecorderWithoutDisk, FormatRemovesTheFormatFlagAndErasesTheLabel) {
    std::ofstream(scratch_.string() + "/FORMATFLAG") << "1";
    std::ofstream(scratch_.string() + "/keep.dat") << "kept";
    ASSERT_EQ(cli({"put", scratch_.string() + "/FORMATFLAG", scratch_.string() + "/keep.dat"}).exit_code, 0);

    ProgramResult format = cli({"format", "--yes"});
    ASSERT_EQ(format.exit_code, 0) << format.err;
    EXPECT_NE(format.out.find("FORMAT COMPLETE..."), std::string::npos) << format.out;
    EXPECT_EQ(status()["disk"]["formats"], 0);
    // The label erase rewrites the volume's line with an empty label.
    EXPECT_NE(read_file(client_table_).find(mount_ + "/\t\t9999ABCD"), std::string::npos)
        << read_file(client_table_);

    // The listing names the drive by number with --drive 1. Only keep.dat may remain, which shows
    // that FORMATFLAG was removed.
    ProgramResult listed = cli({"--drive", "1", "files", "--json"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    nlohmann::json files = nlohmann::json::parse(listed.out)["files"];
    ASSERT_EQ(files.size(), 1u) << files.dump();
    EXPECT_EQ(files[0]["name"], "keep.dat");
}

// A module in a plain card reader: nothing answers its mailbox, so what is read back is the command itself.
TEST(CliRecorderCardReader, MpegGetSaysTheRecorderDidNotAnswer) {
    // No server runs here: the client table points straight at the module directory. Each of the
    // three commands must exit with 1, print exactly the one-line message on stderr and print
    // nothing on stdout.
    TempDir scratch;
    const std::string module = scratch.sub("module");
    const std::string table = scratch.string() + "/volumes";
    std::string output;
    ASSERT_EQ(run_dvrsim({"create", module, "--size", "32M", "--volumes", table}, output), 0) << output;
    const std::string other = scratch.sub("other");
    const std::string client_table = scratch.string() + "/client-volumes";
    {
        std::ofstream out(client_table);
        out << other << "/\tOTHER\t12345678\tfixed\n";
        out << module << "/\tQUORAX\t9999ABCD\tremovable\n";
    }
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"mpeg", "get"}, {"mpeg", "get", "--json"}, {"mpeg", "set", "--bit-rate", "50"}}) {
        ProgramResult result = run_program(kCli, arguments, {{"TAPELIFT_VOLUMES", client_table}});
        EXPECT_EQ(result.exit_code, 1) << arguments.back() << ": " << result.out;
        EXPECT_EQ(result.err, "The recorder did not answer.\n") << arguments.back();
        EXPECT_EQ(result.out, "") << arguments.back();
    }
}

}  // namespace
}  // namespace tapelift::testing
