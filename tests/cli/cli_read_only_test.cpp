// tapelift-cli --read-only on a module whose first FAT copy of the stream partition is damaged and which
// holds a file that was never closed: it lists what a normal mount of a copy lists, reads what it is
// asked for, refuses every change with one sentence, and leaves every file of the module as it was.

#include <gtest/gtest.h>
#include <zlib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include "mediadrv/mediadrv.h"
#include "recfs/recfs.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace tapelift::testing {
namespace {

namespace fs = std::filesystem;

const std::string kCli = std::string(TAPELIFT_BIN_DIR) + "/tapelift-cli";
const std::string kDvrsim = std::string(TAPELIFT_BIN_DIR) + "/dvrsim";
// Name of the stream file that is created and never closed; a normal mount removes it as part of
// its repair.
const char* const kCutOff = "02100101000000";
// Exact stderr text of every refused change command; stdout must stay empty.
const std::string kRefused = "The module is open read-only; nothing was changed.\n";

// Reads four bytes little-endian, starting with the highest one: bytes 01 00 00 00 give 1. at()
// throws std::out_of_range when the string is too short.
uint32_t u32_at(const std::string& bytes, size_t offset) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | static_cast<uint8_t>(bytes.at(offset + static_cast<size_t>(i)));
    }
    return value;
}

// Size and CRC-32 of every file under `root`, by relative path.
std::map<std::string, std::pair<uintmax_t, uLong>> checksums(const fs::path& root) {
    std::map<std::string, std::pair<uintmax_t, uLong>> sums;
    std::vector<char> buffer(1 << 20);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        // crc32 with a null buffer returns zlib's starting value.
        uLong crc = crc32(0, nullptr, 0);
        // The last read of a file fails but may still have bytes: for a 2.5 MiB file, two full 1
        // MiB reads, then a failed read with gcount 0.5 MiB that is still added, then gcount 0
        // ends the loop.
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
            crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(in.gcount()));
        }
        // Keys are relative paths, so two trees with the same layout, such as module and copy, can
        // be compared directly.
        sums[fs::relative(entry.path(), root).string()] = {entry.file_size(), crc};
    }
    return sums;
}

class CliReadOnly : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "ffmpeg is not installed";
        }
        // The TempDir is held by pointer so it is only made when ffmpeg exists, and TearDown can
        // remove it explicitly; reset on an empty pointer does nothing.
        scratch = std::make_unique<TempDir>("cli-read-only");
        dir = scratch->path();
        fs::create_directories(dir / "system");
        fs::create_directories(dir / "out");
        fs::create_directories(dir / "normal");
        volumes = dir / "volumes";
        std::ofstream(volumes) << (dir / "system").string() << "\tSYSTEM\t00000001\tfixed\n";
        ProgramResult made = run_program(
            kDvrsim, {"create", (dir / "module").string(), "--size", "64M", "--volumes", volumes.string()});
        ASSERT_EQ(made.exit_code, 0) << made.err;
        const fs::path clip = dir / "clip.mpg";
        // A short 2-second clip is enough, since only exact copies are compared here, not timing.
        const std::string make_clip =
            "ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i sine=frequency=440 -t 2 "
            "-c:v mpeg2video -b:v 1M -c:a mp2 -b:a 128k -f vob '" +
            clip.string() + "'";
        ASSERT_EQ(std::system(make_clip.c_str()), 0);
        ::setenv("TAPELIFT_VOLUMES", volumes.c_str(), 1);
        ProgramResult recorded = run_program(
            kDvrsim, {"record", (dir / "module").string(), clip.string(), "--start", "2009-12-31 23:59:58"});
        ASSERT_EQ(recorded.exit_code, 0) << recorded.err;
        ::setenv("TAPELIFT_RECFS_LOG", "off", 1);
        ::setenv("TAPELIFT_RECFS_UNLOAD", "keep", 1);

        int32_t drive = -1;
        ASSERT_EQ(FindFirstDrive("QUORAX", &drive), 1);
        SimSetDrive(static_cast<uint8_t>(drive));
        ASSERT_EQ(InitSimulation(1), 0);
        uint32_t handle = 0;
        ASSERT_EQ(MainCreateStreamFile(kCutOff, 0, &handle), 0);  // never closed
        ASSERT_EQ(MainCreateDataFile("SYSFILE", &handle), 0);
        // The record is a four-byte little-endian length, 11, followed by the 11 bytes of "system
        // data"; get later returns only the payload.
        std::string record(4, '\0');
        record[0] = 11;
        record += "system data";
        ASSERT_EQ(MainWriteDataFile(handle, record.data()), 0);
        ASSERT_EQ(MainCloseDataFile(handle), 0);
        RefreshFileSystem();
        // The byte is flipped only after every library write and the refresh, so the damage is
        // what every later CLI run finds on disk.
        damage_first_stream_fat();

        // A copy on a volume of its own, for a normal mount to repair.
        fs::copy(dir / "module", dir / "copy", fs::copy_options::recursive);
        std::ofstream(volumes, std::ios::app) << (dir / "copy").string() << "\tQUORAX\t9999ABCE\tremovable\n";
    }
    void TearDown() override { scratch.reset(); }

    // One byte of the FAT entries in copy 0 of the stream partition (id 1), so its CRC fails.
    void damage_first_stream_fat() {
        const std::string config = read_file(dir / "module" / "CONFIG");
        const uint32_t base_lba = u32_at(config, 4);
        fs::path window = dir / "module" / "STREAM.000";
        std::string table(416, '\0');
        std::ifstream(window, std::ios::binary)
            .read(table.data(), static_cast<std::streamsize>(table.size()));
        for (size_t p = 0; p < 10; ++p) {
            const size_t d = 16 + 40 * p;
            if (u32_at(table, d) != 1) {
                continue;
            }
            const uint64_t fat_lba = uint64_t{u32_at(table, d + 24)} * u32_at(table, d + 12);
            std::fstream file(window, std::ios::in | std::ios::out | std::ios::binary);
            file.seekg(static_cast<std::streamoff>((fat_lba - base_lba) * 512 + 8));
            char byte = 0;
            file.read(&byte, 1);
            // XOR with 0x5A changes the byte whatever its value, so the CRC check must fail.
            byte = static_cast<char>(byte ^ 0x5A);
            file.seekp(static_cast<std::streamoff>((fat_lba - base_lba) * 512 + 8));
            file.write(&byte, 1);
            return;
        }
        // Reached only when none of the ten entries has id 1.
        FAIL() << "no stream partition";
    }

    ProgramResult cli(const std::vector<std::string>& arguments) {
        return run_program(kCli, arguments, {{"TAPELIFT_VOLUMES", volumes.string()}});
    }

    std::unique_ptr<TempDir> scratch;
    fs::path dir;
    fs::path volumes;
};

