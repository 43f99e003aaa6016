/*
 * Lays out a command packet field by field and seals it with an 8-bit sum, so byte 1 is written
 * only after every byte it covers is in place.
 */
#include "devctl/command_packet.h"

#include <algorithm>

#include "platform/checksum.h"

namespace tapelift::devctl {

uint8_t packet_check_byte(std::span<const uint8_t> packet, std::size_t payload_length) {
    // Sums from offset 2 through the last payload byte: with a 3-byte payload the span is 7 bytes
    // long, offsets 2 to 8.
    return tapelift::platform::sum8(packet.subspan(2, kHeaderSize + payload_length - 2));
}

bool build_command_packet(Packet& packet, uint8_t command_class, uint8_t command_code,
                          std::span<const uint8_t> payload) {
    packet.fill(0);
    if (payload.size() > kMaxPayload) {
        return false;
    }
    // The length counts the class and code bytes as well as the payload; a 255-byte payload gives
    // 257, stored as 1 at offset 2 and 1 at offset 3.
    const std::size_t length = payload.size() + 2;
    packet[0] = kSyncByte;
    packet[2] = static_cast<uint8_t>(length & 0xFF);  // offset 2: length, low 8 bits
    packet[3] = length > 0xFF ? 1 : 0;                // offset 3: set once the length passes 255
    packet[4] = command_class;                        // offset 4: command class
    packet[5] = command_code;                         // offset 5: command code
    std::copy(payload.begin(), payload.end(), packet.begin() + kHeaderSize);
    packet[1] = packet_check_byte(packet, payload.size());
    return true;
}

}  // namespace tapelift::devctl
