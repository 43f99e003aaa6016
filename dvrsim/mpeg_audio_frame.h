#pragma once
// MPEG audio frame headers (MPEG-1, MPEG-2 and MPEG-2.5; Layers I, II and III): the four bytes that open
// every frame, checked field by field, and the frame length and sample count that follow from them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tapelift::dvrsim {

constexpr size_t kMpegAudioHeaderBytes = 4;

struct MpegAudioFrameHeader {
    enum class Version : uint8_t { mpeg1, mpeg2, mpeg25 };
    Version version = Version::mpeg1;
    uint8_t layer = 0;         // 1, 2 or 3
    uint32_t bit_rate = 0;     // bit/s (free format is not accepted: its length cannot be known)
    uint32_t sample_rate = 0;  // Hz
    bool padding = false;      // one more slot in this frame
    uint8_t channel_mode = 0;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    uint32_t frame_bytes = 0;  // the whole frame: header, side data and padding
    uint32_t samples = 0;      // per channel
};

// The header at the start of `bytes`; nullopt when fewer than four bytes are given or any field holds a
// reserved value (missing sync, reserved version, layer, rate index, sampling rate or emphasis) or free
// format, whose length cannot be known.
std::optional<MpegAudioFrameHeader> parse_mpeg_audio_frame_header(std::span<const uint8_t> bytes);

// Whether `next` can follow `previous` in one stream: the same version, layer and sampling rate (the bit
// rate, padding and mode may change from frame to frame).
bool continues_audio_stream(const MpegAudioFrameHeader& previous, const MpegAudioFrameHeader& next);

}  // namespace tapelift::dvrsim
