/*
 * Drives a simulated recorder through the host-side CDevctl API and checks both the mailbox reply
 * and the recorder's state. The fixture connects devctl to the recorder with direct_transport,
 * which leaves the latest reply in `reply`, so each test reads the status byte from it after every
 * call. The recorder's clock asks a lambda for host_now, so a test can move host time forward by
 * plain assignment. Storage is an InMemoryModule with 2,000,000 sectors; tests switch on its
 * fail_io flag and look straight into its files and formats. Packet-level tests call
 * recorder.process or parse_command_packet directly, to reach framing errors that the typed API
 * never sends.
 */
#include "dvrsim/recorder/simulated_recorder.h"

#include <gtest/gtest.h>

#include <vector>

#include "devctl/cdevctl.h"
#include "devctl/command_packet.h"
#include "dvrsim/recorder/firmware_image.h"
#include "dvrsim/recorder/in_memory_module.h"
#include "dvrsim/recorder/recorder_status.h"
#include "tests/dvrsim/recorder_link.h"

using namespace tapelift::dvrsim;

namespace {

// A failed build is flagged by EXPECT_TRUE but does not stop the test, so the caller still gets
// whatever build_command_packet left in the packet.
tapelift::devctl::Packet command(uint8_t command_class, uint8_t code, std::vector<uint8_t> payload) {
    tapelift::devctl::Packet packet;
    EXPECT_TRUE(tapelift::devctl::build_command_packet(packet, command_class, code, payload));
    return packet;
}

// Byte 6 is the first payload byte of a framed reply. build_reply puts the reply status there,
// ahead of any reply data. The first test shows this: a done reply with data {1, 2, 3} parses to
// the payload {0, 1, 2, 3}.
ReplyStatus status_of(const MailboxPacket& reply) {
    return static_cast<ReplyStatus>(reply[6]);
}

// Members are initialised in declaration order, and that order matters here. recorder is built
// from module and from a lambda that reads host_now, so both must come before it. devctl's
// transport writes into reply, so reply must come before devctl.
class RecorderTest : public ::testing::Test {
  protected:
    int64_t host_now = 1'700'000'000;
    InMemoryModule module{2'000'000};
    SimulatedRecorder recorder{module, SimulatedRecorderClock([this] { return host_now; })};
    MailboxPacket reply{};
    CDevctl devctl{direct_transport(recorder, reply)};
};

// Replies share the command framing, so the host can check them with the same parser. The status
// travels as an extra leading payload byte, while view.status reports only whether the frame
// itself is well formed.
TEST(MailboxPacket, ReplyIsFramedLikeACommand) {
    const uint8_t data[] = {1, 2, 3};
    const MailboxPacket reply = build_reply(ReplyStatus::done, 17, 117, data);
    const CommandPacketView view = parse_command_packet(reply);
    ASSERT_EQ(view.status, ReplyStatus::done);
    EXPECT_EQ(view.command_class, 17);
    EXPECT_EQ(view.command_code, 117);
    EXPECT_EQ(std::vector<uint8_t>(view.payload.begin(), view.payload.end()),
              (std::vector<uint8_t>{0, 1, 2, 3}));
}

TEST(MailboxPacket, MalformedPacketsAreNamed) {
    const tapelift::devctl::Packet good = command(17, 118, {30, 45, 13, 15, 6, 0xD9, 0x07});
    ASSERT_EQ(parse_command_packet(good).status, ReplyStatus::done);

    auto bad = good;
    // Byte 0 is the sync byte. Any other value there is reported as bad_sync.
    bad[0] = 0x5A;
    EXPECT_EQ(parse_command_packet(bad).status, ReplyStatus::bad_sync);
    // A span one byte short of a full packet is also reported as bad_sync, not as bad_length, so
    // size is checked before the length field is read.
    EXPECT_EQ(parse_command_packet(std::span<const uint8_t>(good).first(511)).status, ReplyStatus::bad_sync);

    bad = good;
    // Byte 1 is the check byte. Tests that change other bytes recompute it with packet_check_byte.
    bad[1] ^= 1;
    EXPECT_EQ(parse_command_packet(bad).status, ReplyStatus::bad_check);

    bad = good;
    bad[6] ^= 0x40;  // payload changed, check byte not
    EXPECT_EQ(parse_command_packet(bad).status, ReplyStatus::bad_check);

    // The length field is little-endian in bytes 2 and 3. These pairs give lengths of 0, 1, 512,
    // 511 and 65287, and every one is refused.
    for (const auto& [b2, b3] :
         std::vector<std::pair<uint8_t, uint8_t>>{{0, 0}, {1, 0}, {0, 2}, {0xFF, 1}, {7, 0xFF}}) {
        bad = good;
        bad[2] = b2;
        bad[3] = b3;
        // The check byte is recomputed over an empty payload, so the only thing wrong with the
        // packet is the length.
        bad[1] = tapelift::devctl::packet_check_byte(bad, 0);
        EXPECT_EQ(parse_command_packet(bad).status, ReplyStatus::bad_length) << int(b2) << "," << int(b3);
    }

    // The longest payload that fits: 506 bytes, length 508.
    bad = good;
    // Low byte 252 plus 256 times the high byte 1 gives 508. The length counts two bytes more than
    // the payload, so the payload is 506 bytes.
    bad[2] = 508 - 256;
    bad[3] = 1;
    bad[1] = tapelift::devctl::packet_check_byte(bad, 506);
    EXPECT_EQ(parse_command_packet(bad).status, ReplyStatus::done);
    EXPECT_EQ(parse_command_packet(bad).payload.size(), 506u);
}

// Refusing a packet with a bad check byte still counts it in refused, but it must not reach the
// command handler: the clock stays unset.
TEST_F(RecorderTest, MalformedPacketChangesNothing) {
    tapelift::devctl::Packet packet = command(17, 118, {30, 45, 13, 15, 6, 0xD9, 0x07});
    packet[1] ^= 0xFF;
    reply = recorder.process(packet);
    EXPECT_EQ(status_of(reply), ReplyStatus::bad_check);
    EXPECT_EQ(parse_command_packet(reply).status, ReplyStatus::done);  // the refusal itself is well framed
    EXPECT_FALSE(recorder.clock().was_set());
    EXPECT_EQ(recorder.state().refused, 1u);
}

// The 7-byte record is seconds, minutes, hours, day and month, followed by a little-endian year.
// Here the year is 0x07D9 = 2009, which gives the "2009-06-15 13:45:30" shown in the status JSON.
TEST_F(RecorderTest, SetTimeSetsARunningClock) {
    EXPECT_EQ(devctl.SetTime(0, 30, 45, 13, 15, 6, 0xD9, 0x07), 1);
    EXPECT_EQ(status_of(reply), ReplyStatus::done);
    ASSERT_TRUE(recorder.clock().was_set());
    const auto expected = recorder_time_from_record(std::vector<uint8_t>{30, 45, 13, 15, 6, 0xD9, 0x07});
    ASSERT_TRUE(expected);
    EXPECT_EQ(recorder.clock().now(), *expected);
    // The clock keeps an offset from host time rather than a fixed value, so 90 host seconds later
    // it reads 90 seconds further on.
    host_now += 90;
    EXPECT_EQ(recorder.clock().now(), *expected + 90);
    EXPECT_NE(recorder_status_json(recorder).find("\"set_to\": \"2009-06-15 13:45:30\""), std::string::npos);
}

TEST_F(RecorderTest, ImpossibleDatesAreRefused) {
    // Each date is invalid in one field: second 60, minute 60, hour 24, day 0, 31 April, 29
    // February in the non-leap year 2009, month 13, and the year 1999.
    for (const auto& date : std::vector<std::vector<uint32_t>>{{60, 0, 0, 1, 1, 2009},
                                                               {0, 60, 0, 1, 1, 2009},
                                                               {0, 0, 24, 1, 1, 2009},
                                                               {0, 0, 0, 0, 1, 2009},
                                                               {0, 0, 0, 31, 4, 2009},
                                                               {0, 0, 0, 29, 2, 2009},
                                                               {0, 0, 0, 1, 13, 2009},
                                                               {0, 0, 0, 1, 1, 1999}}) {
        // The year is split into its low and high bytes, matching the record layout.
        devctl.SetTime(0, date[0], date[1], date[2], date[3], date[4], date[5] & 0xFF, date[5] >> 8);
        EXPECT_EQ(status_of(reply), ReplyStatus::bad_argument);
    }
    EXPECT_FALSE(recorder.clock().was_set());
    // 29 February is accepted in 2008 because that is a leap year, so the earlier refusal came
    // from the day check and not from the month.
    devctl.SetTime(0, 0, 0, 0, 29, 2, 2008 & 0xFF, 2008 >> 8);
    EXPECT_EQ(status_of(reply), ReplyStatus::done);
}

// The parameters set on channel 1 come back in the same order, while channel 0 still holds
// kDefaultMpegParameters. Each channel therefore has its own parameter set.
TEST_F(RecorderTest, MpegParametersRoundTripPerChannel) {
    EXPECT_EQ(devctl.MainSetMpegParam(0, 1, nullptr, 100, 0, 9, 1, 1, 2, 1, 12, 77), 1);
    EXPECT_EQ(status_of(reply), ReplyStatus::done);
    uint8_t record[20] = {};
    uint8_t p[9] = {};
    EXPECT_EQ(
        devctl.MainGetMpegParam(0, 1, record, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5], &p[6], &p[7], &p[8]),
        1);
    EXPECT_EQ(std::vector<uint8_t>(p, p + 9), (std::vector<uint8_t>{100, 0, 9, 1, 1, 2, 1, 12, 77}));
    EXPECT_EQ(recorder.state().mpeg[0], kDefaultMpegParameters);

