// Drive parameters, the window mapping and sector reads and writes through the window files.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "mediadrv/media_driver.h"
#include "mediadrv/window_map.h"
#include "tests/mediadrv/module_fixture.h"

namespace tapelift::testing {
namespace {

using mediadrv::MediaDriver;
// Window size in sectors, as uint32_t so it adds directly to 32-bit LBAs.
constexpr auto kWindow = static_cast<uint32_t>(mediadrv::kWindowSectors);
// Matches the ModuleFiles default, so LBA kBase is sector 0 of window 0.
constexpr int32_t kBase = 0x800;

class SectorIoTest : public VolumeFixture {
  protected:
    // The fixed "system" volume is listed first, so the module is the second entry and
    // find_first_drive must report index 1; windows 0 and 1 give two adjacent sparse files for
    // boundary tests.
    void SetUp() override {
        VolumeFixture::SetUp();
        add_volume("system", "SYSTEM", 0x11111111, "fixed");
        ModuleFiles files;
        files.base_lba = kBase;
        files.windows = {0, 1};
        root = add_module("module", "QUORAX", 0x12345678, files);
        int32_t found = -1;
        ASSERT_EQ(driver.find_first_drive("QUORAX", &found), 1);
        ASSERT_EQ(found, kDrive);
    }

    // Uses the driver's own naming function, so the tests and the driver always agree on paths.
    std::string stream(uint32_t window) const { return mediadrv::window_file_name(root, window); }

