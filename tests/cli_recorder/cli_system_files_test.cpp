// tapelift-cli's system-file commands against a module made by dvrsim create: a file copied onto the
// module, listed, copied back byte for byte and deleted, with the refusals that protect existing files.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace tapelift::testing {
namespace {

namespace fs = std::filesystem;

const std::string kCli = std::string(TAPELIFT_BIN_DIR) + "/tapelift-cli";
const std::string kDvrsim = std::string(TAPELIFT_BIN_DIR) + "/dvrsim";

// Deterministic pseudo-random content: a linear congruential generator seeded with 12345, keeping
// the top byte of each state. The test file is the same on every run, so a failure can be
// reproduced.
std::string random_bytes(size_t size) {
    std::string bytes(size, '\0');
    uint32_t x = 12345;
    for (char& c : bytes) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

// One sentence on one line.
void expect_one_sentence(const std::string& err) {
    // ASSERT_FALSE returns from this helper only, so an empty err never reaches the index at size
    // minus two, and the caller continues.
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_EQ(err[err.size() - 2], '.') << err;
}

// Each test gets a fresh 64M module from dvrsim create. The same volume table goes to dvrsim and,
// through TAPELIFT_VOLUMES, to every CLI call, with the unrelated volume as its first line.
class CliSystemFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir / "other");
        fs::create_directories(dir / "out");
        volumes = dir / "volumes";
        // Drive index 0 cannot be bound by the file system, so another volume comes first.
        std::ofstream(volumes) << (dir / "other").string() << "/\tOTHER\t00000001\tfixed\n";
        ProgramResult made = run_program(
            kDvrsim, {"create", (dir / "module").string(), "--size", "64M", "--volumes", volumes.string()});
        ASSERT_EQ(made.exit_code, 0) << made.err;
    }

    ProgramResult cli(const std::vector<std::string>& arguments) {
        return run_program(kCli, arguments, {{"TAPELIFT_VOLUMES", volumes.string()}});
    }

    // Lists the module's files as JSON and checks format version 1. EXPECT rather than ASSERT lets
    // a failed listing still be parsed, and the failure is reported there.
    nlohmann::json files() {
        ProgramResult listed = cli({"files", "--json"});
        EXPECT_EQ(listed.exit_code, 0) << listed.err;
        nlohmann::json object = nlohmann::json::parse(listed.out);
        EXPECT_EQ(object["version"], 1);
        return object["files"];
    }

    TempDir dir{"cli-system-files"};
    fs::path volumes;
};

TEST_F(CliSystemFiles, PutListGetRmRoundTrip) {
    // 300 * 1024 + 17 = 307217 bytes, an odd size, so the last partial piece of the transfer is
    // also compared.
    const std::string content = random_bytes(300 * 1024 + 17);
    std::ofstream(dir / "config.bin", std::ios::binary) << content;

    EXPECT_EQ(files(), nlohmann::json::array());
    ProgramResult put = cli({"put", (dir / "config.bin").string()});
    ASSERT_EQ(put.exit_code, 0) << put.err;
    EXPECT_NE(put.out.find("Upload Finished..."), std::string::npos) << put.out;

    nlohmann::json listed = files();
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    EXPECT_EQ(listed[0]["name"], "config.bin");
    EXPECT_EQ(listed[0]["size"], content.size());
    // Every stored file shows the same creation time, 2000-01-01 00:00:00. The text listing prints
    // it as "00:00:00 01/01/2000", after the name and size, with two spaces between columns.
    EXPECT_EQ(listed[0]["created"], "2000-01-01T00:00:00");
    ProgramResult table = cli({"files"});
    EXPECT_NE(table.out.find("config.bin  " + std::to_string(content.size()) + "  00:00:00 01/01/2000"),
              std::string::npos)
        << table.out;

    ProgramResult get = cli({"get", "config.bin", "--dir", (dir / "out").string()});
    ASSERT_EQ(get.exit_code, 0) << get.err;
    EXPECT_NE(get.out.find("Download Finished..."), std::string::npos) << get.out;
    EXPECT_EQ(read_file(dir / "out" / "config.bin"), content);

    ProgramResult rm = cli({"rm", "config.bin", "--yes"});
    ASSERT_EQ(rm.exit_code, 0) << rm.err;
    EXPECT_EQ(files(), nlohmann::json::array());
}