    // Out of range (N-factor 20): refused, nothing changes.
    devctl.MainSetMpegParam(0, 1, nullptr, 100, 0, 9, 1, 1, 2, 1, 20, 0);
    EXPECT_EQ(status_of(reply), ReplyStatus::bad_argument);
    // Index 7 still holds the 12 from the accepted set, so a refused set leaves the whole tuple
    // untouched.
    EXPECT_EQ(recorder.state().mpeg[1][7], 12);
    devctl.MainSetMpegParam(0, 2, nullptr, 80, 1, 7, 0, 0, 0, 3, 5, 0);
    EXPECT_EQ(status_of(reply), ReplyStatus::bad_argument);
}

// GetVideoQuality returns parameter 1 as its result and writes parameter 0 through q1.
// SetVideoQuality writes those two parameters and keeps the rest.
TEST_F(RecorderTest, VideoQualityIsTheFirstThreeParameters) {
    uint8_t q1 = 0, q2 = 0;
    EXPECT_EQ(devctl.GetVideoQuality(0, &q1, &q2, 0), kDefaultMpegParameters[1]);
    EXPECT_EQ(q1, kDefaultMpegParameters[0]);
    EXPECT_EQ(devctl.SetVideoQuality(0, 60, 2, 0), 1);
    MpegParameters expected = kDefaultMpegParameters;
    expected[0] = 60;
    expected[1] = 2;
    EXPECT_EQ(recorder.state().mpeg[0], expected);  // the audio bit rate came back unchanged
}