    static constexpr uint8_t kDrive = 1;
    std::string root;
    MediaDriver driver;
};

TEST_F(SectorIoTest, DriveParamsComeFromConfig) {
    DriveParams params{};
    ASSERT_EQ(driver.get_drive_params(kDrive, &params), 1);
    EXPECT_EQ(params.length, 16);
    EXPECT_EQ(params.baseLba, kBase);
    EXPECT_EQ(params.param2, 0x1234);
    EXPECT_EQ(params.param3, 0x5678);
    EXPECT_EQ(driver.current_drive(), kDrive);
}

// Once get_drive_params succeeds the values are cached; rewriting or deleting CONFIG changes
// nothing until find_first_drive refreshes them.
TEST_F(SectorIoTest, ParamsAreCachedUntilTheNextFindFirstDrive) {
    DriveParams params{};
    ASSERT_EQ(driver.get_drive_params(kDrive, &params), 1);
    write_config(root, 16, 0x4000, 1, 2);
    ASSERT_EQ(driver.get_drive_params(kDrive, &params), 1);
    EXPECT_EQ(params.baseLba, kBase);
    // Even a vanished CONFIG is not looked at while the slot is filled.
    std::remove((root + "CONFIG").c_str());
    ASSERT_EQ(driver.get_drive_params(kDrive, &params), 1);
    EXPECT_EQ(params.baseLba, kBase);

    write_config(root, 16, 0x4000, 1, 2);
    int32_t found = -1;
    ASSERT_EQ(driver.find_first_drive("QUORAX", &found), 1);
    ASSERT_EQ(driver.get_drive_params(kDrive, &params), 1);
    EXPECT_EQ(params.baseLba, 0x4000);
}

// The system volume gets a module so drive 0 can be bound; a later cached call for drive 1 does
// not make it current again.
TEST_F(SectorIoTest, CachedParamsLeaveTheCurrentDriveAlone) {
    make_module(dir() + "/system");
    DriveParams params{};
    ASSERT_EQ(driver.get_drive_params(kDrive, &params), 1);
    ASSERT_EQ(driver.get_drive_params(0, &params), 1);
    EXPECT_EQ(driver.current_drive(), 0);
    ASSERT_EQ(driver.get_drive_params(kDrive, &params), 1);
    EXPECT_EQ(driver.current_drive(), 0);
}

TEST_F(SectorIoTest, ShortConfigFailsEveryOperationThatNeedsIt) {
    // 100 bytes still hold all 16 field bytes, so the refusal comes from the file's size, not from
    // the record fields.
    write_config(root, 16, kBase, 0, 0, 100);
    DriveParams params{};
    std::vector<uint8_t> buffer(512);
    EXPECT_EQ(driver.get_drive_params(kDrive, &params), 0);
    EXPECT_EQ(driver.extended_read(kDrive, kBase, 1, buffer.data()), 0);
    EXPECT_EQ(driver.extended_write(kDrive, kBase, 1, buffer.data()), 0);
    ASSERT_FALSE(debug_lines.empty());
    // rfind with position 0 is a starts-with test.
    EXPECT_EQ(debug_lines[0].rfind("MEDIADRV: Error 0 file mediadrv line ", 0), 0u) << debug_lines[0];
    EXPECT_EQ(debug_lines[0].back(), '\n');
}

TEST_F(SectorIoTest, MissingConfigNamesTheFile) {
    std::remove((root + "CONFIG").c_str());
    DriveParams params{};
    EXPECT_EQ(driver.get_drive_params(kDrive, &params), 0);
    ASSERT_EQ(debug_lines.size(), 1u);
    // root already ends in '/', so the path printed is the module directory followed by CONFIG.
    EXPECT_EQ(debug_lines[0].rfind("MEDIADRV: File " + root + "CONFIG Error 2 file mediadrv line ", 0), 0u)
        << debug_lines[0];
}

TEST_F(SectorIoTest, ConfigLengthFieldNeverMovesMoreThanTheRecord) {
    DriveParams params{};
    // Too short to hold the base LBA: refused.
    write_config(root, 4, kBase, 1, 2);
    EXPECT_EQ(driver.get_drive_params(kDrive, &params), 0);
    write_config(root, -1, kBase, 1, 2);
    EXPECT_EQ(driver.get_drive_params(kDrive, &params), 0);

    // Longer than the record: 16 bytes are taken, the caller's record is not overrun.
    struct {
        DriveParams params;
        uint8_t guard[16];
    } out;
    // Filling with 0xA5 makes any write past DriveParams visible in guard.
    std::memset(&out, 0xA5, sizeof out);
    write_config(root, 400, kBase, 1, 2);
    ASSERT_EQ(driver.get_drive_params(kDrive, &out.params), 1);
    EXPECT_EQ(out.params.length, 400);
    EXPECT_EQ(out.params.param3, 2);
    for (uint8_t b : out.guard) {
        ASSERT_EQ(b, 0xA5);
    }
}

// With a 12-byte record the uncovered param3 comes back as -1, not the caller's zero, and the
// cached copy matches byte for byte.
TEST_F(SectorIoTest, ShortRecordReadsTheSameFreshAndCached) {
    write_config(root, 12, kBase, 7, 9);
    DriveParams fresh{}, cached{};
    ASSERT_EQ(driver.get_drive_params(kDrive, &fresh), 1);
    ASSERT_EQ(driver.get_drive_params(kDrive, &cached), 1);
    EXPECT_EQ(fresh.param2, 7);
    EXPECT_EQ(fresh.param3, -1);
    EXPECT_EQ(std::memcmp(&fresh, &cached, sizeof fresh), 0);
}

// kBase + kWindow - 1 is the last sector of window 0, so the two sectors come from offset
// kWindowBytes - 512 of STREAM.000 and offset 0 of STREAM.001, leaving the second file open.
TEST_F(SectorIoTest, ReadSpanningTwoWindowsTakesTheLastAndTheFirstSector) {
    std::vector<uint8_t> last = sector_pattern(1), first = sector_pattern(2);
    write_at(stream(0), kWindowBytes - 512, last);
    write_at(stream(1), 0, first);
    std::vector<uint8_t> buffer(1024);
    ASSERT_EQ(driver.extended_read(kDrive, kBase + kWindow - 1, 2, buffer.data()), 1);
    EXPECT_TRUE(std::equal(last.begin(), last.end(), buffer.begin()));
    EXPECT_TRUE(std::equal(first.begin(), first.end(), buffer.begin() + 512));
    EXPECT_EQ(driver.window_name(), stream(1));
}

TEST_F(SectorIoTest, WindowStartMapsToOffsetZeroOfTheNextFile) {
    std::vector<uint8_t> marker = sector_pattern(3);
    write_at(stream(1), 0, marker);
    std::vector<uint8_t> buffer(512);
    ASSERT_EQ(driver.extended_read(kDrive, kBase + kWindow, 1, buffer.data()), 1);
    EXPECT_EQ(buffer, marker);
}

// The window size is the recorder's, whatever the code around it computes with.
TEST(WindowMapTest, WindowHoldsJustUnderFourGibibytes) {
    // 4290772992 is 8380416 sectors of 512 bytes, 4 MiB short of 2^32; window_count rounds up and
    // sectors_to_window_end gives a full window, never zero, on a boundary.
    EXPECT_EQ(mediadrv::kWindowBytes, 4290772992u);
    EXPECT_EQ(mediadrv::window_count(0), 0u);
    EXPECT_EQ(mediadrv::window_count(mediadrv::kWindowSectors), 1u);
    EXPECT_EQ(mediadrv::window_count(mediadrv::kWindowSectors + 1), 2u);
    EXPECT_EQ(mediadrv::sectors_to_window_end(0), mediadrv::kWindowSectors);
    EXPECT_EQ(mediadrv::sectors_to_window_end(mediadrv::kWindowSectors - 1), 1u);
    EXPECT_EQ(mediadrv::sectors_to_window_end(mediadrv::kWindowSectors), mediadrv::kWindowSectors);
}

TEST_F(SectorIoTest, WindowNamesHaveAtLeastThreeDigits) {
    EXPECT_EQ(mediadrv::window_file_name("/m/", 0), "/m/STREAM.000");
    EXPECT_EQ(mediadrv::window_file_name("/m/", 42), "/m/STREAM.042");
    EXPECT_EQ(mediadrv::window_file_name("/m/", 512), "/m/STREAM.512");
    EXPECT_EQ(mediadrv::window_file_name("/m/", 1000), "/m/STREAM.1000");
    // locate_sector splits a relative sector into window and byte offset: 1000 * kWindow + 5 gives
    // window 1000 at byte 5 * 512 = 2560.
    mediadrv::SectorLocation far = mediadrv::locate_sector(uint64_t{1000} * kWindow + 5);
    EXPECT_EQ(far.window, 1000u);
    EXPECT_EQ(far.byte_offset(), 5u * 512);
}

TEST_F(SectorIoTest, HighestWindowIsNamedAndMappedAndKeptOpen) {
    // LBA base-1 wraps to relative sector 0xFFFFFFFF: window 512, whose end lies past 2^32 sectors.
    const uint64_t offset = (0xFFFFFFFFull - 512ull * kWindow) * 512;
    ModuleFiles files;
    files.base_lba = kBase;
    files.windows = {512};
    // Rewrites CONFIG and adds STREAM.512 to the same module; the STREAM.000 and STREAM.001 files
    // from SetUp are left as they are.
    make_module(root, files);
    std::vector<uint8_t> data = sector_pattern(4);
    // kBase - 1 minus kBase wraps to 4294967295, which is 512 windows plus 4194303 sectors, so the
    // sector sits at byte 2147483136 of STREAM.512.
    const uint32_t lba = kBase - 1;
    ASSERT_EQ(driver.extended_write(kDrive, lba, 1, data.data()), 1);
    EXPECT_EQ(read_at(stream(512), offset, 512), data);
    EXPECT_EQ(driver.window_name(), stream(512));
    // Returns 1 because the write left the window open.
    EXPECT_EQ(driver.close_drive(), 1);

    std::vector<uint8_t> buffer(1024);
    write_at(stream(512), offset - 512, sector_pattern(5));
    ASSERT_EQ(driver.extended_read(kDrive, lba - 1, 2, buffer.data()), 1);
    ASSERT_EQ(driver.extended_read(kDrive, lba, 1, buffer.data() + 512), 1);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 512), sector_pattern(5));
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 512, buffer.end()), data);
    // The write opened the window once and the first read once more; the second read reused it.
    EXPECT_EQ(driver.window_stats().opens, 2u);
}

