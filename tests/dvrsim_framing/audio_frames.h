#pragma once
// MPEG audio frames for the framing tests: a real header and a body that holds no 0xFF byte, so that no
// sync pattern appears anywhere but where a test puts one.

#include <cstdint>
#include <vector>

namespace dvrsim_test {

// MPEG-1 Layer II, 192 kbit/s, 48 kHz, stereo: 576 bytes, 1152 samples (2160 ticks of 90 kHz).
constexpr uint8_t kLayer2At48k[4] = {0xFF, 0xFD, 0xA4, 0x00};
constexpr size_t kLayer2At48kBytes = 576;
constexpr uint64_t kLayer2At48kTicks = 2160;

inline std::vector<uint8_t> audio_frame(const uint8_t (&header)[4], size_t length, uint8_t seed) {
    std::vector<uint8_t> frame(header, header + 4);
    for (size_t i = 4; i < length; ++i) {
        frame.push_back(static_cast<uint8_t>(1 + (seed * 7 + i) % 250));
    }
    return frame;
}

inline std::vector<uint8_t> layer2_frame(uint8_t seed) {
    return audio_frame(kLayer2At48k, kLayer2At48kBytes, seed);
}

// `count` frames back to back.
inline std::vector<uint8_t> layer2_frames(size_t count, uint8_t first_seed = 0) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < count; ++i) {
        auto frame = layer2_frame(static_cast<uint8_t>(first_seed + i));
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

}  // namespace dvrsim_test