// CreateParamFile saves the current parameters, while CreateDefaultParamFile saves the defaults
// whatever is current. MainRestartBoard reloads from the parameter file.
TEST_F(RecorderTest, ParameterFilesAndRestart) {
    devctl.MainSetMpegParam(0, 0, nullptr, 50, 0, 3, 1, 0, 1, 2, 9, 0);
    EXPECT_EQ(devctl.MainCreateParamFile(0), 1);
    EXPECT_EQ(devctl.MainCreateDefaultParamFile(0), 1);
    ASSERT_TRUE(module.files.count(kParameterFileName));
    ASSERT_TRUE(module.files.count(kDefaultParameterFileName));
    const auto saved = decode_parameter_file(module.files[kParameterFileName]);
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)[0], (MpegParameters{50, 0, 3, 1, 0, 1, 2, 9, 0}));
    EXPECT_EQ((*decode_parameter_file(module.files[kDefaultParameterFileName]))[0], kDefaultMpegParameters);

    // After a restart the recorder runs with what its parameter file says.
    devctl.MainSetMpegParam(0, 0, nullptr, 70, 1, 7, 0, 0, 0, 3, 5, 0);
    // The set to 70 made after saving is lost at restart: the channel returns to the saved 50.
    EXPECT_EQ(devctl.MainRestartBoard(0), 1);
    EXPECT_EQ(recorder.state().restarts, 1u);
    EXPECT_EQ(recorder.state().mpeg[0][0], 50);

    // With fail_io set, the write fails and the command reports failed instead of done.
    module.fail_io = true;
    devctl.MainCreateParamFile(0);
    EXPECT_EQ(status_of(reply), ReplyStatus::failed);
}