// Three sectors: the last one of window 0 and the first two of window 1; stat shows STREAM.000 was
// not grown past a full window.
TEST_F(SectorIoTest, WriteCrossingAWindowBoundaryIsSplitOverBothFiles) {
    std::vector<uint8_t> data = sector_pattern(6, 3);
    ASSERT_EQ(driver.extended_write(kDrive, kBase + kWindow - 1, 3, data.data()), 1);
    EXPECT_EQ(read_at(stream(0), kWindowBytes - 512, 512),
              std::vector<uint8_t>(data.begin(), data.begin() + 512));
    EXPECT_EQ(read_at(stream(1), 0, 1024), std::vector<uint8_t>(data.begin() + 512, data.end()));
    struct stat info {};
    ASSERT_EQ(::stat(stream(0).c_str(), &info), 0);
    EXPECT_EQ(static_cast<uint64_t>(info.st_size), kWindowBytes);

    std::vector<uint8_t> back(data.size());
    ASSERT_EQ(driver.extended_read(kDrive, kBase + kWindow - 1, 3, back.data()), 1);
    EXPECT_EQ(back, data);
}

TEST_F(SectorIoTest, WriteIsOnDiskWhenItReturnsAndKeepsTheWindow) {
    std::vector<uint8_t> data = sector_pattern(7, 2);
    ASSERT_EQ(driver.extended_write(kDrive, kBase + 100, 2, data.data()), 1);
    // Read through a separate descriptor right after the call returns, so the data must already be
    // in the file.
    EXPECT_EQ(read_at(stream(0), 100 * 512, 1024), data);
    EXPECT_TRUE(driver.window_open());
    EXPECT_EQ(driver.current_drive(), kDrive);
}

