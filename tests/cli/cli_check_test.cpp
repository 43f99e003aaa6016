// tapelift-cli check on modules made by dvrsim, clean and damaged byte by byte through the raw media driver:
// what it reports, its exit status, and that it leaves every byte of the module as it was.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "mediadrv/mediadrv.h"
#include "recfs/filesys/on_disk.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace tapelift::testing {
namespace {

namespace fs = std::filesystem;
namespace disk = recfs::disk;
using Json = nlohmann::json;

// Both programs come from the build directory; dvrsim builds and records the module images that
// the CLI then checks.
const std::string kCli = std::string(TAPELIFT_BIN_DIR) + "/tapelift-cli";
const std::string kDvrsim = std::string(TAPELIFT_BIN_DIR) + "/dvrsim";

// Sectors of the module by LBA, and the places of the stream partition's tables.
class ModuleBytes {
  public:
    // Opens the first drive marked QUORAX and reads the partition table from the sector at
    // baseLba. It keeps the stream partition's descriptor (the last match if there are several)
    // and computes its layout from it.
    ModuleBytes() {
        int32_t drive = -1;
        EXPECT_EQ(FindFirstDrive("QUORAX", &drive), 1);
        drive_ = static_cast<uint8_t>(drive);
        DriveParams params{};
        EXPECT_EQ(GetDriveParams(drive_, &params), 1);
        const std::vector<uint8_t> table = read(static_cast<uint32_t>(params.baseLba), 1);
        for (int p = 0; p < disk::kMaxPartitions; ++p) {
            disk::PartitionDescriptor d = disk::decode_descriptor(table.data() + disk::descriptor_offset(p));
            if (d.id == disk::kStreamPartitionId) {
                descriptor_ = d;
            }
        }
        layout_ = disk::layout_of(descriptor_);
    }
    // Closes the drive, which is why each test scopes its ModuleBytes in a block that ends before
    // the CLI runs.
    ~ModuleBytes() { CloseDrive(); }

    std::vector<uint8_t> read(uint64_t lba, uint32_t sectors) {
        std::vector<uint8_t> bytes(size_t{sectors} * disk::kSectorBytes);
        EXPECT_EQ(ExtendedRead(drive_, static_cast<uint32_t>(lba), sectors, bytes.data()), 1);
        return bytes;
    }
    // The sector count is the byte count divided by kSectorBytes, so bytes must be a whole number
    // of sectors.
    void write(uint64_t lba, const std::vector<uint8_t>& bytes) {
        EXPECT_EQ(ExtendedWrite(drive_, static_cast<uint32_t>(lba),
                                static_cast<uint32_t>(bytes.size() / disk::kSectorBytes), bytes.data()),
                  1);
    }

    // These locate copy 0 or 1 of the FAT and of the file table through the layout; the sizes
    // below are in sectors.
    uint64_t fat_lba(int copy) const { return layout_.block_lba(layout_.fat_copy_block(copy)); }
    uint64_t table_lba(int copy) const { return layout_.block_lba(layout_.table_copy_block(copy)); }
    uint32_t fat_sectors() const { return layout_.fat_blocks * layout_.sectors_per_block; }
    uint32_t table_sectors() const { return layout_.table_blocks * layout_.sectors_per_block; }
    uint32_t entry_size() const { return disk::entry_bytes(descriptor_); }

