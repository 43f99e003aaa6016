// tapelift-cli on the reference module images of tests/data: the stored listings byte for byte, the repair
// the first mount makes, a second mount that finds nothing to repair and changes no byte, and the check's
// stored reports on the image as it came, which it leaves as it was.

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace tapelift::testing {
namespace {

const std::string kCli = std::string(TAPELIFT_BIN_DIR) + "/tapelift-cli";
const std::string kData = std::string(TAPELIFT_SOURCE_DIR) + "/tests/data/";

struct ReferenceImage {
    const char* name;
    bool repaired;          // the first mount rewrites the module
    const char* first_log;  // a diagnostic the first mount must show, or null for none of the repair kind
    int check_exit;         // 0: clean, 1: problems found
};

// fat_copy_damaged: copy 1 is taken and recovery rewrites both copies. unclosed_file: the file is deleted
// without a word. broken_index: listing never reads an index, so nothing notices it yet.
const ReferenceImage kImages[] = {
    {"fresh", false, nullptr, 0},
    {"two_events", false, nullptr, 0},
    {"fat_copy_damaged", true, "Series problem loading File System", 1},
    {"unclosed_file", true, nullptr, 1},
    {"broken_index", false, nullptr, 1},
};

void PrintTo(const ReferenceImage& image, std::ostream* out) {
    *out << image.name;
}

bool shows_repair(const std::string& log) {
    for (const char* mark : {"FSError", "Series problem", "ecovery", "CRC Error", "Damage"}) {
        if (log.find(mark) != std::string::npos) {
            return true;
        }
    }
    return false;
}

size_t count(const std::string& text, const std::string& part) {
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++found;
    }
    return found;
}

class ReferenceImages : public ::testing::TestWithParam<ReferenceImage> {
  protected:
    void SetUp() override {
        const ProgramResult unpacked =
            run_program("tar", {"-xzf", kData + GetParam().name + ".tar.gz", "-C", dir_.string()});
        ASSERT_EQ(unpacked.exit_code, 0) << unpacked.err;
        // Drive index 0 cannot be bound, so another volume comes first.
        std::ofstream(dir_ / "volumes") << dir_.sub("system") << "\tSYSTEM\t00000001\tfixed\n"
                                        << (dir_ / "module").string() << "/\tQUORAX\t9999ABCD\tremovable\n";
    }

    // `events --json` and `files --json` with the library's diagnostics; stdout must not change for them.
    std::string mount_and_list(const char* pass) {
        std::string log;
        for (const char* command : {"events", "files"}) {
            const ProgramResult listed = run_program(kCli, {"-v", command, "--json"},
                                                     {{"TAPELIFT_VOLUMES", (dir_ / "volumes").string()}});
            const std::string expected = read_file(kData + GetParam().name + "." + command + ".json");
            EXPECT_EQ(listed.exit_code, 0) << pass << " " << command << ": " << listed.err;
            EXPECT_EQ(listed.out, expected) << pass << " " << command;
            EXPECT_EQ(count(listed.err, "LoadPart Exit OK"), 2u)
                << pass << " " << command << ": " << listed.err;
            log += listed.err;
        }
        return log;
    }
    std::string window() const { return read_file(dir_ / "module" / "STREAM.000"); }

    TempDir dir_{"reference-image"};
};

TEST_P(ReferenceImages, ListsAsStoredAndASecondMountIsClean) {
    const ReferenceImage& image = GetParam();
    const std::string stored = window();
    ASSERT_EQ(stored.size(), 32u << 20);

    const std::string first = mount_and_list("first mount");
    if (image.first_log != nullptr) {
        EXPECT_NE(first.find(image.first_log), std::string::npos) << first;
    } else {
        EXPECT_EQ(shows_repair(first), false) << first;
    }
    const std::string repaired = window();
    EXPECT_EQ(repaired != stored, image.repaired);
    if (image.repaired) {
        // What the repair left on the module, decoded without the product's headers.
        const ProgramResult checked = run_program(
            "/usr/bin/python3",
            {kData + "check_reference_images.py", "--mounted", image.name, (dir_ / "module").string()});
        EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
    }

    const std::string second = mount_and_list("second mount");
    EXPECT_EQ(shows_repair(second), false) << second;
    EXPECT_TRUE(window() == repaired) << "the second mount changed the module";
}

TEST_P(ReferenceImages, CheckReportsAsStoredAndChangesNoByte) {
    const ReferenceImage& image = GetParam();
    const std::string stored = window();
    const std::string config = read_file(dir_ / "module" / "CONFIG");
    for (const auto& [arguments, suffix] :
         {std::pair{std::vector<std::string>{"check"}, ".check.txt"},
          std::pair{std::vector<std::string>{"check", "--json"}, ".check.json"}}) {
        const ProgramResult checked =
            run_program(kCli, arguments, {{"TAPELIFT_VOLUMES", (dir_ / "volumes").string()}});
        EXPECT_EQ(checked.exit_code, image.check_exit) << suffix << ": " << checked.err;
        EXPECT_EQ(checked.out, read_file(kData + image.name + suffix)) << suffix;
    }
    EXPECT_TRUE(window() == stored) << "the check changed the module";
    EXPECT_EQ(read_file(dir_ / "module" / "CONFIG"), config);
}

INSTANTIATE_TEST_SUITE_P(Images, ReferenceImages, ::testing::ValuesIn(kImages),
                         [](const ::testing::TestParamInfo<ReferenceImage>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace tapelift::testing