TEST_F(RecorderTest, FirmwareImageBackupAndBurn) {
    devctl.BurnImg(0);
    EXPECT_EQ(status_of(reply), ReplyStatus::failed);  // nothing backed up yet
    EXPECT_EQ(devctl.CreateImg(0), 1);
    ASSERT_TRUE(module.files.count(kFirmwareImageName));
    devctl.BurnImg(0);
    EXPECT_EQ(status_of(reply), ReplyStatus::done);
    EXPECT_EQ(recorder.state().images_burned, 1u);

    // Flipping one bit at offset 100 makes the stored image fail the recorder's check. The burn is
    // refused and images_burned stays at 1.
    module.files[kFirmwareImageName][100] ^= 1;
    devctl.BurnImg(0);
    EXPECT_EQ(status_of(reply), ReplyStatus::failed);
    EXPECT_EQ(recorder.state().images_burned, 1u);

    // A freshly built image with another version burns, and the recorder then reports that
    // version.
    module.files[kFirmwareImageName] = build_firmware_image(0x00020000);
    devctl.BurnImg(0);
    EXPECT_EQ(recorder.state().firmware_version, 0x00020000u);
}

// FormatDiskPC records a format with the whole-capacity partition and the label. SetupDiskEx
// records a second format that keeps the previous label and adds the data partition and the stream
// entry count.
TEST_F(RecorderTest, DiskParametersAndTheDesktopFormatSequence) {
    uint8_t present = 0, info1 = 0, info2 = 0;
    uint32_t capacity = 0, info3 = 0;
    EXPECT_EQ(devctl.GetDiskParametersEx(0, 0, &present, &info1, &info2, &capacity, &info3), 1);
    EXPECT_EQ(present, 1);
    EXPECT_EQ(capacity, 2'000'000u);

    char label[20] = "QUORAX";
    EXPECT_EQ(devctl.FormatDiskPC(0, 0, capacity, label), 1);
    EXPECT_EQ(status_of(reply), ReplyStatus::done);
    // The data partition is half the capacity: 2,000,000 / 2 = 1,000,000 sectors, as checked on
    // formats[1].
    EXPECT_EQ(devctl.SetupDiskEx(0, 0, capacity / 2, 8192, 4096), 1);
    EXPECT_EQ(status_of(reply), ReplyStatus::done);
    ASSERT_EQ(module.formats.size(), 2u);
    EXPECT_EQ(module.formats[0].label, "QUORAX");
    EXPECT_EQ(module.formats[0].partition_sectors, 2'000'000u);
    EXPECT_EQ(module.formats[1].label, "QUORAX");
    EXPECT_EQ(module.formats[1].data_partition_sectors, 1'000'000u);
    EXPECT_EQ(module.formats[1].stream_entries, 8192u);
    EXPECT_EQ(recorder.state().setups, 1u);

    // The label is padded with NULs to its fixed width and comes back trimmed to "DVR". The last
    // argument becomes data_block_bytes.
    EXPECT_EQ(devctl.FormatAndSetupDiskEx(0, 0, 1'500'000, "DVR\0\0\0\0\0\0\0\0", 500'000, 100, 2048), 1);
    EXPECT_EQ(status_of(reply), ReplyStatus::done);
    EXPECT_EQ(module.formats.back().partition_sectors, 1'500'000u);
    EXPECT_EQ(module.formats.back().data_block_bytes, 2048u);
    EXPECT_EQ(module.formats.back().label, "DVR");
}

// Each bad request is refused before anything reaches the module, so no format is recorded.
// 3,000,000 sectors is beyond the module's 2,000,000.
TEST_F(RecorderTest, BadFormatRequestsChangeNothing) {
    devctl.FormatDiskPC(0, 0, 3'000'000, "QUORAX\0\0\0\0\0");  // larger than the module
    EXPECT_EQ(status_of(reply), ReplyStatus::bad_argument);
    devctl.FormatDiskPC(0, 0, 1000, "QU\x01RAX\0\0\0\0\0");  // control character in the label
    EXPECT_EQ(status_of(reply), ReplyStatus::bad_argument);
    devctl.SetupDiskEx(0, 0, 3'000'000, 100, 4096);
    EXPECT_EQ(status_of(reply), ReplyStatus::bad_argument);
    devctl.SetupDiskEx(0, 0, 1000, 9000, 4096);
    EXPECT_EQ(status_of(reply), ReplyStatus::bad_argument);
    EXPECT_TRUE(module.formats.empty());

    // Only an I/O failure yields failed rather than bad_argument. The setup's sizes are kept only
    // after the module write succeeds.
    module.fail_io = true;
    devctl.SetupDiskEx(0, 0, 1000, 100, 4096);
    EXPECT_EQ(status_of(reply), ReplyStatus::failed);
    EXPECT_EQ(recorder.state().image_sectors, 0u);  // a failed set-up is not remembered
}

TEST_F(RecorderTest, NoDiskReportsNotPresent) {
    recorder.set_disk_reported(false);
    uint8_t present = 7;
    uint32_t capacity = 7;
    // Null output pointers are accepted for the fields the caller skips. The present and capacity
    // outputs are overwritten with 0 even though they started at 7.
    devctl.GetDiskParametersEx(0, 0, &present, nullptr, nullptr, &capacity, nullptr);
    EXPECT_EQ(present, 0);
    EXPECT_EQ(capacity, 0u);
}

// Class 17 is known, but code 1 is not, and class 18 is unknown. 17/118 is the 7-byte time record,
// so 3 bytes is the wrong size.
TEST_F(RecorderTest, UnknownCommandsAndWrongPayloadSizes) {
    reply = recorder.process(command(17, 1, {}));
    EXPECT_EQ(status_of(reply), ReplyStatus::unknown_command);
    reply = recorder.process(command(18, 118, {}));
    EXPECT_EQ(status_of(reply), ReplyStatus::unknown_command);
    reply = recorder.process(command(17, 118, {1, 2, 3}));
    EXPECT_EQ(status_of(reply), ReplyStatus::bad_payload_size);
    reply = recorder.process(command(19, 42, {12}));
    EXPECT_EQ(status_of(reply), ReplyStatus::bad_argument);
    // All four refusals, whatever their kind, are counted in refused.
    EXPECT_EQ(recorder.state().refused, 4u);
}

}  // namespace