TEST_F(SectorIoTest, WriteUsesOnlyTheLow24BitsOfTheCount) {
    std::vector<uint8_t> data = sector_pattern(8);
    // 0x01000001 masked to 24 bits is 1, so only one sector is written and the next stays zero.
    ASSERT_EQ(driver.extended_write(kDrive, kBase + 3, 0x01000001, data.data()), 1);
    EXPECT_EQ(read_at(stream(0), 3 * 512, 512), data);
    EXPECT_EQ(read_at(stream(0), 4 * 512, 512), std::vector<uint8_t>(512, 0));
}

// The first read opens and positions once; each following consecutive LBA continues from the
// current position, and only the jump back to +5 costs a second seek.
TEST_F(SectorIoTest, SequentialReadsReuseTheWindowWithoutPositioning) {
    std::vector<uint8_t> buffer(512);
    ASSERT_EQ(driver.extended_read(kDrive, kBase + 10, 1, buffer.data()), 1);
    EXPECT_EQ(driver.window_stats().opens, 1u);
    EXPECT_EQ(driver.window_stats().seeks, 1u);
    for (uint32_t lba = kBase + 11; lba < kBase + 20; ++lba) {
        ASSERT_EQ(driver.extended_read(kDrive, lba, 1, buffer.data()), 1);
    }
    EXPECT_EQ(driver.window_stats().opens, 1u);
    EXPECT_EQ(driver.window_stats().seeks, 1u);
    ASSERT_EQ(driver.extended_read(kDrive, kBase + 5, 1, buffer.data()), 1);
    EXPECT_EQ(driver.window_stats().seeks, 2u);
}

TEST_F(SectorIoTest, FindFirstDriveAndCloseDriveMakeTheNextReadReopen) {
    std::vector<uint8_t> buffer(512);
    ASSERT_EQ(driver.extended_read(kDrive, kBase, 1, buffer.data()), 1);
    int32_t found = -1;
    // find_first_drive drops the open window, so the next read counts a second open.
    ASSERT_EQ(driver.find_first_drive("QUORAX", &found), 1);
    ASSERT_EQ(driver.extended_read(kDrive, kBase + 1, 1, buffer.data()), 1);
    EXPECT_EQ(driver.window_stats().opens, 2u);

    EXPECT_EQ(driver.close_drive(), 1);
    // Nothing is open any more, so the second close reports 0, yet window_name still gives the
    // last file.
    EXPECT_EQ(driver.close_drive(), 0);
    EXPECT_EQ(driver.window_name(), stream(0));
    ASSERT_EQ(driver.extended_read(kDrive, kBase + 2, 1, buffer.data()), 1);
    EXPECT_EQ(driver.window_stats().opens, 3u);
}

