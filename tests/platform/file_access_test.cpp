// Direct (uncached) file access with its fallback, and whole-count reads and writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "platform/direct_file.h"
#include "platform/file_io.h"
#include "tests/support/temp_dir.h"

namespace tapelift::platform {
namespace {

// Byte i is seed + 7i modulo 256, so a sector is not a single repeated byte.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return bytes;
}

// Every test runs once per listed directory; a missing directory skips instead of failing.
class DirectFileTest : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        if (!std::filesystem::is_directory(GetParam())) {
            GTEST_SKIP() << GetParam() << " is not available";
        }
        // The process id keeps concurrent runs from sharing a file.
        path = GetParam() + "/tapelift-direct-" + std::to_string(::getpid());
        UniqueFd fd = open_file(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_TRUE(fd);
        std::vector<uint8_t> zeros(1024, 0);
        // Two zero sectors, so reads at offset 512 stay inside the file, and reading 1024 bytes
        // from offset 512 gets what exists.
        ASSERT_EQ(write_full(fd.get(), zeros.data(), zeros.size()), 1024);
    }
    void TearDown() override { std::filesystem::remove(path); }
    std::string path;
};

TEST_P(DirectFileTest, WritesAndReadsUnalignedCallerBuffers) {
    // An odd address: the bounce buffer must take care of alignment.
    std::vector<uint8_t> storage(513);
    std::vector<uint8_t> data = pattern(512, 3);
    std::copy(data.begin(), data.end(), storage.begin() + 1);
    DirectFile file;
    ASSERT_TRUE(file.open(path, O_RDWR));
    // An odd caller address with offset and count of one 512-byte sector each.
    ASSERT_EQ(file.write_at(storage.data() + 1, 512, 512), 512);
    std::vector<uint8_t> back(513, 0);
    ASSERT_EQ(file.read_at(back.data() + 1, 512, 512), 512);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin() + 1));
    // Past the end only what exists arrives.
    EXPECT_EQ(file.read_at(back.data(), 512, 1024), 0);
}

TEST_P(DirectFileTest, OddCountsWorkThroughTheFallback) {
    DirectFile file;
    ASSERT_TRUE(file.open(path, O_RDWR));
    std::vector<uint8_t> data = pattern(100, 9);
    // 100 bytes at offset 0 is not a sector multiple.
    ASSERT_EQ(file.write_at(data.data(), data.size(), 0), 100);
    std::vector<uint8_t> back(100);
    ASSERT_EQ(file.read_at(back.data(), back.size(), 0), 100);
    EXPECT_EQ(back, data);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, DirectFileTest, ::testing::Values("/tmp", "/dev/shm"));

TEST(DirectFile, MissingFileFailsWithErrno) {
    DirectFile file;
    EXPECT_FALSE(file.open("/tmp/tapelift-no-such-file-here", O_RDONLY));
    // The failed open leaves errno set for the caller.
    EXPECT_EQ(errno, ENOENT);
}

TEST(FileIo, ReplaceKeepsModeAndAppendCreates) {
    const tapelift::testing::TempDir dir("tapelift-fileio");
    std::string path = (dir / "f").string();
    ASSERT_TRUE(append_to_file(path, "one\n"));
    ASSERT_TRUE(append_to_file(path, "two\n"));
    ::chmod(path.c_str(), 0600);
    ASSERT_TRUE(replace_file_contents(path, "three\n"));
    std::string text;
    ASSERT_TRUE(read_text_file(path, text));
    EXPECT_EQ(text, "three\n");
    // Masking with perms::all compares only the permission bits, proving the replace kept the 0600
    // mode.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
}  // namespace tapelift::platform
