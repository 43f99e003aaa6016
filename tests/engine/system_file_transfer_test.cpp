// System-file copies against an in-memory data partition: splitting into numbered parts (with a small
// part limit), byte-exact round trips, and what failures and stops leave behind on both sides.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fake_data_files.h"
#include "tapelift/engine/system_file_transfer.h"
#include "tests/support/temp_dir.h"

namespace tapelift::testing {
namespace {

namespace fs = std::filesystem;
using namespace engine;

// A linear congruential generator that keeps bits 16..23 of each state. The bytes depend only on
// size and seed, so seeds 1 and 2 give the distinct old and new contents used in the upload test.
std::vector<uint8_t> pattern_bytes(size_t size, uint32_t seed = 7) {
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return bytes;
}

// A path that cannot be opened yields an empty vector rather than an error.
std::vector<uint8_t> read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream opens for output, which truncates any earlier file. It is flushed and
// closed at the end of the statement.
void write_all(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Each test gets a fresh temporary directory, an in-memory module, a log and a stop flag. The
// hooks built below tie the transfers to the log and the flag.
class SystemFileTransfer : public ::testing::Test {
  protected:
    // The directory must exist before the first download writes into it; the failure test also
    // checks it with fs::is_empty.
    void SetUp() override { fs::create_directories(dir); }

    // Looks the name up in the module's own system-file list. A missing name records a failure and
    // returns a default row, so the test goes on to fail at its own checks.
    SystemFileRow row(const std::string& name) {
        auto found = find_system_file(read_system_file_list(module), name);
        EXPECT_TRUE(found.has_value()) << name;
        return found.value_or(SystemFileRow{});
    }

    // Each logged line is copied into `log`. `stop` is handed over as a pointer, so a progress
    // callback that sets the fixture's flag is seen by the running transfer.
    TransferHooks hooks() {
        TransferHooks h;
        h.log = [this](std::string_view line) { log.emplace_back(line); };
        h.stop = &stop;
        return h;
    }

    TempDir dir{"system-files"};
    FakeDataFiles module;
    std::vector<std::string> log;
    std::atomic<bool> stop{false};
};

// Part 0 keeps the name unchanged. Later parts insert the number before the last extension, or
// append it when there is no extension, as with FORMATFLAG2.
TEST(SystemFileParts, PartNamesCarryTheNumberBeforeTheExtension) {
    EXPECT_EQ(system_file_part_path("/out/config.bin", 0), fs::path("/out/config.bin"));
    EXPECT_EQ(system_file_part_path("/out/config.bin", 1), fs::path("/out/config1.bin"));
    EXPECT_EQ(system_file_part_path("/out/config.bin", 12), fs::path("/out/config12.bin"));
    EXPECT_EQ(system_file_part_path("/out/FORMATFLAG", 2), fs::path("/out/FORMATFLAG2"));
    EXPECT_EQ(system_file_part_path("out/a.b.c", 3), fs::path("out/a.b3.c"));
}

TEST(SystemFileParts, PlanSplitsBeforeTheLimitOnChunkBoundaries) {
    // A part ends before it would reach the limit: 20000 holds two 8192-byte chunks, and a short last
    // chunk joins the part where it still fits.
    EXPECT_EQ(plan_system_file_parts(50000, 8192, 20000), (std::vector<uint64_t>{16384, 16384, 17232}));
    // 54000 takes three full parts of 16384, which is 49152, leaving 4848. Adding those to the
    // third part would make 21232, which is not below 20000, so they form a fourth part. With
    // 50000 the remaining 17232 stays below the limit and fits.
    EXPECT_EQ(plan_system_file_parts(54000, 8192, 20000), (std::vector<uint64_t>{16384, 16384, 16384, 4848}));
    EXPECT_EQ(plan_system_file_parts(16384, 8192, 20000), (std::vector<uint64_t>{16384}));
    // Exactly reaching the limit is not allowed.
    EXPECT_EQ(plan_system_file_parts(16384, 8192, 16384), (std::vector<uint64_t>{8192, 8192}));
    // With the default chunk and limit, a size of zero still plans one empty part, so an empty
    // file gets one output file.
    EXPECT_EQ(plan_system_file_parts(0), (std::vector<uint64_t>{0}));
    // A limit below one chunk still puts one chunk into each part, never an empty part.
    EXPECT_EQ(plan_system_file_parts(10000, 8192, 100), (std::vector<uint64_t>{8192, 1808}));
    // The real limit: the largest data file needs a second part, a file of 4 GiB - 8 KiB does not.
    EXPECT_EQ(plan_system_file_parts(0xFFFFFFFFull).size(), 2u);
    // 0xFFFFFFFF splits into 0xFFFFE000 and 0x1FFF, because joining the short chunk would not stay
    // below the default limit.
    EXPECT_EQ(plan_system_file_parts(0xFFFFE000ull).size(), 1u);
    EXPECT_EQ(plan_system_file_parts(0xFFFFFFFFull)[0], 0xFFFFE000ull);
}

TEST_F(SystemFileTransfer, DownloadSplitsIntoNumberedPartsThatJoinToTheFile) {
    // 54000 bytes with a limit of 20000 follows the four-part plan shown above, so the files run
    // from config.bin to config3.bin.
    const std::vector<uint8_t> content = pattern_bytes(54000);
    module.put("config.bin", content);
    TransferLimits limits;
    limits.part_limit = 20000;
    TransferResult result =
        download_system_file(module, row("config.bin"), dir / "config.bin", hooks(), limits);
    ASSERT_TRUE(result.done) << result.error;
    ASSERT_EQ(result.files, (std::vector<fs::path>{dir / "config.bin", dir / "config1.bin",
                                                   dir / "config2.bin", dir / "config3.bin"}));
    std::vector<uint8_t> joined;
    for (const fs::path& part : result.files) {
        std::vector<uint8_t> bytes = read_all(part);
        EXPECT_LT(bytes.size(), 20000u);
        joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    // Joining the parts in the order of result.files must give back the original bytes.
    EXPECT_EQ(joined, content);
    EXPECT_EQ(result.bytes, content.size());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "Download Finished...");
}

TEST_F(SystemFileTransfer, DownloadOfAnEmptyFileWritesAnEmptyFile) {
    module.put("FORMATFLAG", {});
    // The 100-byte file already there must end up at size 0.
    write_all(dir / "FORMATFLAG", pattern_bytes(100));  // an older copy is replaced, not appended to
    TransferResult result = download_system_file(module, row("FORMATFLAG"), dir / "FORMATFLAG", hooks());
    ASSERT_TRUE(result.done) << result.error;
    EXPECT_TRUE(fs::exists(dir / "FORMATFLAG"));
    EXPECT_EQ(fs::file_size(dir / "FORMATFLAG"), 0u);
}

// Mode 0 fails the third read, after the first 16384-byte part was written; mode 1 returns a short
// first read; mode 2 stops after the third progress call. In every mode no file may remain, and
// only the stop leaves error empty.
TEST_F(SystemFileTransfer, FailedOrShortReadsAndStopsLeaveNoPartialCopy) {
    module.put("big.bin", pattern_bytes(40000));
    TransferLimits limits;
    limits.part_limit = 20000;
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode);
        // The fake module and the stop flag outlive each pass of the loop, so their counters and
        // triggers are cleared first.
        module.reads = 0;
        module.fail_read_at.reset();
        module.short_read_at.reset();
        stop = false;
        if (mode == 0) {
            module.fail_read_at = 3;  // after the first part was written
        } else if (mode == 1) {
            module.short_read_at = 1;
        }
        TransferHooks h = hooks();
        int chunks = 0;
        h.progress = [&](uint64_t, uint64_t) {
            // `chunks` is counted only in mode 2, so the first two progress calls let the copy go
            // on.
            if (mode == 2 && ++chunks == 3) {
                stop = true;
            }
        };
        TransferResult result = download_system_file(module, row("big.bin"), dir / "big.bin", h, limits);
        EXPECT_FALSE(result.done);
        EXPECT_EQ(result.stopped, mode == 2);
        EXPECT_EQ(result.error.empty(), mode == 2) << result.error;
        EXPECT_TRUE(result.files.empty());
        EXPECT_TRUE(fs::is_empty(dir)) << "a partial copy was left behind";
    }
}

TEST_F(SystemFileTransfer, UploadRoundTripsAndReplacesOnlyWhenComplete) {
    const std::vector<uint8_t> old_content = pattern_bytes(1000, 1);
    const std::vector<uint8_t> new_content = pattern_bytes(30000, 2);
    module.put("PARAM.DAT", old_content);
    write_all(dir / "PARAM.DAT", new_content);

    // A write failure in the middle keeps the old file whole and leaves no temporary file.
    module.fail_write_at = 2;
    // Setting fail_write_at = 2 must give an error that mentions 16384 bytes. A single remaining
    // file shows that no temporary file was left in the module.
    TransferResult failed = upload_system_file(module, dir / "PARAM.DAT", "PARAM.DAT", hooks());
    EXPECT_FALSE(failed.done);
    EXPECT_NE(failed.error.find("failed after 16384 bytes"), std::string::npos) << failed.error;
    EXPECT_EQ(module.files.size(), 1u);
    EXPECT_EQ(module.files["PARAM.DAT"].bytes, old_content);

    // A stop does the same.
    module.fail_write_at.reset();
    TransferHooks h = hooks();
    // This callback asks for a stop at the very first progress report.
    h.progress = [this](uint64_t, uint64_t) { stop = true; };
    TransferResult stopped = upload_system_file(module, dir / "PARAM.DAT", "PARAM.DAT", h);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_EQ(module.files.size(), 1u);
    EXPECT_EQ(module.files["PARAM.DAT"].bytes, old_content);

    // The stop flag stays set from the previous upload, so it must be cleared before the complete
    // upload.
    stop = false;
    TransferResult done = upload_system_file(module, dir / "PARAM.DAT", "PARAM.DAT", hooks());
    ASSERT_TRUE(done.done) << done.error;
    EXPECT_EQ(module.files.size(), 1u);
    EXPECT_EQ(module.files["PARAM.DAT"].bytes, new_content);
    EXPECT_EQ(log.back(), "Upload Finished...");

    // And back again, byte for byte.
    fs::create_directories(dir / "back");
    // The copy goes into a subdirectory so it does not overwrite the PC source file it is compared
    // with.
    TransferResult back = download_system_file(module, row("PARAM.DAT"), dir / "back" / "PARAM.DAT", hooks());
    ASSERT_TRUE(back.done) << back.error;
    EXPECT_EQ(read_all(dir / "back" / "PARAM.DAT"), new_content);
}

TEST_F(SystemFileTransfer, UploadRefusesWhatCannotFitOrBeNamed) {
    write_all(dir / "image.bin", pattern_bytes(5000));
    // 5000 bytes with room for only 4096 must be refused before anything is written, and the error
    // names the free space.
    module.free_bytes = 4096;
    TransferResult result = upload_system_file(module, dir / "image.bin", "image.bin", hooks());
    EXPECT_FALSE(result.done);
    EXPECT_NE(result.error.find("room for 4096 bytes"), std::string::npos) << result.error;
    EXPECT_TRUE(module.files.empty());

    module.free_bytes = 1 << 20;
    // Each of these is refused: an empty name, a 16-character name, the reserved temporary upload
    // name, a missing source and a directory as source. None may create a module file.
    EXPECT_FALSE(upload_system_file(module, dir / "image.bin", "", hooks()).done);
    EXPECT_FALSE(upload_system_file(module, dir / "image.bin", "sixteen_chars_xx", hooks()).done);
    EXPECT_FALSE(
        upload_system_file(module, dir / "image.bin", std::string(kUploadTemporaryName), hooks()).done);
    EXPECT_FALSE(upload_system_file(module, dir / "missing.bin", "missing.bin", hooks()).done);
    EXPECT_FALSE(upload_system_file(module, dir, "dir", hooks()).done);
    EXPECT_TRUE(module.files.empty());
}

TEST_F(SystemFileTransfer, DeleteReportsTheRefusalInWords) {
    module.put("PARAM.DAT", pattern_bytes(10));
    EXPECT_TRUE(delete_system_file(module, "PARAM.DAT"));
    EXPECT_FALSE(module.files.count("PARAM.DAT"));

    // Deleting a file that no longer exists fails with code 14. The sentence names the file and
    // adds no reason, ending in a full stop.
    const Result<void> again = delete_system_file(module, "PARAM.DAT");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, 14);
    EXPECT_EQ(again.error().sentence, "The system file PARAM.DAT could not be deleted.");
}

TEST(SystemFileNames, ModuleNamesAreCutAndPcNamesChecked) {
    // "firmware_backup_2009.img" is cut to its first 15 characters, "firmware_backup". A short
    // name stays whole.
    EXPECT_EQ(module_name_for("/home/user/firmware_backup_2009.img"), "firmware_backup");
    EXPECT_EQ(module_name_for("config.bin"), "config.bin");
    EXPECT_TRUE(usable_as_pc_file_name("PARAM.DAT"));
    // Refused: empty names, "." and "..", names containing a slash, and a name containing a tab.
    for (const char* bad : {"", ".", "..", "../etc", "a/b", "tab\there"}) {
        EXPECT_FALSE(usable_as_pc_file_name(bad)) << bad;
    }
    // The question must match exactly, including the three trailing spaces.
    EXPECT_EQ(delete_system_file_question("X.DAT"),
              "Are you sure you want to permanently delete system file X.DAT?   ");
}

}  // namespace
}  // namespace tapelift::testing
