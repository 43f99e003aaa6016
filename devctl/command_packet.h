#pragma once
// Builds the recorder's 512-byte command packet: sync, check byte, length, class, code, payload.

#include <array>
#include <cstdint>
#include <span>

#include "devctl/command_codes.h"

namespace tapelift::devctl {

using Packet = std::array<uint8_t, kPacketSize>;

// 8-bit sum of the header bytes from offset 2 and the payload: what byte 1 must hold.
uint8_t packet_check_byte(std::span<const uint8_t> packet, std::size_t payload_length);

// Fills `packet` (zeroed first). Returns false, leaving the packet zeroed, when the payload is longer than
// the protocol allows.
bool build_command_packet(Packet& packet, uint8_t command_class, uint8_t command_code,
                          std::span<const uint8_t> payload);

}  // namespace tapelift::devctl