    // The offset of the named entry in a file-table copy.
    size_t entry_offset(const std::vector<uint8_t>& table, const std::string& name) const {
        // Scans every entry slot, skipping unused ones, and compares the name stored at kEntryName
        // as a null-terminated string. The result is a byte offset into the table copy.
        for (uint32_t i = 0; i < descriptor_.entry_count; ++i) {
            const uint8_t* entry = table.data() + size_t{i} * entry_size();
            if (disk::entry_in_use(entry) &&
                name == reinterpret_cast<const char*>(entry + disk::kEntryName)) {
                return size_t{i} * entry_size();
            }
        }
        ADD_FAILURE() << "no entry " << name;
        return 0;
    }
    // Changes the named file's entry in both file-table copies, its CRC kept valid.
    void edit_entry(const std::string& name, const std::function<void(uint8_t*)>& change) {
        // Both copies get the same change, so the check cannot fall back on an untouched copy and
        // the edit is the only fault it sees.
        for (int copy = 0; copy < 2; ++copy) {
            std::vector<uint8_t> table = read(table_lba(copy), table_sectors());
            uint8_t* entry = table.data() + entry_offset(table, name);
            change(entry);
            disk::seal_entry(entry, entry_size());
            write(table_lba(copy), table);
        }
    }
    uint16_t entry_u16(const std::string& name, size_t field) {
        // Reads copy 0 only; the helpers above keep both copies equal.
        const std::vector<uint8_t> table = read(table_lba(0), table_sectors());
        return disk::load_u16_le(table.data(), entry_offset(table, name) + field);
    }
    // Changes one FAT entry in both copies, their CRCs kept valid.
    void set_fat(uint16_t cluster, uint16_t value) {
        for (int copy = 0; copy < 2; ++copy) {
            // Each copy is read whole, changed at one cluster, and resealed over
            // descriptor().fat_bytes before being written back.
            std::vector<uint8_t> fat = read(fat_lba(copy), fat_sectors());
            disk::set_fat_entry(fat.data(), cluster, value);
            disk::seal_fat(fat.data(), descriptor_.fat_bytes);
            write(fat_lba(copy), fat);
        }
    }
    uint64_t cluster_lba(uint16_t cluster) const { return layout_.block_lba(layout_.cluster_block(cluster)); }
    const disk::PartitionDescriptor& descriptor() const { return descriptor_; }

  private:
    uint8_t drive_ = 0;
    disk::PartitionDescriptor descriptor_;
    disk::PartitionLayout layout_;
};

class CliCheck : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Without ffmpeg the clip path stays empty, and SetUp skips every test.
        if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
            return;
        }
        // The process id in the name keeps concurrent runs from sharing a clip.
        clip() = fs::temp_directory_path() / ("cli-check-clip-" + std::to_string(::getpid()) + ".mpg");
        // Makes a 2-second, 352x288, 25 fps test picture in MPEG-2 with a 440 Hz tone in MP2,
        // written as VOB, once for the whole suite.
        std::string make_clip =
            "ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i "
            "sine=frequency=440 -t 2 -c:v mpeg2video -b:v 2M -maxrate 2M -bufsize 1835k "
            "-c:a mp2 -b:a 192k -f vob '" +
            clip().string() + "'";
        ASSERT_EQ(std::system(make_clip.c_str()), 0);
    }
    static void TearDownTestSuite() { fs::remove(clip()); }
    // A function-local static, so the static suite hooks and every fixture instance share one
    // path.
    static fs::path& clip() {
        static fs::path path;
        return path;
    }

    // A module with two recorded events, "first" and "second".
    void SetUp() override {
        if (clip().empty()) {
            GTEST_SKIP() << "ffmpeg is not installed";
        }
        // The directory is named by process and test, and cleared first so that a run which died
        // earlier leaves nothing behind.
        dir = fs::temp_directory_path() / ("cli-check-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "system");
        volumes = dir / "volumes";
        // The volume list starts with only a fixed SYSTEM volume. setenv gives the list to this
        // process as well, while cli() passes it to the CLI explicitly.
        std::ofstream(volumes) << (dir / "system").string() << "\tSYSTEM\t00000001\tfixed\n";
        ::setenv("TAPELIFT_VOLUMES", volumes.c_str(), 1);
        ProgramResult made = run_program(
            kDvrsim, {"create", (dir / "module").string(), "--size", "64M", "--volumes", volumes.string()});
        ASSERT_EQ(made.exit_code, 0) << made.err;
        // The same clip is recorded twice, under the names the tests look up.
        for (const char* name : {"first", "second"}) {
            ProgramResult recorded =
                run_program(kDvrsim, {"record", (dir / "module").string(), "--name", name, clip().string()});
            ASSERT_EQ(recorded.exit_code, 0) << recorded.err;
        }
    }
    void TearDown() override { fs::remove_all(dir); }

    ProgramResult cli(const std::vector<std::string>& arguments) {
        return run_program(kCli, arguments, {{"TAPELIFT_VOLUMES", volumes.string()}});
    }
    // The JSON report; also checks that the text report carries the same findings.
    Json check(int expected_exit) {
        // Runs the check twice, as text and as JSON, and requires the same exit status from both.
        ProgramResult text = cli({"check"});
        EXPECT_EQ(text.exit_code, expected_exit) << text.out << text.err;
        ProgramResult json = cli({"check", "--json"});
        EXPECT_EQ(json.exit_code, expected_exit) << json.err;
        // Parses without exceptions: bad JSON yields a discarded value, which the next expectation
        // reports instead of throwing.
        Json report = Json::parse(json.out, nullptr, false);
        EXPECT_FALSE(report.is_discarded()) << json.out;
        EXPECT_EQ(report["version"], 1);
        // Every finding's text must appear as a whole line of the text report.
        for (const Json& finding : report["findings"]) {
            EXPECT_NE(text.out.find(finding["text"].get<std::string>() + "\n"), std::string::npos)
                << finding << "\n"
                << text.out;
        }
        // The text summary is "No problems found" when clean, else the count followed by
        // "problem", which also matches the plural.
        const std::string summary = report["findings"].empty()
                                        ? "No problems found"
                                        : std::to_string(report["findings"].size()) + " problem";
        EXPECT_NE(text.out.find(summary), std::string::npos) << text.out;
        return report;
    }
    static std::vector<Json> findings_of(const Json& report, const std::string& kind) {
        std::vector<Json> found;
        for (const Json& finding : report["findings"]) {
            if (finding["kind"] == kind) {
                found.push_back(finding);
            }
        }
        return found;
    }
    static Json event_of(const Json& report, const std::string& name) {
        for (const Json& event : report["events"]) {
            if (event["name"] == name) {
                return event;
            }
        }
        // A null value when no event has the name.
        return {};
    }

    fs::path dir;
    fs::path volumes;
};

