#pragma once
// Sizes of the combiner's buffers and the MPEG-2 field layouts it reads and writes.

#include <cstddef>
#include <cstdint>

namespace tapelift::combine {

inline constexpr uint32_t kVideoRingSize = 4194304;  // 4 MiB
inline constexpr uint32_t kAudioRingSize = 1048576;  // 1 MiB
inline constexpr uint32_t kPacketCapacity = 65536;
inline constexpr uint32_t kPackHeaderSize = 14;
// Start code, stream id and PES_packet_length precede the bytes the length field counts.
inline constexpr uint32_t kPesPrefixSize = 6;
// The prefix plus the two flag bytes and PES_header_data_length: what is read before the packet's rest.
inline constexpr uint32_t kPesFixedHeaderSize = 9;
inline constexpr uint32_t kMaxPesLength = kPacketCapacity - kPesPrefixSize;  // 65530
// A length below this cannot even hold the flag bytes and PES_header_data_length.
inline constexpr uint32_t kMinPesLength = 3;
// The largest single emission: a pack header and a whole packet.
inline constexpr uint32_t kMaxEmission = kPackHeaderSize + kPacketCapacity;
// 128 KiB for the output portions plus room for one more emission, so that a minimum output of up to 128 KiB
// can never overflow the buffer.
inline constexpr uint32_t kOutputCapacity = 131072 + kMaxEmission;

inline constexpr unsigned char kVideoStreamMask = 0xE0;
inline constexpr unsigned char kAudioStreamMask = 0xC0;

// 00 00 01 followed by a stream id whose upper four bits are the mask.
inline bool IsPesStart(const unsigned char* window, unsigned char mask) {
    return window[0] == 0 && window[1] == 0 && window[2] == 1 && (window[3] & 0xF0) == mask;
}

// The PTS field of a PES header (5 bytes from offset 9) without its top bit: time stamps are used modulo
// 2^32.
inline uint64_t DecodePts(const unsigned char* field) {
    return (static_cast<uint64_t>(field[0] & 0x06) << 29) + (static_cast<uint64_t>(field[1]) << 22) +
           (static_cast<uint64_t>(field[2] & 0xFE) << 14) + (static_cast<uint64_t>(field[3]) << 7) +
           (static_cast<uint64_t>(field[4]) >> 1);
}

// Writes an SCR with extension 0 into bytes 4 to 8 of a pack header, markers included.
inline void EncodeScr(unsigned char* packHeader, uint64_t scr) {
    packHeader[4] = static_cast<unsigned char>(0x40 | ((scr >> 27) & 0x38) | 0x04 | ((scr >> 28) & 0x03));
    packHeader[5] = static_cast<unsigned char>(scr >> 20);
    packHeader[6] = static_cast<unsigned char>(((scr >> 12) & 0xF8) | 0x04 | ((scr >> 13) & 0x03));
    packHeader[7] = static_cast<unsigned char>(scr >> 5);
    packHeader[8] = static_cast<unsigned char>(((scr << 3) & 0xF8) | 0x04);
}

}  // namespace tapelift::combine
