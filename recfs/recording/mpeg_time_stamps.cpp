#include "recfs/public/mpeg_time_stamps.h"

namespace tapelift::recfs {

uint64_t decode_pes_time_stamp(const uint8_t* field) {
    return (uint64_t{field[0] & 0x0Eu} << 29) | (uint64_t{field[1]} << 22) |
           (uint64_t{field[2] & 0xFEu} << 14) | (uint64_t{field[3]} << 7) | (uint64_t{field[4]} >> 1);
}

std::optional<uint64_t> decode_pack_scr(const uint8_t* pack, size_t length) {
    if (length < 1) {
        return std::nullopt;
    }
    if ((pack[0] & 0xC0) == 0x40) {
        // MPEG-2: 01 b32..b30 1 b29..b28 | b27..b20 | b19..b15 1 b14..b13 | b12..b5 | b4..b0 1 ext
        if (length < 6) {
            return std::nullopt;
        }
        return (uint64_t{pack[0] & 0x38u} << 27) | (uint64_t{pack[0] & 0x03u} << 28) |
               (uint64_t{pack[1]} << 20) | (uint64_t{pack[2] & 0xF8u} << 12) |
               (uint64_t{pack[2] & 0x03u} << 13) | (uint64_t{pack[3]} << 5) | (uint64_t{pack[4]} >> 3);
    }
    if ((pack[0] & 0xF0) == 0x20) {
        // MPEG-1: the same layout as a PES time stamp.
        if (length < 5) {
            return std::nullopt;
        }
        return decode_pes_time_stamp(pack);
    }
    return std::nullopt;
}

PesTimeStamps parse_pes_time_stamps(const uint8_t* packet, size_t length) {
    PesTimeStamps stamps;
    if (length < 9) {
        return stamps;
    }
    if ((packet[6] & 0xC0) == 0x80) {
        // MPEG-2 PES header: flags at 7, header data length at 8, optional fields from 9.
        const unsigned flags = packet[7] >> 6;
        const size_t header_end = 9 + size_t{packet[8]};
        if (header_end > length) {
            return stamps;
        }
        if ((flags & 2) != 0 && header_end >= 14) {
            stamps.pts = decode_pes_time_stamp(packet + 9);
        }
        if (flags == 3 && header_end >= 19) {
            stamps.dts = decode_pes_time_stamp(packet + 14);
        }
        return stamps;
    }
    // MPEG-1 PES header: stuffing bytes 0xFF, an optional 2-byte buffer field, then the time stamps.
    size_t at = 6;
    while (at < length && packet[at] == 0xFF && at < 6 + 16) {
        ++at;
    }
    if (at + 2 <= length && (packet[at] & 0xC0) == 0x40) {
        at += 2;
    }
    if (at >= length) {
        return stamps;
    }
    if ((packet[at] & 0xF0) == 0x20 && at + 5 <= length) {
        stamps.pts = decode_pes_time_stamp(packet + at);
    } else if ((packet[at] & 0xF0) == 0x30 && at + 10 <= length) {
        stamps.pts = decode_pes_time_stamp(packet + at);
        stamps.dts = decode_pes_time_stamp(packet + at + 5);
    }
    return stamps;
}

}  // namespace tapelift::recfs
