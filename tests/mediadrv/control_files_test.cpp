// The mailbox file API and the device description VERSION.
#include <filesystem>

#include "mediadrv/media_driver.h"
#include "tests/mediadrv/module_fixture.h"

namespace tapelift::testing {
namespace {

using mediadrv::MediaDriver;

// Every test starts with one module volume. `root` is used with file names appended directly, as
// in root + "API", so it ends in a separator.
class ControlFilesTest : public VolumeFixture {
  protected:
    void SetUp() override {
        VolumeFixture::SetUp();
        root = add_module("module");
    }

    // Fills the record with 0x5C after the given head bytes, so any byte the check wrongly reads
    // beyond the head would change the result.
    std::vector<uint8_t> version_record(std::initializer_list<uint8_t> head) {
        std::vector<uint8_t> record(512, 0x5C);
        std::copy(head.begin(), head.end(), record.begin());
        return record;
    }

    std::string root;
    MediaDriver driver;
};

TEST_F(ControlFilesTest, PacketWrittenToTheMailboxReadsBack) {
    std::vector<uint8_t> packet = sector_pattern(20);
    // write_ctrl returns 1 on success, puts the packet in the module's API file and makes drive 0
    // current.
    ASSERT_EQ(driver.write_ctrl(0, 512, packet.data()), 1);
    EXPECT_EQ(read_file(root + "API"), packet);
    EXPECT_EQ(driver.current_drive(), 0);

    std::vector<uint8_t> reply = sector_pattern(21);
    // A reply placed in the API file is what read_ctrl hands back.
    write_file(root + "API", reply);
    std::vector<uint8_t> buffer(512);
    ASSERT_EQ(driver.read_ctrl(0, 512, buffer.data()), 1);
    EXPECT_EQ(buffer, reply);
}

// tmpfs refuses O_DIRECT, so the mailbox must still work there. The volume name carries the
// process id so parallel runs do not collide. It is drive 1 because it was added after the
// fixture's module.
TEST_F(ControlFilesTest, MailboxOnAFileSystemWithoutDirectIo) {
    if (!std::filesystem::is_directory("/dev/shm")) {
        GTEST_SKIP() << "no tmpfs at /dev/shm";
    }
    std::string shm = "/dev/shm/tapelift-test-" + std::to_string(::getpid());
    std::string shm_root = add_volume(shm, "TMPFS", 0x9999ABCD);
    write_file(shm_root + "API", std::vector<uint8_t>(512, 0));
    std::vector<uint8_t> packet = sector_pattern(22);
    EXPECT_EQ(driver.write_ctrl(1, 512, packet.data()), 1);
    std::vector<uint8_t> buffer(512);
    EXPECT_EQ(driver.read_ctrl(1, 512, buffer.data()), 1);
    EXPECT_EQ(buffer, packet);
    std::filesystem::remove_all(shm);
}

TEST_F(ControlFilesTest, MissingMailboxIsReportedWithItsName) {
    std::filesystem::remove(root + "API");
    std::vector<uint8_t> packet(512);
    // Both calls fail with 0. Each logs one line that names the path and errno 2 and has no
    // trailing newline.
    EXPECT_EQ(driver.write_ctrl(0, 512, packet.data()), 0);
    EXPECT_EQ(driver.read_ctrl(0, 512, packet.data()), 0);
    ASSERT_EQ(debug_lines.size(), 2u);
    for (const std::string& line : debug_lines) {
        EXPECT_EQ(line.rfind("MEDIADRV: File " + root + "API Error 2 file mediadrv line ", 0), 0u) << line;
        EXPECT_NE(line.back(), '\n');
    }
    // The mailbox is not created by a write.
    EXPECT_FALSE(std::filesystem::exists(root + "API"));
    // The drive becomes current even though the mailbox call failed.
    EXPECT_EQ(driver.current_drive(), 0);
}

TEST_F(ControlFilesTest, ShortReplyIsDeliveredAsFarAsItGoes) {
    write_file(root + "API", {1, 2, 3});
    std::vector<uint8_t> buffer(512, 0xEE);
    // A 3-byte reply still counts as success. Only those 3 bytes are copied, and the rest of the
    // buffer keeps 0xEE.
    EXPECT_EQ(driver.read_ctrl(0, 512, buffer.data()), 1);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[2], 3);
    EXPECT_EQ(buffer[3], 0xEE);
}

TEST_F(ControlFilesTest, NegativeCountIsRefused) {
    std::vector<uint8_t> buffer(512);
    // A negative count, such as -512 or -1, fails with 0 before any file is touched.
    EXPECT_EQ(driver.write_ctrl(0, -512, buffer.data()), 0);
    EXPECT_EQ(driver.read_ctrl(0, -1, buffer.data()), 0);
}

TEST_F(ControlFilesTest, DescriptionWithAMatchingCheckByteIsCopiedWhole) {
    // L = 6; bytes 0..4 sum to 0x20; byte 5 is outside the sum; byte 6 = 0xFF - 0x20.
    write_file(root + "VERSION", version_record({6, 0x10, 0x05, 0x03, 0x02, 0x77, 0xDF, 0x99}));
    std::vector<uint8_t> out(128, 0xAA);
    // Seven bytes, L + 1, are copied: the length byte, the summed bytes, byte 5 and the check
    // byte. out[7] keeps 0xAA, so 0x99 from the file is not copied.
    ASSERT_EQ(driver.get_device_desc(0, out.data()), 1);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 8),
              (std::vector<uint8_t>{6, 0x10, 0x05, 0x03, 0x02, 0x77, 0xDF, 0xAA}));
    EXPECT_EQ(driver.current_drive(), 0);
}

