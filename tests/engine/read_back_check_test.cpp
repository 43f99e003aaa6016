// Outputs checked while they are written: each range is read back once it is whole, and the chained
// read-back agrees with the bytes written for every length, while a byte the disk changed in any range,
// a lost end or bytes behind the written ones fail the check.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "tapelift/engine/output_file.h"
#include "tapelift/engine/read_back_check.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace tapelift::engine {
namespace {

namespace fs = std::filesystem;
using tapelift::testing::flip_byte;
using tapelift::testing::TempDir;

constexpr uint64_t kRange = 64 << 10;

Sha256Digest sha_of(const std::vector<uint8_t>& data) {
    Sha256 hash;
    hash.update(data.data(), data.size());
    return hash.finish();
}

struct Checked {
    Sha256Digest written{};
    ReadBackFinding found;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;  // as the seam saw them, in order
};

// Writes `size` random bytes in pieces of mixed sizes through a small buffer, so that ranges are handed
// to the file while it grows; `before_read_back` may change the file as a failing disk would.
Checked write_checked(
    const fs::path& path, size_t size,
    const std::function<void(const std::string&, uint64_t, uint64_t)>& before_read_back = {}) {
    std::mt19937 random(static_cast<unsigned>(size));
    std::vector<uint8_t> data(size);
    for (uint8_t& byte : data) {
        byte = static_cast<uint8_t>(random());
    }
    Checked checked;
    ReadBackCheck check(
        [&](const std::string& file, uint64_t offset, uint64_t length) {
            checked.ranges.emplace_back(offset, length);
            if (before_read_back) {
                before_read_back(file, offset, length);
            }
        },
        kRange);
    OutputFile file(8192);
    EXPECT_TRUE(file.create(path.string()));
    file.check_with(check);
    for (size_t at = 0; at < size;) {
        const size_t length = std::min(size - at, size_t{1} + random() % 40000);
        EXPECT_TRUE(file.write(data.data() + at, length));
        at += length;
    }
    EXPECT_TRUE(file.finish());
    checked.found = file.read_back();
    EXPECT_TRUE(file.digest().has_value());
    if (file.digest()) {
        checked.written = *file.digest();
        EXPECT_EQ(checked.written, sha_of(data));
    }
    return checked;
}

TEST(ReadBackCheckTest, EveryRangeIsReadBackOnceAndInOrderWhateverTheLength) {
    const TempDir dir("read-back-check");
    using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;
    const std::pair<size_t, Ranges> cases[] = {
        {0, {{0, 0}}},
        {1000, {{0, 1000}}},                                             // less than one range
        {2 * kRange, {{0, kRange}, {kRange, kRange}, {2 * kRange, 0}}},  // exactly whole ranges
        {3 * kRange + 5, {{0, kRange}, {kRange, kRange}, {2 * kRange, kRange}, {3 * kRange, 5}}},
    };
    for (const auto& [size, ranges] : cases) {
        const Checked checked = write_checked(dir / "out", size);
        EXPECT_EQ(checked.found.error, 0) << size;
        EXPECT_EQ(checked.found.bytes, size);
        EXPECT_TRUE(checked.found.same) << size;
        EXPECT_EQ(checked.ranges, ranges) << size;
    }
}

TEST(ReadBackCheckTest, AByteChangedInAnyRangeOrBytesBehindTheEndFailTheCheck) {
    const TempDir dir("read-back-check");
    const size_t size = 3 * kRange + 700;
    // The first range, a later one, its last byte, and the short last range.
    for (uint64_t offset : {uint64_t{10}, kRange + 77, 2 * kRange - 1, 3 * kRange + 699}) {
        int flips = 0;
        const Checked checked =
            write_checked(dir / "out", size, [&](const std::string& file, uint64_t from, uint64_t length) {
                if (offset >= from && offset - from < length) {
                    flip_byte(file, offset);
                    ++flips;
                }
            });
        EXPECT_EQ(flips, 1) << offset;
        EXPECT_EQ(checked.found.error, 0);
        EXPECT_EQ(checked.found.bytes, size);
        EXPECT_FALSE(checked.found.same) << offset;
    }
    // The file lost its end before the last range was read back.
    const Checked shortened =
        write_checked(dir / "out", size, [&](const std::string& file, uint64_t from, uint64_t) {
            if (from == 3 * kRange) {
                fs::resize_file(file, size - 100);
            }
        });
    EXPECT_EQ(shortened.found.bytes, size - 100);
    EXPECT_FALSE(shortened.found.same);
    // The file grew behind the bytes written, within the last range: the read-back reads to the end.
    for (size_t length : {size, 2 * kRange}) {
        const Checked checked =
            write_checked(dir / "out", length, [&](const std::string& file, uint64_t, uint64_t part) {
                if (part < kRange) {  // the last range
                    std::ofstream(file, std::ios::binary | std::ios::app) << "extra";
                }
            });
        EXPECT_EQ(checked.found.bytes, length + 5) << length;
        EXPECT_FALSE(checked.found.same) << length;
    }
}

}  // namespace
}  // namespace tapelift::engine