TEST_F(CliReadOnly, ListsAndReadsLikeANormalMountAndChangesNothing) {
    // Taken before any CLI run, so every later comparison is against the module as SetUp left it.
    const auto module_before = checksums(dir / "module");
    const std::string volumes_before = read_file(volumes);

    for (const char* listing : {"events", "files"}) {
        ProgramResult read_only = cli({"--read-only", listing, "--json"});
        // Drive 1 is the damaged module, read without writing; drive 2 is the copy, which a normal
        // mount repairs. Equal listings mean read-only shows the repaired view.
        ProgramResult normal = cli({"--drive", "2", listing, "--json"});
        ASSERT_EQ(read_only.exit_code, 0) << read_only.err;
        ASSERT_EQ(normal.exit_code, 0) << normal.err;
        EXPECT_EQ(nlohmann::json::parse(read_only.out), nlohmann::json::parse(normal.out)) << listing;
    }
    // The normal mount repaired its copy: the cut-off event is gone there, the recorded one stays.
    nlohmann::json events = nlohmann::json::parse(cli({"--drive", "2", "events", "--json"}).out);
    ASSERT_EQ(events.size(), 1u);
    const std::string recorded = events[0]["name"];
    EXPECT_NE(recorded, kCutOff);
    // The copy started byte-identical to the module, so any difference here is the repair a normal
    // mount writes.
    EXPECT_NE(checksums(dir / "copy"), module_before);

    // Downloads what a normal mount of the copy downloads, byte for byte.
    for (const auto& [where, arguments] : {std::pair{dir / "out", std::vector<std::string>{"--read-only"}},
                                           {dir / "normal", {"--drive", "2"}}}) {
        // Both downloads use --all, so each fetches every event it lists.
        std::vector<std::string> download = arguments;
        download.insert(download.end(), {"download", "--dir", where.string(), "--all"});
        ProgramResult got = cli(download);
        ASSERT_EQ(got.exit_code, 0) << got.err << got.out;
    }
    const std::string program = read_file(dir / "out" / "091231_235958_01.mpg");
    EXPECT_GT(program.size(), 100000u);
    EXPECT_EQ(program, read_file(dir / "normal" / "091231_235958_01.mpg"));
    // Reading a data file counts as a read, so it is allowed under --read-only.
    ProgramResult got = cli({"--read-only", "get", "SYSFILE", "--dir", (dir / "out").string()});
    EXPECT_EQ(got.exit_code, 0) << got.err;
    EXPECT_EQ(read_file(dir / "out" / "SYSFILE"), "system data");

    std::ofstream(dir / "out" / "NEWFILE") << "new";
    // Each command would change the module, its clock, its settings or its firmware; each is
    // refused at once, with no output on stdout.
    const std::vector<std::vector<std::string>> changes = {
        {"delete", "--yes", recorded},
        {"delete", "--all", "--yes"},
        {"put", (dir / "out" / "NEWFILE").string()},
        {"rm", "--yes", "SYSFILE"},
        {"format", "--yes"},
        {"time", "sync"},
        {"mpeg", "set", "--bit-rate", "60"},
        {"params", "create"},
        {"restart", "--yes"},
        {"firmware", "backup", (dir / "out" / "image").string()},
    };
    for (const auto& change : changes) {
        std::vector<std::string> arguments = {"--read-only"};
        arguments.insert(arguments.end(), change.begin(), change.end());
        ProgramResult refused = cli(arguments);
        EXPECT_EQ(refused.exit_code, 2) << change[0];
        EXPECT_EQ(refused.err, kRefused) << change[0];
        EXPECT_EQ(refused.out, "") << change[0];
    }

    // Neither the module files nor the volumes file changed after all the reads and refused
    // commands.
    EXPECT_EQ(checksums(dir / "module"), module_before);
    EXPECT_EQ(read_file(volumes), volumes_before);
    // The damage is still there for a later repair: a normal mount now removes the cut-off event.
    ProgramResult repaired = cli({"events", "--json"});
    // Without --read-only the default drive 1 is mounted normally and repairs the module: the
    // cut-off event goes and one event stays.
    EXPECT_EQ(nlohmann::json::parse(repaired.out).size(), 1u);
    EXPECT_NE(checksums(dir / "module"), module_before);
}

}  // namespace
}  // namespace tapelift::testing
