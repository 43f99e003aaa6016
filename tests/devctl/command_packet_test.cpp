/*
 * Checks build_command_packet. It lays a command into a fixed-size Packet as 0xA5, a check byte, a
 * two-byte length, class, code and payload, and zero-fills the rest. The cases pin the check byte,
 * the carry of the length into byte 3, the refusal of payloads over 255 bytes and the clearing of
 * an earlier packet's leftovers.
 */
#include "devctl/command_packet.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

using tapelift::devctl::Packet;

namespace {

bool tail_is_zero(const Packet& packet, std::size_t from) {
    return std::all_of(packet.begin() + from, packet.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

TEST(CommandPacket, HeaderAndCheckByteForOneBytePayload) {
    Packet packet;
    const uint8_t payload[] = {0x0A};
    ASSERT_TRUE(tapelift::devctl::build_command_packet(packet, 19, 42, payload));
    const std::vector<uint8_t> expected = {0xA5, 0x4A, 0x03, 0x00, 0x13, 0x2A, 0x0A};
    EXPECT_EQ(std::vector<uint8_t>(packet.begin(), packet.begin() + 7), expected);
    EXPECT_TRUE(tail_is_zero(packet, 7));
}

TEST(CommandPacket, LengthCarriesIntoByteThreePastTwoHundredFiftyThree) {
    Packet packet;
    std::vector<uint8_t> payload(253, 1);
    ASSERT_TRUE(tapelift::devctl::build_command_packet(packet, 17, 1, payload));
    // The length is payload plus 2. 253 bytes gives 255 (FF 00), 254 gives 256 (00 01) and 255
    // gives 257 (01 01).
    EXPECT_EQ(packet[2], 255);
    EXPECT_EQ(packet[3], 0);

    payload.assign(254, 1);
    ASSERT_TRUE(tapelift::devctl::build_command_packet(packet, 17, 1, payload));
    EXPECT_EQ(packet[2], 0);
    EXPECT_EQ(packet[3], 1);
    // The check byte covers the header from offset 2 and every payload byte.
    EXPECT_EQ(packet[1], static_cast<uint8_t>(0 + 1 + 17 + 1 + 254));
    EXPECT_TRUE(tail_is_zero(packet, 6 + 254));

    payload.assign(255, 2);
    ASSERT_TRUE(tapelift::devctl::build_command_packet(packet, 17, 1, payload));
    EXPECT_EQ(packet[2], 1);
    EXPECT_EQ(packet[3], 1);
    EXPECT_EQ(packet[6 + 254], 2);
}

TEST(CommandPacket, OverlongPayloadIsRefusedAndLeavesNothingBehind) {
    Packet packet;
    packet.fill(0x77);
    std::vector<uint8_t> payload(256, 1);
    // A 256-byte payload is refused, and the packet is still left all zero, not 0x77.
    EXPECT_FALSE(tapelift::devctl::build_command_packet(packet, 17, 1, payload));
    EXPECT_TRUE(tail_is_zero(packet, 0));
}

TEST(CommandPacket, EachPacketStartsFromZeros) {
    Packet packet;
    std::vector<uint8_t> long_payload(30, 0xEE);
    ASSERT_TRUE(tapelift::devctl::build_command_packet(packet, 17, 206, long_payload));
    // An empty payload after a 30-byte one must not keep any of the older bytes past offset 6.
    ASSERT_TRUE(tapelift::devctl::build_command_packet(packet, 17, 203, {}));
    EXPECT_TRUE(tail_is_zero(packet, 6));
}
