#pragma once
// Time stamps of MPEG program streams: the system clock reference of a pack header and the presentation
// and decoding time stamps of a PES header, all in 90 kHz ticks (33 bits).

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tapelift::recfs {

constexpr uint64_t kTicksPerSecond = 90000;
constexpr uint64_t kTimeStampModulus = uint64_t{1} << 33;

// The five bytes of a PTS or DTS field ('0010'/'0011'/'0001' prefix, three marker bits).
uint64_t decode_pes_time_stamp(const uint8_t* field);

// SCR base of a pack header; `pack` starts after the 00 00 01 BA code. MPEG-2 packs need 6 bytes, MPEG-1
// packs 5; nullopt when fewer bytes are given.
std::optional<uint64_t> decode_pack_scr(const uint8_t* pack, size_t length);

struct PesTimeStamps {
    std::optional<uint64_t> pts;
    std::optional<uint64_t> dts;
};

// Time stamps of one whole PES packet (`packet` from its 00 00 01 code on). Fields that do not fit into
// the packet are ignored rather than read past its end.
PesTimeStamps parse_pes_time_stamps(const uint8_t* packet, size_t length);

// Forward distance from `earlier` to `later` on the 33-bit clock (a stamp that wrapped counts forward).
inline uint64_t time_stamp_distance(uint64_t earlier, uint64_t later) {
    return (later - earlier) & (kTimeStampModulus - 1);
}

}  // namespace tapelift::recfs
