#pragma once
// The 5-byte header that precedes every packet sent on an output channel:
//
//   offset 0  u8   0xA5
//   offset 1  u8   checksum: sum modulo 256 of header bytes 2 to 4 and of all payload bytes
//   offset 2  u16  payload length + 1 (the type byte counts), little-endian
//   offset 4  u8   packet type (17: reply to a remote API call)

#include <array>
#include <cstddef>
#include <cstdint>

namespace tapelift::recfs::remote {

constexpr uint8_t kFrameMagic = 0xA5;
constexpr size_t kFrameHeaderBytes = 5;
constexpr uint8_t kCallPacketType = 17;
// The length field counts the type byte, so a payload holds at most 65534 bytes.
constexpr size_t kMaxFramePayload = 0xFFFF - 1;

using FrameHeader = std::array<uint8_t, kFrameHeaderBytes>;

// The header for `payload`; `length` must not exceed kMaxFramePayload.
FrameHeader make_frame_header(uint8_t type, const uint8_t* payload, size_t length);

// The checksum of a header's bytes 2 to 4 and a payload.
uint8_t frame_checksum(const uint8_t* header, const uint8_t* payload, size_t length);

}  // namespace tapelift::recfs::remote