TEST_F(ControlFilesTest, WrongCheckByteGivesSuccessAndSevenZeroBytes) {
    // 0xDE misses the check by one, yet the result is still 1, with the first seven output bytes
    // zeroed and out[7] untouched.
    write_file(root + "VERSION", version_record({6, 0x10, 0x05, 0x03, 0x02, 0x77, 0xDE}));
    std::vector<uint8_t> out(128, 0xAA);
    ASSERT_EQ(driver.get_device_desc(0, out.data()), 1);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 7), std::vector<uint8_t>(7, 0));
    EXPECT_EQ(out[7], 0xAA);
}

TEST_F(ControlFilesTest, LengthByteOf0x80OrMoreIsNeverValid) {
    // Were 0x80 taken as 128, this record would check out and 129 bytes would land in a 128-byte output.
    std::vector<uint8_t> record(512, 0);
    // record[128] = 0x7F would make the check pass if the length were read as 128. A length byte
    // of 0x80 is treated like a bad check instead.
    record[0] = 0x80;
    record[128] = static_cast<uint8_t>(0xFF - 0x80);
    write_file(root + "VERSION", record);
    auto out = std::make_unique<uint8_t[]>(128);
    std::fill_n(out.get(), 128, 0xAA);
    ASSERT_EQ(driver.get_device_desc(0, out.get()), 1);
    EXPECT_EQ(std::vector<uint8_t>(out.get(), out.get() + 7), std::vector<uint8_t>(7, 0));
    EXPECT_EQ(out[7], 0xAA);
}

TEST_F(ControlFilesTest, UnreadableDescriptionFails) {
    // A 7-byte VERSION, shorter than a 512-byte record, fails with 0. It zeroes out[0] and logs
    // one "Error 0" line.
    write_file(root + "VERSION", {6, 0x10, 0x05, 0x03, 0x02, 0x77, 0xDF});
    std::vector<uint8_t> out(128, 0xAA);
    EXPECT_EQ(driver.get_device_desc(0, out.data()), 0);
    EXPECT_EQ(out[0], 0);
    ASSERT_EQ(debug_lines.size(), 1u);
    EXPECT_EQ(debug_lines[0].rfind("MEDIADRV: Error 0 file mediadrv line ", 0), 0u);

    // A missing VERSION fails without a line.
    std::filesystem::remove(root + "VERSION");
    // A missing VERSION also gives 0, but the log stays at one line.
    EXPECT_EQ(driver.get_device_desc(0, out.data()), 0);
    EXPECT_EQ(debug_lines.size(), 1u);
}

}  // namespace
}  // namespace tapelift::testing
