/*
 * Checks the packets CDevctl writes and how it reads replies, using a scripted mailbox. The
 * fixture binds a CDevctl to the mailbox's transport. Each call appends packets to mailbox.written
 * and consumes queued replies. framed and payload_of decode the layout the tests expect: 0xA5, a
 * check byte, a little-endian length counting class, code and payload, the class, the code, the
 * payload, then zero fill. Further tests cover queries whose read or write fails, which must zero
 * their outputs, and an unbound transport, on which each tried call returns 0.
 */
#include "devctl/cdevctl.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/devctl/scripted_mailbox.h"

namespace {

std::vector<uint8_t> head(const tapelift::devctl::Packet& packet, std::size_t n) {
    return std::vector<uint8_t>(packet.begin(), packet.begin() + n);
}

// The length field counts class and code too, so 2 is subtracted. CreateImg's length 3 gives one
// payload byte at offset 6.
std::vector<uint8_t> payload_of(const tapelift::devctl::Packet& packet) {
    const std::size_t n = packet[2] + 256u * packet[3] - 2;
    return std::vector<uint8_t>(packet.begin() + 6, packet.begin() + 6 + n);
}

// The check byte is the 8-bit sum of bytes 2 through the end of the payload. For MainRestartBoard
// that is 2 + 0 + 17 + 203 = 222 = 0xDE. Every byte after the payload must be zero.
bool framed(const tapelift::devctl::Packet& packet) {
    const std::size_t n = packet[2] + 256u * packet[3] - 2;
    uint8_t sum = 0;
    for (std::size_t i = 2; i < 6 + n; ++i) {
        sum = static_cast<uint8_t>(sum + packet[i]);
    }
    for (std::size_t i = 6 + n; i < packet.size(); ++i) {
        if (packet[i] != 0) {
            return false;
        }
    }
    return packet[0] == 0xA5 && packet[1] == sum;
}

// mailbox is declared before devctl, so it is built first and its transport exists when devctl is
// constructed from it.
class CDevctlTest : public ::testing::Test {
  protected:
    ScriptedMailbox mailbox;
    CDevctl devctl{mailbox.transport()};

