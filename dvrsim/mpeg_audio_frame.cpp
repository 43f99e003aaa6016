#include "dvrsim/mpeg_audio_frame.h"

#include <array>

namespace tapelift::dvrsim {

namespace {

using Version = MpegAudioFrameHeader::Version;

// kbit/s by bit-rate index 1 to 14, per version family and layer.
constexpr std::array<std::array<uint16_t, 15>, 3> kMpeg1Rates = {{
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // Layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // Layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // Layer III
}};
constexpr std::array<std::array<uint16_t, 15>, 3> kLowSampleRates = {{
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},  // Layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},       // Layers II and III
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
}};
constexpr std::array<uint32_t, 3> kMpeg1SampleRates = {44100, 48000, 32000};

}  // namespace

std::optional<MpegAudioFrameHeader> parse_mpeg_audio_frame_header(std::span<const uint8_t> bytes) {
    if (bytes.size() < kMpegAudioHeaderBytes) {
        return std::nullopt;
    }
    // byte 0-1: 11 sync bits, version (2), layer (2), protection (1)
    // byte 2:   bit-rate index (4), sampling-rate index (2), padding (1), private (1)
    // byte 3:   channel mode (2), mode extension (2), copyright (1), original (1), emphasis (2)
    if (bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) {
        return std::nullopt;
    }
    const unsigned version_bits = (bytes[1] >> 3) & 3;
    const unsigned layer_bits = (bytes[1] >> 1) & 3;
    const unsigned rate_index = bytes[2] >> 4;
    const unsigned sample_rate_index = (bytes[2] >> 2) & 3;
    const unsigned emphasis = bytes[3] & 3;
    if (version_bits == 1 || layer_bits == 0 || rate_index == 0 || rate_index == 15 ||
        sample_rate_index == 3 || emphasis == 2) {
        return std::nullopt;
    }
    MpegAudioFrameHeader header;
    header.version = version_bits == 3   ? Version::mpeg1
                     : version_bits == 2 ? Version::mpeg2
                                         : Version::mpeg25;
    header.layer = static_cast<uint8_t>(4 - layer_bits);
    header.padding = ((bytes[2] >> 1) & 1) != 0;
    header.channel_mode = static_cast<uint8_t>(bytes[3] >> 6);
    const bool mpeg1 = header.version == Version::mpeg1;
    // The Layer II table of rates allowed per channel mode is not checked: ffmpeg writes, and every
    // decoder plays, mono at 384 kbit/s, and the frame length does not depend on the mode.
    const uint32_t kbits = (mpeg1 ? kMpeg1Rates : kLowSampleRates)[header.layer - 1][rate_index];
    header.bit_rate = kbits * 1000;
    const uint32_t divisor = mpeg1 ? 1 : header.version == Version::mpeg2 ? 2 : 4;
    header.sample_rate = kMpeg1SampleRates[sample_rate_index] / divisor;
    const uint32_t padding = header.padding ? 1 : 0;
    switch (header.layer) {
        case 1:
            header.samples = 384;
            header.frame_bytes = (12 * header.bit_rate / header.sample_rate + padding) * 4;
            break;
        case 2:
            header.samples = 1152;
            header.frame_bytes = 144 * header.bit_rate / header.sample_rate + padding;
            break;
        default:
            header.samples = mpeg1 ? 1152 : 576;
            header.frame_bytes = (mpeg1 ? 144 : 72) * header.bit_rate / header.sample_rate + padding;
            break;
    }
    return header;
}

bool continues_audio_stream(const MpegAudioFrameHeader& previous, const MpegAudioFrameHeader& next) {
    return previous.version == next.version && previous.layer == next.layer &&
           previous.sample_rate == next.sample_rate;
}

}  // namespace tapelift::dvrsim
