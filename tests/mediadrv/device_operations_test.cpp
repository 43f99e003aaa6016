// Eject and label erase of the current drive, here on volumes from the volume table.
#include <filesystem>

#include "mediadrv/media_driver.h"
#include "tests/mediadrv/module_fixture.h"

namespace tapelift::testing {
namespace {

using mediadrv::MediaDriver;

// "other" is drive 0, qualifying by its 0x9999 serial, and "module" is drive 1, qualifying by its
// label. Both are candidates.
class DeviceOperationsTest : public VolumeFixture {
  protected:
    void SetUp() override {
        VolumeFixture::SetUp();
        other = add_module("other", "QUORAX", 0x9999ABCD);
        root = add_module("module", "QUORAX", 0x12345678);
    }

    // Collects every drive index that find_first_drive and find_next_drive return, in order.
    std::vector<int32_t> candidates() {
        std::vector<int32_t> found;
        int32_t drive = -1;
        for (int32_t r = driver.find_first_drive("QUORAX", &drive); r == 1;
             r = driver.find_next_drive(&drive)) {
            found.push_back(drive);
        }
        return found;
    }

    std::string other;
    std::string root;
    MediaDriver driver;
};

TEST_F(DeviceOperationsTest, WithoutACurrentDriveNothingIsTouched) {
    // Enumerating does not make a drive current.
    ASSERT_EQ(candidates().size(), 2u);
    std::string before = table_text();
    // With no current drive, both calls give -1. Neither the volumes nor the table text may
    // change.
    EXPECT_EQ(driver.eject_drive(), -1);
    EXPECT_EQ(driver.erase_label(), -1);
    EXPECT_FALSE(std::filesystem::exists(root + ".ejected"));
    EXPECT_FALSE(std::filesystem::exists(other + ".ejected"));
    EXPECT_EQ(table_text(), before);
}

TEST_F(DeviceOperationsTest, EjectMarksTheCurrentTableVolumeAndClosesTheWindow) {
    std::vector<uint8_t> buffer(512);
    // An extended read on drive 1 makes it current and opens the window. Eject then closes the
    // window.
    ASSERT_EQ(driver.extended_read(1, 0x800, 1, buffer.data()), 1);
    ASSERT_TRUE(driver.window_open());
    EXPECT_EQ(driver.eject_drive(), 1);
    EXPECT_FALSE(driver.window_open());
    // A second eject succeeds again and appends a second "ejected" line to the marker file.
    EXPECT_EQ(driver.eject_drive(), 1);
    EXPECT_EQ(read_file(root + ".ejected"), std::vector<uint8_t>({'e', 'j', 'e', 'c', 't', 'e', 'd', '\n',
                                                                  'e', 'j', 'e', 'c', 't', 'e', 'd', '\n'}));
    EXPECT_FALSE(std::filesystem::exists(other + ".ejected"));
}

TEST_F(DeviceOperationsTest, EjectOfAVanishedVolumeFails) {
    std::vector<uint8_t> out(128);
    // get_device_desc also makes drive 1 current. Once its root is removed, eject fails with -1.
    ASSERT_EQ(driver.get_device_desc(1, out.data()), 1);
    std::filesystem::remove_all(root);
    EXPECT_EQ(driver.eject_drive(), -1);
}

TEST_F(DeviceOperationsTest, EraseLabelRewritesOnlyThatLine) {
    std::vector<uint8_t> packet(512);
    // A control read makes drive 1 current for erase_label.
    ASSERT_EQ(driver.read_ctrl(1, 512, packet.data()), 1);
    std::string before = table_text();
    EXPECT_EQ(driver.erase_label(), 1);
    std::string after = table_text();
    // The table line drops the root's trailing separator, uses tabs between fields and writes the
    // serial as eight hex digits. Only the label field becomes empty.
    std::string old_line = root.substr(0, root.size() - 1) + "\tQUORAX\t12345678\tremovable\n";
    std::string new_line = root.substr(0, root.size() - 1) + "\t\t12345678\tremovable\n";
    ASSERT_NE(before.find(old_line), std::string::npos);
    std::string expected = before;
    expected.replace(before.find(old_line), old_line.size(), new_line);
    EXPECT_EQ(after, expected);

    // Found by its label before, the module is now invisible; the one with a 0x9999 serial stays.
    EXPECT_EQ(candidates(), (std::vector<int32_t>{0}));
}

TEST_F(DeviceOperationsTest, EraseLabelOfA9999ModuleLeavesItVisible) {
    std::vector<uint8_t> out(128);
    ASSERT_EQ(driver.get_device_desc(0, out.data()), 1);
    // Drive 0 still qualifies without a label because of its 0x9999 serial.
    EXPECT_EQ(driver.erase_label(), 1);
    EXPECT_EQ(candidates(), (std::vector<int32_t>{0, 1}));
}

TEST_F(DeviceOperationsTest, EraseLabelFailsWhenTheTableIsGone) {
    std::vector<uint8_t> out(128);
    ASSERT_EQ(driver.get_device_desc(1, out.data()), 1);
    std::filesystem::remove(table_path());
    // A missing table gives 0, unlike the -1 for no current drive, and logs a line starting
    // "MEDIADRV: ".
    EXPECT_EQ(driver.erase_label(), 0);
    ASSERT_FALSE(debug_lines.empty());
    EXPECT_EQ(debug_lines.back().rfind("MEDIADRV: ", 0), 0u);
}

}  // namespace
}  // namespace tapelift::testing