TEST_F(CliCheck, CleanModuleHasNoFindingsAndEveryEventDownloadsWhole) {
    ProgramResult text = cli({"check"});
    EXPECT_EQ(text.exit_code, 0) << text.out << text.err;
    EXPECT_TRUE(text.out.ends_with("No problems found; the module was not changed.\n")) << text.out;
    Json report = check(0);
    EXPECT_TRUE(report["clean"].get<bool>());
    EXPECT_TRUE(report["findings"].empty()) << report.dump(2);
    // A clean module keeps copy 0 of each of its two partitions and reports copy 1 as clean as
    // well.
    ASSERT_EQ(report["partitions"].size(), 2u);
    for (const Json& partition : report["partitions"]) {
        EXPECT_EQ(partition["kept_copy"], 0);
        EXPECT_EQ(partition["copies"][1]["state"], "clean");
    }
    ASSERT_EQ(report["events"].size(), 2u);
    for (const Json& event : report["events"]) {
        EXPECT_EQ(event["index"], "valid");
        EXPECT_GT(event["block_count"].get<int>(), 0);
        EXPECT_TRUE(event["times_in_order"].get<bool>());
        EXPECT_TRUE(event["downloadable"].get<bool>()) << event;
    }
}

TEST_F(CliCheck, DamagedFirstFatCopyNamesTheCopyAndKeepsCopyOne) {
    {
        ModuleBytes module;
        // Only the first sector of FAT copy 0 is changed, and it is not resealed, so that copy's
        // CRC fails while copy 1 stays intact.
        std::vector<uint8_t> fat = module.read(module.fat_lba(0), 1);
        fat[disk::kFatEntries + 2 * 3] ^= 0x40;
        module.write(module.fat_lba(0), fat);
    }
    Json report = check(1);
    std::vector<Json> bad_copy = findings_of(report, "fat-copy");
    ASSERT_EQ(bad_copy.size(), 1u) << report.dump(2);
    EXPECT_EQ(bad_copy[0]["copy"], 0);
    EXPECT_EQ(bad_copy[0]["text"], "partition 1: copy 0: FAT CRC mismatch");
    std::vector<Json> choice = findings_of(report, "copy-choice");
    ASSERT_EQ(choice.size(), 1u);
    EXPECT_EQ(choice[0]["text"],
              "partition 1: the mount would keep copy 1 and recover the partition (status 32)");
    // The report's kept copy agrees with the copy-choice finding.
    EXPECT_EQ(report["partitions"][0]["kept_copy"], 1);
    // The kept copy is sound: the events still download.
    EXPECT_TRUE(event_of(report, "first")["downloadable"].get<bool>());
}