TEST_F(SectorIoTest, FailedReadsLogAndCloseTheWindow) {
    std::vector<uint8_t> buffer(1024);
    // Window 2 does not exist.
    EXPECT_EQ(driver.extended_read(kDrive, kBase + 2 * kWindow, 1, buffer.data()), 0);
    ASSERT_EQ(debug_lines.size(), 1u);
    EXPECT_EQ(debug_lines[0].rfind("MEDIADRV: Error 2 file mediadrv line ", 0), 0u) << debug_lines[0];
    EXPECT_NE(debug_lines[0].back(), '\n');
    EXPECT_FALSE(driver.window_open());

    // A window file shorter than the read.
    ASSERT_EQ(::truncate(stream(0).c_str(), 512), 0);
    EXPECT_EQ(driver.extended_read(kDrive, kBase, 2, buffer.data()), 0);
    ASSERT_EQ(debug_lines.size(), 2u);
    EXPECT_EQ(debug_lines[1].rfind("MEDIADRV: Error 0 file mediadrv line ", 0), 0u) << debug_lines[1];
    EXPECT_EQ(debug_lines[1].back(), '\n');
    EXPECT_FALSE(driver.window_open());
}

TEST_F(SectorIoTest, WriteToAMissingWindowFailsQuietly) {
    std::vector<uint8_t> data = sector_pattern(9);
    // Unlike a failed read, a write to a missing window logs nothing.
    EXPECT_EQ(driver.extended_write(kDrive, kBase + 3 * kWindow, 1, data.data()), 0);
    EXPECT_TRUE(debug_lines.empty());
    EXPECT_FALSE(driver.window_open());
}

TEST_F(SectorIoTest, DriveOutsideTheListFails) {
    DriveParams params{};
    std::vector<uint8_t> buffer(512);
    // Index 9 lies past the two listed volumes.
    EXPECT_EQ(driver.get_drive_params(9, &params), 0);
    EXPECT_EQ(driver.extended_read(9, kBase, 1, buffer.data()), 0);
}

class DriveListOnFirstUseTest : public VolumeFixture {};

TEST_F(DriveListOnFirstUseTest, BindingAKnownIndexWithoutEnumeratingStillReachesTheModule) {
    std::string root = add_module("module");
    write_at(root + "STREAM.000", 0, sector_pattern(10));
    MediaDriver driver;
    std::vector<uint8_t> buffer(512);
    // No find_first_drive first: the driver builds the list itself, and the module, as the only
    // volume, is index 0.
    EXPECT_EQ(driver.extended_read(0, 0x800, 1, buffer.data()), 1);
    EXPECT_EQ(buffer, sector_pattern(10));
}

}  // namespace
}  // namespace tapelift::testing

namespace tapelift::testing {
namespace {

class DrivesBeyondTheCacheTest : public VolumeFixture {};

TEST_F(DrivesBeyondTheCacheTest, IndexesPast25AreServedWithoutACacheSlot) {
    for (int i = 0; i < 28; ++i) {
        add_volume("v" + std::to_string(i), "OTHER", 0x12345678);
    }
    std::string root = add_module("module");
    mediadrv::MediaDriver driver;
    int32_t drive = -1;
    ASSERT_EQ(driver.find_first_drive("QUORAX", &drive), 1);
    // The 28 other volumes come first, so the module is index 28.
    ASSERT_EQ(drive, 28);
    DriveParams params{};
    ASSERT_EQ(driver.get_drive_params(28, &params), 1);
    EXPECT_EQ(params.baseLba, 0x800);
    // No slot holds it, so CONFIG is read again; nothing spills into other drives' slots.
    write_config(root, 16, 0x900, 0, 0);
    // CONFIG is read again on each call for this index, so the new base 0x900 shows up at once and
    // the read below uses it.
    ASSERT_EQ(driver.get_drive_params(28, &params), 1);
    EXPECT_EQ(params.baseLba, 0x900);
    std::vector<uint8_t> buffer(512);
    write_at(root + "STREAM.000", 0, sector_pattern(11));
    ASSERT_EQ(driver.extended_read(28, 0x900, 1, buffer.data()), 1);
    EXPECT_EQ(buffer, sector_pattern(11));
}

}  // namespace
}  // namespace tapelift::testing