    const tapelift::devctl::Packet& only_packet() {
        EXPECT_EQ(mailbox.written.size(), 1u);
        return mailbox.written.back();
    }
};

TEST_F(CDevctlTest, SetCommandsSendTheirClassCodeAndPayload) {
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        uint8_t command_class, code;
        std::vector<uint8_t> payload;
    };
    // The 20-char buffer is zero after QUORAX. FormatDiskPC sends 8 label bytes and
    // FormatAndSetupDiskEx sends 12, so the padding shows up as zeros in the expected payloads.
    const char label[20] = "QUORAX";
    // Multi-byte values go out little-endian. SetupDiskEx's 1000000 = 0x0F4240 becomes 40 42 0F
    // 00, 8192 becomes 00 20 00 00 and 4096 becomes 00 10 00 00. SetTime keeps only the low byte
    // of each value, so 0x13B sends 0x3B and 0x7D0 sends 0xD0.
    const std::vector<Case> cases = {
        {"SetTime",
         [&] { return devctl.SetTime(1, 30, 45, 13, 15, 6, 0xD9, 0x07); },
         17,
         118,
         {0x1E, 0x2D, 0x0D, 0x0F, 0x06, 0xD9, 0x07}},
        {"SetTime keeps low bytes",
         [&] { return devctl.SetTime(1, 0x13B, 0, 0, 1, 1, 0x7D0, 0); },
         17,
         118,
         {0x3B, 0, 0, 1, 1, 0xD0, 0}},
        {"MainSetMpegParam",
         [&] { return devctl.MainSetMpegParam(1, 0, nullptr, 80, 1, 7, 0, 1, 2, 3, 5, 9); },
         17,
         204,
         {80, 1, 7, 0, 1, 2, 3, 5, 9, 0}},
        {"MainCreateParamFile", [&] { return devctl.MainCreateParamFile(1); }, 17, 197, {}},
        {"MainCreateDefaultParamFile", [&] { return devctl.MainCreateDefaultParamFile(1); }, 17, 196, {}},
        {"MainRestartBoard", [&] { return devctl.MainRestartBoard(1); }, 17, 203, {}},
        {"CreateImg", [&] { return devctl.CreateImg(1); }, 19, 42, {10}},
        {"BurnImg", [&] { return devctl.BurnImg(1); }, 19, 42, {11}},
        {"FormatDiskPC",
         [&] { return devctl.FormatDiskPC(1, 0, 0x0001E848, label); },
         17,
         224,
         {0, 0x48, 0xE8, 0x01, 0x00, 'Q', 'U', 'O', 'R', 'A', 'X', 0, 0}},
        {"SetupDiskEx",
         [&] { return devctl.SetupDiskEx(1, 2, 1000000, 8192, 4096); },
         17,
         224,
         {2, 0x40, 0x42, 0x0F, 0, 0, 0x20, 0, 0, 0, 0x10, 0, 0}},
        {"FormatAndSetupDiskEx",
         [&] { return devctl.FormatAndSetupDiskEx(1, 0, 0x01020304, label, 5, 6, 7); },
         17,
         206,
         {0, 4, 3, 2, 1, 'Q', 'U', 'O', 'R', 'A', 'X', 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case, so written[0] is this case's one packet.
        mailbox.written.clear();
        EXPECT_EQ(c.call(), 1);
        ASSERT_EQ(mailbox.written.size(), 1u);
        const tapelift::devctl::Packet& packet = mailbox.written[0];
        EXPECT_TRUE(framed(packet));
        EXPECT_EQ(packet[4], c.command_class);
        EXPECT_EQ(packet[5], c.code);
        EXPECT_EQ(payload_of(packet), c.payload);
    }
    // No set command in the table waits for a reply.
    EXPECT_EQ(mailbox.reads, 0);
}

TEST_F(CDevctlTest, RestartBoardPacketIsExact) {
    EXPECT_EQ(devctl.MainRestartBoard(3), 1);
    // Class 0x11 = 17 and code 0xCB = 203, with length 2 and an empty payload.
    EXPECT_EQ(head(only_packet(), 6), (std::vector<uint8_t>{0xA5, 0xDE, 0x02, 0x00, 0x11, 0xCB}));
    EXPECT_TRUE(framed(only_packet()));
}

TEST_F(CDevctlTest, CreateImgPacketIsExact) {
    EXPECT_EQ(devctl.CreateImg(3), 1);
    // Length 3 for one payload byte, 0x0A = 10, after class 19 and code 42. Zero fill starts at
    // byte 7.
    EXPECT_EQ(head(only_packet(), 8), (std::vector<uint8_t>{0xA5, 0x4A, 0x03, 0x00, 0x13, 0x2A, 0x0A, 0x00}));
}

TEST_F(CDevctlTest, MainSetMpegParamFillsTheWorkBuffer) {
    uint8_t work[10] = {};
    // The nine values fill work in order, and the tenth byte matches the second argument: 1 here,
    // and 0 in the table case, whose payload ends in 0.
    devctl.MainSetMpegParam(0, 1, work, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    EXPECT_EQ(std::vector<uint8_t>(work, work + 10), (std::vector<uint8_t>{9, 8, 7, 6, 5, 4, 3, 2, 1, 1}));
}

TEST_F(CDevctlTest, GetVideoQualityReadsFromOffsetSeven) {
    // The reply {80, 1, 7} gives q1 = 80 and q2 = 1. The request carries only the last argument as
    // payload, under code 117.
    mailbox.queue_reply({80, 1, 7});
    uint8_t q1 = 0, q2 = 0;
    EXPECT_EQ(devctl.GetVideoQuality(0, &q1, &q2, 1), 1);  // returns q2
    EXPECT_EQ(q1, 80);
    EXPECT_EQ(q2, 1);
    EXPECT_EQ(payload_of(only_packet()), std::vector<uint8_t>{1});
    EXPECT_EQ(only_packet()[5], 117);
}

TEST_F(CDevctlTest, SetVideoQualityAsksFirstAndKeepsTheThirdByte) {
    // SetVideoQuality first queries with code 117, then sets with code 116. The set's third byte
    // 0x5C is copied from the reply's third byte, after the two new values and before the last
    // argument.
    mailbox.queue_reply({80, 1, 0x5C});
    EXPECT_EQ(devctl.SetVideoQuality(0, 100, 0, 1), 1);
    ASSERT_EQ(mailbox.written.size(), 2u);
    EXPECT_EQ(mailbox.written[0][5], 117);
    EXPECT_EQ(payload_of(mailbox.written[0]), std::vector<uint8_t>{1});
    EXPECT_EQ(mailbox.written[1][5], 116);
    EXPECT_EQ(payload_of(mailbox.written[1]), (std::vector<uint8_t>{100, 0, 0x5C, 1}));
}

TEST_F(CDevctlTest, SetVideoQualitySendsNothingMoreWithoutAReply) {
    // With no reply queued, the call returns 0 after the query and sends no set packet.
    EXPECT_EQ(devctl.SetVideoQuality(0, 100, 0, 1), 0);
    EXPECT_EQ(mailbox.written.size(), 1u);  // the query only: no guessed third byte goes out
}

TEST_F(CDevctlTest, MainGetMpegParamFillsParametersAndRecord) {
    std::vector<uint8_t> reply_data = {80, 1, 7, 0, 1, 2, 3, 5, 9};
    mailbox.queue_reply(reply_data);
    uint8_t record[20];
    // The record is filled with 0x33 so the test can see which bytes the request carries and which
    // the reply overwrites.
    std::fill(std::begin(record), std::end(record), 0x33);
    uint8_t p[9] = {};
    EXPECT_EQ(
        devctl.MainGetMpegParam(0, 2, record, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5], &p[6], &p[7], &p[8]),
        1);
    EXPECT_EQ(std::vector<uint8_t>(p, p + 9), reply_data);
    // The request carries the caller's record with the selector in byte 0; the record comes back as the
    // reply's first 20 bytes.
    std::vector<uint8_t> sent(20, 0x33);
    sent[0] = 2;
    EXPECT_EQ(payload_of(only_packet()), sent);
    EXPECT_EQ(std::vector<uint8_t>(record, record + 20),
              std::vector<uint8_t>(devctl.reply().begin(), devctl.reply().begin() + 20));
    // record[7] equals the reply's first data byte, 80, so reply data starts at offset 7 of the
    // reply buffer.
    EXPECT_EQ(record[7], 80);
}

TEST_F(CDevctlTest, GetDiskParametersReadsItsFields) {
    // The reply gives present 1, info1 2 and info2 3. Capacity is 80 84 1E 00 read little-endian,
    // 0x001E8480 = 2000000, and info3 is 01 00 00 00, which is 1.
    mailbox.queue_reply({1, 2, 3, 0x80, 0x84, 0x1E, 0x00, 0x01, 0, 0, 0});
    uint8_t present = 0, info1 = 0, info2 = 0;
    uint32_t capacity = 0, info3 = 0;
    EXPECT_EQ(devctl.GetDiskParametersEx(0, 0, &present, &info1, &info2, &capacity, &info3), 1);
    EXPECT_EQ(present, 1);
    EXPECT_EQ(info1, 2);
    EXPECT_EQ(info2, 3);
    EXPECT_EQ(capacity, 2000000u);
    EXPECT_EQ(info3, 1u);
}

TEST_F(CDevctlTest, QueryWhoseReadFailsReturnsZeroAndNoStaleData) {
    // A good reply first, so the reply buffer holds something worth leaking.
    mailbox.queue_reply({1, 2, 3, 0x80, 0x84, 0x1E, 0x00, 0x01, 0, 0, 0});
    uint8_t present = 0, info1 = 0, info2 = 0;
    uint32_t capacity = 0, info3 = 0;
    ASSERT_EQ(devctl.GetDiskParametersEx(0, 0, &present, &info1, &info2, &capacity, &info3), 1);

    // The second call has no reply queued. It returns 0 and zeroes every output instead of keeping
    // the first call's values.
    EXPECT_EQ(devctl.GetDiskParametersEx(0, 0, &present, &info1, &info2, &capacity, &info3), 0);
    EXPECT_EQ(present, 0);
    EXPECT_EQ(capacity, 0u);
    EXPECT_EQ(info3, 0u);

    // The outputs start at 9, so zeros after a failed read show they were overwritten.
    uint8_t q1 = 9, q2 = 9;
    EXPECT_EQ(devctl.GetVideoQuality(0, &q1, &q2, 0), 0);
    EXPECT_EQ(q1, 0);
    EXPECT_EQ(q2, 0);
    uint8_t p[9];
    std::fill(std::begin(p), std::end(p), 9);
    EXPECT_EQ(
        devctl.MainGetMpegParam(0, 0, nullptr, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5], &p[6], &p[7], &p[8]),
        0);
    EXPECT_EQ(std::vector<uint8_t>(p, p + 9), std::vector<uint8_t>(9, 0));
}

TEST_F(CDevctlTest, QueryWhoseWriteFailsDoesNotReadThePreviousReply) {
    // With writes failing, the queued reply is never read, and MainRestartBoard also returns 0.
    mailbox.fail_writes = true;
    mailbox.queue_reply({80, 1, 7});
    uint8_t q1 = 0, q2 = 0;
    EXPECT_EQ(devctl.GetVideoQuality(0, &q1, &q2, 0), 0);
    EXPECT_EQ(mailbox.reads, 0);
    EXPECT_EQ(q1, 0);
    EXPECT_EQ(devctl.MainRestartBoard(0), 0);
}

TEST(CDevctlUnbound, EveryCommandFailsCleanly) {
    // A default MailboxTransport leaves devctl unbound. The commands tried below return 0, and the
    // outputs given start at 5 so their zeroing can be seen. Null pointers are passed for the
    // outputs not checked.
    CDevctl devctl{tapelift::devctl::MailboxTransport{}};
    uint8_t q1 = 5, q2 = 5, present = 5;
    uint32_t capacity = 5;
    EXPECT_FALSE(devctl.bound());
    EXPECT_EQ(devctl.SetTime(0, 1, 2, 3, 4, 5, 6, 7), 0);
    EXPECT_EQ(devctl.GetVideoQuality(0, &q1, &q2, 0), 0);
    EXPECT_EQ(devctl.SetVideoQuality(0, 1, 2, 0), 0);
    EXPECT_EQ(devctl.GetDiskParametersEx(0, 0, &present, nullptr, nullptr, &capacity, nullptr), 0);
    EXPECT_EQ(devctl.FormatDiskPC(0, 0, 100, "QUORAX\0\0\0\0\0"), 0);
    EXPECT_EQ(q1, 0);
    EXPECT_EQ(present, 0);
    EXPECT_EQ(capacity, 0u);
}

TEST_F(CDevctlTest, MissingLabelIsRefusedWithoutSending) {
    // A null label makes both format calls return 0 before any packet is written.
    EXPECT_EQ(devctl.FormatDiskPC(0, 0, 100, nullptr), 0);
    EXPECT_EQ(devctl.FormatAndSetupDiskEx(0, 0, 100, nullptr, 1, 2, 3), 0);
    EXPECT_TRUE(mailbox.written.empty());
}

}  // namespace