TEST_F(CliCheck, UnclosedFileAndBrokenIndexHeaderAreFound) {
    {
        ModuleBytes module;
        // edit_entry reseals the entry, so the not-closed flag is the only thing wrong with it.
        module.edit_entry("first", [](uint8_t* entry) { entry[disk::kEntryNotClosed] = 1; });
        // A byte under the index header's CRC.
        const uint16_t first = module.entry_u16("second", disk::kEntryFirstCluster);
        // The header is the first sector of the second event's first cluster, changed here without
        // resealing.
        std::vector<uint8_t> header = module.read(module.cluster_lba(first), 1);
        header[24] ^= 0x01;
        module.write(module.cluster_lba(first), header);
    }
    Json report = check(1);
    std::vector<Json> unclosed = findings_of(report, "unclosed");
    ASSERT_EQ(unclosed.size(), 1u) << report.dump(2);
    EXPECT_EQ(unclosed[0]["file"], "first");
    // An unclosed file is reported and also marked not downloadable.
    EXPECT_FALSE(event_of(report, "first")["downloadable"].get<bool>());

    const Json broken = event_of(report, "second");
    EXPECT_EQ(broken["index"], "header CRC mismatch");
    EXPECT_FALSE(broken["header_crc_ok"].get<bool>());
    EXPECT_FALSE(broken["downloadable"].get<bool>());
    std::vector<Json> header = findings_of(report, "index-header");
    ASSERT_EQ(header.size(), 1u);
    EXPECT_EQ(header[0]["file"], "second");
}

TEST_F(CliCheck, SharedClusterIsFoundAndTheModuleIsLeftAsItWas) {
    {
        ModuleBytes module;
        // The second event's chain runs on into the first's.
        module.set_fat(module.entry_u16("second", disk::kEntryLastCluster),
                       module.entry_u16("first", disk::kEntryFirstCluster));
    }
    // Maps every regular file under the module directory to a hash of its contents, so comparing
    // two snapshots shows whether any byte changed.
    auto checksums = [&] {
        std::map<std::string, size_t> sums;
        for (const auto& file : fs::recursive_directory_iterator(dir / "module")) {
            if (file.is_regular_file()) {
                sums[file.path().string()] = std::hash<std::string>{}(read_file(file.path()));
            }
        }
        return sums;
    };
    const auto before = checksums();
    Json report = check(1);
    // The check must leave every file of the module unchanged.
    EXPECT_EQ(checksums(), before);

    std::vector<Json> shared = findings_of(report, "shared-cluster");
    ASSERT_EQ(shared.size(), 1u) << report.dump(2);
    EXPECT_EQ(shared[0]["file"], "second");
    EXPECT_NE(shared[0]["text"].get<std::string>().find("also in the chain of file 'first'"),
              std::string::npos);
    EXPECT_TRUE(event_of(report, "first")["downloadable"].get<bool>());
    // Only the event whose chain runs into another is not downloadable; the first event's own
    // chain is intact.
    EXPECT_FALSE(event_of(report, "second")["downloadable"].get<bool>());

    // A mount would repair it: the check runs on the module bound only, never mounted.
    ProgramResult events = cli({"events", "--json"});
    ASSERT_EQ(events.exit_code, 0);
    // The files now differ, which shows the snapshot does see changes, and the repaired module
    // then checks clean with exit 0.
    EXPECT_NE(checksums(), before);
    check(0);
}

}  // namespace
}  // namespace tapelift::testing
