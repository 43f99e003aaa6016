// Runs the dvrsim program itself.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tapelift::testing::TempDir;

// Each test gets its own temporary directory. table_ is only a path inside it and is not created,
// so its content comes from dvrsim alone.
class CreateCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir_);
        table_ = dir_ / "volumes";
    }

    // Exit status of `dvrsim <arguments>`, with TAPELIFT_VOLUMES set to `env_table` (unset when empty).
    int run(const std::string& arguments, const std::string& env_table = "") {
        std::string command;
        // An empty env_table unsets the variable, so a table named in the caller's environment
        // cannot affect the run.
        if (env_table.empty()) {
            command = "env -u TAPELIFT_VOLUMES ";
        } else {
            command = "env TAPELIFT_VOLUMES='" + env_table + "' ";
        }
        // stdout is thrown away and stderr goes to a file in the test directory. Failing
        // assertions print that file through slurp.
        command += std::string(TAPELIFT_BIN_DIR) + "/dvrsim " + arguments + " >/dev/null 2>" +
                   (dir_ / "stderr").string();
        const int status = std::system(command.c_str());
        // std::system returns a wait status. A run that did not exit normally maps to -1, which no
        // test expects.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The read stops after limit bytes, 1 MiB by default. A missing file reads as an empty string
    // because gcount is 0 after a failed read.
    std::string slurp(const fs::path& path, size_t limit = 1 << 20) {
        std::ifstream in(path, std::ios::binary);
        std::string bytes(limit, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(limit));
        bytes.resize(static_cast<size_t>(in.gcount()));
        return bytes;
    }

    TempDir dir_{"dvrsim_create"};
    fs::path table_;
};

// Reads a little-endian 32-bit value. The loop starts at the highest byte, so bytes 10 00 00 00
// give 16.
uint32_t u32_at(const std::string& bytes, size_t offset) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
    }
    return value;
}

TEST_F(CreateCommand, MakesASparseFormattedVolumeAndListsIt) {
    const fs::path module = dir_ / "mod";
    ASSERT_EQ(run("create " + module.string() + " --size 10G --volumes " + table_.string()), 0)
        << slurp(dir_ / "stderr");

    const std::string config = slurp(module / "CONFIG");
    ASSERT_EQ(config.size(), 512u);
    EXPECT_EQ(u32_at(config, 0), 16u);
    EXPECT_EQ(u32_at(config, 4), 0u);
    EXPECT_EQ(slurp(module / "API"), std::string(512, '\0'));
    EXPECT_EQ(slurp(module / "VERSION").size(), 512u);

    // 10 GiB = 20,971,520 sectors: two full windows and one of 4,210,688 sectors.
    EXPECT_EQ(fs::file_size(module / "STREAM.000"), 4290772992u);
    EXPECT_EQ(fs::file_size(module / "STREAM.001"), 4290772992u);
    EXPECT_EQ(fs::file_size(module / "STREAM.002"), 4210688ull * 512);
    EXPECT_FALSE(fs::exists(module / "STREAM.003"));
    // st_blocks counts 512-byte units. A total under 16 MiB for a 10 GiB volume shows the window
    // files are sparse.
    uint64_t allocated = 0;
    for (const char* name : {"STREAM.000", "STREAM.001", "STREAM.002"}) {
        struct stat st {};
        ASSERT_EQ(::stat((module / name).c_str(), &st), 0);
        allocated += uint64_t(st.st_blocks) * 512;
    }
    EXPECT_LT(allocated, 16u << 20);  // only the metadata takes space

    // The partition table's magic and version at the base LBA.
    const std::string first = slurp(module / "STREAM.000", 512);
    // CONFIG gives a base LBA of 0 in this test, so the partition table sits in the first sector
    // of STREAM.000.
    EXPECT_EQ(u32_at(first, 8), 0xAA55AA55u);
    EXPECT_EQ(u32_at(first, 12), 5u);

    // A table line is the root with a trailing slash, then the label, the serial in upper-case
    // hex, and the kind, separated by tabs.
    EXPECT_EQ(slurp(table_), module.string() + "/\tQUORAX\t9999ABCD\tremovable\n");
}

// There is no --volumes option here, so the table path comes only from TAPELIFT_VOLUMES. Offset 4
// of CONFIG holds the base LBA.
TEST_F(CreateCommand, HonoursLabelSerialBaseLbaAndTheEnvironmentTable) {
    const fs::path module = dir_ / "mod";
    ASSERT_EQ(run("create " + module.string() + " --size 64M --label DVR --serial 99990001 --base-lba 4096",
                  table_.string()),
              0)
        << slurp(dir_ / "stderr");
    EXPECT_EQ(u32_at(slurp(module / "CONFIG"), 4), 4096u);
    EXPECT_EQ(fs::file_size(module / "STREAM.000"), 64u << 20);
    EXPECT_EQ(slurp(table_), module.string() + "/\tDVR\t99990001\tremovable\n");
}

TEST_F(CreateCommand, RefusesBadArgumentsWithExitCode2) {
    const std::string module = (dir_ / "mod").string();
    EXPECT_EQ(run("create"), 2);
    EXPECT_EQ(run("create " + module + " --size 12X"), 2);
    EXPECT_EQ(run("create " + module + " --size 1M"), 2);         // below the smallest module
    // 100,000,000 / 512 = 195,312.5, which is not a whole number of sectors.
    EXPECT_EQ(run("create " + module + " --size 100000000"), 2);  // not whole sectors
    // 3 TiB is 6,442,450,944 sectors, more than the 4,294,967,296 that 32-bit LBAs can address.
    EXPECT_EQ(run("create " + module + " --size 3T"), 2);         // beyond 32-bit LBAs
    EXPECT_EQ(run("create " + module + " --serial 9999ABCDE"), 2);
    EXPECT_EQ(run("create " + module + " --serial XYZ"), 2);
    // The label contains a tab, which is the volume table's field separator.
    EXPECT_EQ(run("create " + module + " --label \"$(printf 'A\\tB')\""), 2);
    EXPECT_EQ(run("bogus"), 2);
    // None of the refused runs left a CONFIG file behind.
    EXPECT_FALSE(fs::exists(dir_ / "mod" / "CONFIG"));
    EXPECT_EQ(run("--help"), 0);
}

TEST_F(CreateCommand, DoesNotOverwriteAnExistingVolume) {
    const std::string module = (dir_ / "mod").string();
    ASSERT_EQ(run("create " + module + " --size 64M --volumes " + table_.string()), 0);
    const std::string table_before = slurp(table_);
    EXPECT_EQ(run("create " + module + " --size 64M --volumes " + table_.string()), 2);
    // The second create fails with exit code 2 and names the reason on stderr. The volume table is
    // left exactly as it was.
    EXPECT_NE(slurp(dir_ / "stderr").find("already holds a module volume"), std::string::npos);
    EXPECT_EQ(slurp(table_), table_before);
}

}  // namespace
