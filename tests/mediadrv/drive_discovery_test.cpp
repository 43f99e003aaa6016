// Which volumes FindFirstDrive/FindNextDrive return, and in what order.
#include <unistd.h>

#include <filesystem>

#include "mediadrv/media_driver.h"
#include "tests/mediadrv/module_fixture.h"

namespace tapelift::testing {
namespace {

using mediadrv::MediaDriver;

class DriveDiscoveryTest : public VolumeFixture {
  protected:
    // Every drive index the enumeration returns, first call included.
    std::vector<int32_t> enumerate(const char* label = "QUORAX") {
        std::vector<int32_t> found;
        int32_t drive = -7;
        // If the first call does not return 1, the result is empty and find_next_drive is never
        // called.
        if (driver.find_first_drive(label, &drive) != 1) {
            return found;
        }
        found.push_back(drive);
        while (driver.find_next_drive(&drive) == 1) {
            found.push_back(drive);
        }
        return found;
    }

    MediaDriver driver;
};

TEST_F(DriveDiscoveryTest, LabelMustMatchExactlyAndCaseSensitively) {
    add_volume("lower", "quorax", 0x12345678);
    add_volume("exact", "QUORAX", 0x12345678);
    add_volume("prefix", "QUORA", 0x12345678);
    add_volume("longer", "QUORAX2", 0x12345678);
    add_volume("exact2", "QUORAX", 0);
    // Only indices 1 and 4 match "QUORAX" exactly. "quorax", "QUORA" and "QUORAX2" do not, and a
    // serial of 0 gives no exemption.
    EXPECT_EQ(enumerate(), (std::vector<int32_t>{1, 4}));
    // The wanted label is whatever the caller passes.
    EXPECT_EQ(enumerate("quorax"), (std::vector<int32_t>{0}));
}

TEST_F(DriveDiscoveryTest, SerialWithHigh16Bits9999QualifiesWithAnyLabel) {
    add_volume("almost", "other", 0x9998FFFF);
    add_volume("low", "", 0x99990000);
    add_volume("high", "other", 0x9999FFFF);
    add_volume("swapped", "other", 0x00009999);
    add_volume("above", "other", 0x999A0000);
    // Only 0x99990000 and 0x9999FFFF have high 16 bits 0x9999. An empty label does not matter for
    // them. 0x9998FFFF, 0x00009999 and 0x999A0000 do not qualify.
    EXPECT_EQ(enumerate(), (std::vector<int32_t>{1, 2}));
}

TEST_F(DriveDiscoveryTest, DriveIndexIsThePositionInTheTable) {
    add_volume("c", "SYSTEM", 0x11111111, "fixed");
    add_volume("d", "DATA", 0x22222222, "fixed");
    add_module("e");
    int32_t drive = -1;
    ASSERT_EQ(driver.find_first_drive("QUORAX", &drive), 1);
    // The index counts every table line, the fixed volumes included, so the third line gives 2.
    EXPECT_EQ(drive, 2);
    EXPECT_EQ(driver.find_next_drive(&drive), 0);
    // Enumeration does not make a drive current.
    EXPECT_EQ(driver.current_drive(), -1);
}

TEST_F(DriveDiscoveryTest, FloppyRootsNeverQualifyButOnlyAtTheStartOfTheRoot) {
    // Relative roots "A:" and "b:" name real directories here, so only the floppy rule can refuse them.
    std::string saved = std::filesystem::current_path();
    // The relative roots are resolved against the working directory, which is restored before the
    // checks.
    std::filesystem::current_path(dir());
    for (const char* name : {"A:", "b:", "c:"}) {
        std::filesystem::create_directory(dir() + "/" + name);
    }
    add_table_line("A:", "QUORAX", 0x9999ABCD, "removable");
    add_table_line("b:/", "QUORAX", 0x9999ABCD, "removable");
    add_table_line("c:", "QUORAX", 0x12345678, "removable");
    add_volume(dir() + "/a:", "QUORAX", 0x12345678);
    std::vector<int32_t> found = enumerate();
    std::filesystem::current_path(saved);
    // "A:" and "b:/" are refused despite their 0x9999 serials. "c:" qualifies by label, and the
    // absolute root ending in "a:" qualifies because the floppy rule looks only at the start of
    // the root.
    EXPECT_EQ(found, (std::vector<int32_t>{2, 3}));
}

TEST_F(DriveDiscoveryTest, CdromIsSkippedOnlyByFindFirstDrive) {
    add_volume("disc1", "QUORAX", 0x12345678, "cdrom");
    add_volume("card", "QUORAX", 0x12345678, "removable");
    add_volume("disc2", "QUORAX", 0x9999ABCD, "cdrom");
    // find_first_drive skips the cdrom at 0. find_next_drive still returns the cdrom at 2, which
    // qualifies by its 0x9999 serial.
    EXPECT_EQ(enumerate(), (std::vector<int32_t>{1, 2}));
}

TEST_F(DriveDiscoveryTest, OnlyCdromsMeansNothingFound) {
    add_volume("disc", "QUORAX", 0x9999ABCD, "cdrom");
    int32_t drive = -1;
    EXPECT_EQ(driver.find_first_drive("QUORAX", &drive), 0);
    // Nothing qualifies, so the result is 0 and the drive argument keeps -1.
    EXPECT_EQ(drive, -1);
}

TEST_F(DriveDiscoveryTest, UnreachableRootDoesNotQualify) {
    // The final false leaves the root unreachable, so that line never qualifies despite its 0x9999
    // serial.
    add_volume("gone", "QUORAX", 0x9999ABCD, "removable", false);
    add_volume("here", "QUORAX", 0x12345678);
    EXPECT_EQ(enumerate(), (std::vector<int32_t>{1}));
}

TEST_F(DriveDiscoveryTest, MoreThan52RootsAreRefused) {
    for (int i = 0; i < 51; ++i) {
        add_volume("v" + std::to_string(i), "OTHER", 0x12345678);
    }
    add_volume("module", "QUORAX", 0x12345678);
    int32_t drive = -1;
    ASSERT_EQ(driver.find_first_drive("QUORAX", &drive), 1);
    // 52 lines take indices 0..51, and the module on the last line is found at 51.
    EXPECT_EQ(drive, 51);

    add_volume("one-too-many", "QUORAX", 0x12345678);
    drive = -1;
    // A 53rd line makes the whole table refused. Even the module at 51 is not found, and
    // find_next_drive leaves drive at -1.
    EXPECT_EQ(driver.find_first_drive("QUORAX", &drive), 0);
    EXPECT_EQ(driver.find_next_drive(&drive), 0);
    EXPECT_EQ(drive, -1);
}

TEST_F(DriveDiscoveryTest, FindFirstDriveRestartsTheEnumeration) {
    add_module("one");
    add_module("two");
    int32_t drive = -1;
    ASSERT_EQ(driver.find_first_drive("QUORAX", &drive), 1);
    ASSERT_EQ(driver.find_next_drive(&drive), 1);
    EXPECT_EQ(drive, 1);
    // Once the list is exhausted, further find_next_drive calls keep returning 0.
    EXPECT_EQ(driver.find_next_drive(&drive), 0);
    EXPECT_EQ(driver.find_next_drive(&drive), 0);
    // find_first_drive starts over from index 0.
    ASSERT_EQ(driver.find_first_drive("QUORAX", &drive), 1);
    EXPECT_EQ(drive, 0);
}

TEST_F(DriveDiscoveryTest, FindNextDriveSeesVolumesAddedSinceFindFirst) {
    add_module("one");
    int32_t drive = -1;
    ASSERT_EQ(driver.find_first_drive("QUORAX", &drive), 1);
    add_module("late");
    // find_next_drive reads the table again, so a line added after find_first_drive is still
    // returned.
    ASSERT_EQ(driver.find_next_drive(&drive), 1);
    EXPECT_EQ(drive, 1);
}

TEST_F(DriveDiscoveryTest, MalformedTableFailsWithAMessageNamingTheLine) {
    add_module("one");
    std::string text = table_text() + "/tmp/x\tQUORAX\tnot-hex\tfixed\n";
    write_file(table_path(), std::vector<uint8_t>(text.begin(), text.end()));
    int32_t drive = -1;
    EXPECT_EQ(driver.find_first_drive("QUORAX", &drive), 0);
    ASSERT_FALSE(debug_lines.empty());
    EXPECT_NE(debug_lines.back().find("line 3"), std::string::npos) << debug_lines.back();
}

TEST_F(DriveDiscoveryTest, WantedLabelKeepsAtMost80Characters) {
    std::string label(80, 'Q');
    add_volume("long", label, 0x12345678);
    std::string longer = label + "EXTRA";
    int32_t drive = -1;
    // The wanted label is cut to 80 characters, so "EXTRA" is dropped and the 80-character label
    // matches.
    EXPECT_EQ(driver.find_first_drive(longer.c_str(), &drive), 1);
    EXPECT_EQ(drive, 0);
}

}  // namespace
}  // namespace tapelift::testing