TEST_F(CliSystemFiles, ExistingFilesAreReplacedOnlyWhenAskedTo) {
    // "first" is 5 bytes and "second version" is 14, so the size checks below tell which version
    // is on the module.
    std::ofstream(dir / "PARAM.DAT", std::ios::binary) << "first";
    ASSERT_EQ(cli({"put", (dir / "PARAM.DAT").string()}).exit_code, 0);
    std::ofstream(dir / "PARAM.DAT", std::ios::binary) << "second version";

    // Without a terminal to ask on, nothing is replaced.
    ProgramResult refused = cli({"put", (dir / "PARAM.DAT").string()});
    EXPECT_EQ(refused.exit_code, 2);
    expect_one_sentence(refused.err);
    EXPECT_EQ(files()[0]["size"], 5);
    ProgramResult replaced = cli({"put", (dir / "PARAM.DAT").string(), "--overwrite"});
    ASSERT_EQ(replaced.exit_code, 0) << replaced.err;
    ASSERT_EQ(files().size(), 1u);
    EXPECT_EQ(files()[0]["size"], 14);

    // A local file of the same name blocks the download unless --overwrite is given, and its
    // content stays "keep me".
    std::ofstream(dir / "out" / "PARAM.DAT") << "keep me";
    ProgramResult kept = cli({"get", "PARAM.DAT", "--dir", (dir / "out").string()});
    EXPECT_EQ(kept.exit_code, 2);
    expect_one_sentence(kept.err);
    EXPECT_EQ(read_file(dir / "out" / "PARAM.DAT"), "keep me");
    ASSERT_EQ(cli({"get", "PARAM.DAT", "--dir", (dir / "out").string(), "--overwrite"}).exit_code, 0);
    EXPECT_EQ(read_file(dir / "out" / "PARAM.DAT"), "second version");

    // rm without --yes is refused, and the file stays on the module.
    ProgramResult unconfirmed = cli({"rm", "PARAM.DAT"});
    EXPECT_EQ(unconfirmed.exit_code, 2);
    EXPECT_EQ(files().size(), 1u);
}

TEST_F(CliSystemFiles, NamesAreCutToFifteenCharactersAndUnknownNamesRefused) {
    // The 24-character local name is cut to its first 15 characters, "firmware_backup", and put
    // reports the stored name.
    std::ofstream(dir / "firmware_backup_2009.img") << "image";
    ProgramResult put = cli({"put", (dir / "firmware_backup_2009.img").string()});
    ASSERT_EQ(put.exit_code, 0) << put.err;
    EXPECT_NE(put.out.find("stored as firmware_backup"), std::string::npos) << put.out;
    EXPECT_EQ(files()[0]["name"], "firmware_backup");

    std::ofstream(dir / "a.bin") << "a";
    std::ofstream(dir / "b.bin") << "b";
    // --name stores a.bin as ALPHA.BIN, which makes the second of the two files counted at the
    // end.
    ProgramResult renamed = cli({"put", (dir / "a.bin").string(), "--name", "ALPHA.BIN"});
    ASSERT_EQ(renamed.exit_code, 0) << renamed.err;

    // The cases are: removing an unknown name, a get where one of two names is unknown, a missing
    // target directory, a missing local file, --name with two files, and a 16-character name. Each
    // must exit with 2 and print one sentence.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"rm", "--yes", "NOSUCH.DAT"},
             {"get", "firmware_backup", "NOSUCH.DAT", "--dir", (dir / "out").string()},
             {"get", "firmware_backup", "--dir", (dir / "missing").string()},
             {"put", (dir / "missing.bin").string()},
             {"put", (dir / "a.bin").string(), (dir / "b.bin").string(), "--name", "X"},
             {"put", (dir / "a.bin").string(), "--name", "sixteen_chars_xx"}}) {
        ProgramResult result = cli(arguments);
        EXPECT_EQ(result.exit_code, 2) << arguments[0] << " " << arguments[1];
        expect_one_sentence(result.err);
    }
    // Nothing was copied by the refused get.
    EXPECT_TRUE(fs::is_empty(dir / "out"));
    // Only firmware_backup and ALPHA.BIN are on the module; none of the refused puts added a file.
    EXPECT_EQ(files().size(), 2u);
}

}  // namespace
}  // namespace tapelift::testing
