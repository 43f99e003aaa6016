#pragma once
// Builds small MPEG program streams byte by byte for the recording tests: packs, system headers, PES
// packets with time stamps, and elementary payloads that carry start codes only where a test puts them.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace recfs_test {

class ProgramStreamBuilder {
  public:
    std::vector<uint8_t> bytes;

    void raw(std::initializer_list<uint8_t> values) { bytes.insert(bytes.end(), values); }
    void raw(const std::vector<uint8_t>& values) { bytes.insert(bytes.end(), values.begin(), values.end()); }

    // MPEG-2 pack header with the given SCR base and stuffing bytes.
    void pack(uint64_t scr, uint8_t stuffing = 0) {
        raw({0x00, 0x00, 0x01, 0xBA});
        bytes.push_back(static_cast<uint8_t>(0x44 | ((scr >> 27) & 0x38) | ((scr >> 28) & 0x03)));
        bytes.push_back(static_cast<uint8_t>(scr >> 20));
        bytes.push_back(static_cast<uint8_t>(((scr >> 12) & 0xF8) | 0x04 | ((scr >> 13) & 0x03)));
        bytes.push_back(static_cast<uint8_t>(scr >> 5));
        bytes.push_back(static_cast<uint8_t>(((scr << 3) & 0xF8) | 0x04));
        raw({0x01, 0x01, 0x89, 0xC3, static_cast<uint8_t>(0xF8 | stuffing)});
        for (uint8_t i = 0; i < stuffing; ++i) {
            bytes.push_back(0xFF);
        }
    }

    void system_header(uint16_t length = 12) {
        raw({0x00, 0x00, 0x01, 0xBB, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
        bytes.insert(bytes.end(), length, 0x80);
    }

    // A PES packet (MPEG-2 header) with optional PTS and DTS. Returns the whole packet.
    std::vector<uint8_t> pes(uint8_t id, const std::vector<uint8_t>& payload,
                             std::optional<uint64_t> pts = {}, std::optional<uint64_t> dts = {}) {
        std::vector<uint8_t> header;
        uint8_t flags = pts ? (dts ? 0xC0 : 0x80) : 0x00;
        header.push_back(0x81);
        header.push_back(flags);
        std::vector<uint8_t> fields;
        if (pts) {
            append_stamp(fields, dts ? 0x30 : 0x20, *pts);
        }
        if (dts) {
            append_stamp(fields, 0x10, *dts);
        }
        header.push_back(static_cast<uint8_t>(fields.size()));
        header.insert(header.end(), fields.begin(), fields.end());
        const size_t length = header.size() + payload.size();
        std::vector<uint8_t> packet = {
            0x00, 0x00, 0x01, id, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
        packet.insert(packet.end(), header.begin(), header.end());
        packet.insert(packet.end(), payload.begin(), payload.end());
        raw(packet);
        return packet;
    }

    void end_code() { raw({0x00, 0x00, 0x01, 0xB9}); }

    bool write(const std::string& path) const {
        FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) {
            return false;
        }
        const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        return std::fclose(file) == 0 && ok;
    }

    static void append_stamp(std::vector<uint8_t>& out, uint8_t prefix, uint64_t stamp) {
        out.push_back(static_cast<uint8_t>(prefix | ((stamp >> 29) & 0x0E) | 0x01));
        out.push_back(static_cast<uint8_t>(stamp >> 22));
        out.push_back(static_cast<uint8_t>(((stamp >> 14) & 0xFE) | 0x01));
        out.push_back(static_cast<uint8_t>(stamp >> 7));
        out.push_back(static_cast<uint8_t>(((stamp << 1) & 0xFE) | 0x01));
    }
};

// Elementary payload of `size` bytes that holds no start code: a counter pattern that never has two zero
// bytes in a row.
inline std::vector<uint8_t> filler(size_t size, uint8_t seed = 1) {
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) {
        out[i] = static_cast<uint8_t>(1 + (seed + i) % 250);
    }
    return out;
}

// Payload that begins with a sequence header (00 00 01 B3) followed by filler.
inline std::vector<uint8_t> sequence_start(size_t size, uint8_t seed = 1) {
    std::vector<uint8_t> out = {0x00, 0x00, 0x01, 0xB3};
    std::vector<uint8_t> rest = filler(size > 4 ? size - 4 : 0, seed);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

}  // namespace recfs_test
