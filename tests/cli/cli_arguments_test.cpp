// tapelift-cli without a module: argument errors, drive discovery and the refusals that come before any
// module access. Every failure is exit status 2 with one sentence on stderr.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace tapelift::testing {
namespace {

namespace fs = std::filesystem;

// The CLI binary in the build directory that TAPELIFT_BIN_DIR names.
const std::string kCli = std::string(TAPELIFT_BIN_DIR) + "/tapelift-cli";

class CliArguments : public ::testing::Test {
  protected:
    // The volume list starts empty, so the CLI sees no volumes at all until add_volume appends to
    // it.
    void SetUp() override {
        fs::create_directories(dir / "out");
        volumes = dir / "volumes";
        std::ofstream(volumes) << "";
    }

    ProgramResult run(const std::vector<std::string>& arguments) {
        // The child gets TAPELIFT_VOLUMES set to this fixture's volume list.
        return run_program(kCli, arguments, {{"TAPELIFT_VOLUMES", volumes.string()}});
    }

    // Adds a volume line whose root is a fresh directory.
    std::string add_volume(const std::string& name, const std::string& label, const std::string& serial) {
        fs::path root = dir / name;
        fs::create_directories(root);
        // Each volume is one tab-separated line: root, label, serial, and the kind removable.
        std::ofstream(volumes, std::ios::app)
            << root.string() << "\t" << label << "\t" << serial << "\tremovable\n";
        // The root is returned with a trailing slash, the form that drives prints.
        return root.string() + "/";
    }

    TempDir dir{"cli-args"};
    fs::path volumes;
};

void expect_refusal(const ProgramResult& result, const std::string& part) {
    EXPECT_EQ(result.exit_code, 2) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
    ASSERT_FALSE(result.err.empty());
    // One sentence on one line.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    EXPECT_EQ(result.err[result.err.size() - 2], '.') << result.err;
    EXPECT_NE(result.err.find(part), std::string::npos) << result.err;
}

// Each refusal must name the token that caused it, such as the unknown subcommand or the bad drive
// number.
TEST_F(CliArguments, MalformedCommandLinesCannotStart) {
    expect_refusal(run({}), "subcommand");
    expect_refusal(run({"frobnicate"}), "frobnicate");
    expect_refusal(run({"--drive", "abc", "events"}), "abc");
    expect_refusal(run({"download", "--all"}), "--dir");
    expect_refusal(run({"download", "--dir", (dir / "out").string(), "--all", "x"}), "--all");
    expect_refusal(run({"download", "--dir", (dir / "out").string(), "--overwrite", "--skip-existing", "x"}),
                   "--overwrite");
    expect_refusal(run({"events", "--verbose"}), "--verbose");  // global options come before the command
    expect_refusal(run({"delete", "--all", "x"}), "--all");
}

TEST_F(CliArguments, DownloadChecksPatternAndDirectoryFirst) {
    std::string out = (dir / "out").string();
    // A star, a leading space and an empty pattern are each refused, as is a directory that does
    // not exist. No volumes are listed here, so the refusal names the argument rather than the
    // module.
    expect_refusal(run({"download", "--dir", out, "--pattern", "ev*x", "--all"}), "ev*x");
    expect_refusal(run({"download", "--dir", out, "--pattern", " clip", "--all"}), "pattern");
    expect_refusal(run({"download", "--dir", out, "--pattern", "", "--all"}), "pattern");
    expect_refusal(run({"download", "--dir", (dir / "missing").string(), "--all"}), "missing");
    expect_refusal(run({"download", "--dir", out}), "--all");
    expect_refusal(run({"delete"}), "--all");
}

TEST_F(CliArguments, NoModuleCannotStart) {
    add_volume("plain", "DATA", "12345678");
    expect_refusal(run({"events"}), "QUORAX");
    expect_refusal(run({"--marker", "OTHER", "download", "--dir", (dir / "out").string(), "--all"}), "OTHER");
}

TEST_F(CliArguments, DrivesListsCandidatesWithRootAndLabel) {
    add_volume("system", "SYSTEM", "00000001");
    std::string second = add_volume("module", "QUORAX", "12345678");
    add_volume("lower", "quorax", "12345678");
    std::string by_serial = add_volume("serial", "ANY", "9999ABCD");
    ProgramResult result = run({"drives"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // Volumes are numbered from 0 in file order. SYSTEM (0) and the lower-case quorax (2) are left
    // out, so the label match is case-sensitive, while ANY (3) is listed despite its label.
    EXPECT_EQ(result.out, "1\t" + second + "\tQUORAX\n3\t" + by_serial + "\tANY\n");

    // With --marker SYSTEM, the first volume becomes a candidate.
    result = run({"--marker", "SYSTEM", "drives"});
    EXPECT_EQ(result.out.substr(0, 2), "0\t");
}

TEST_F(CliArguments, DriveZeroCannotBeBound) {
    // The only module volume is drive 0, and both the implicit choice and an explicit --drive 0
    // are refused.
    add_volume("module", "QUORAX", "12345678");
    expect_refusal(run({"events"}), "drive 0");
    expect_refusal(run({"--drive", "0", "events", "--json"}), "drive 0");
}

}  // namespace
}  // namespace tapelift::testing
