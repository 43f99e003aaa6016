#include "dvrsim/mpeg_audio_frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using tapelift::dvrsim::MpegAudioFrameHeader;
using tapelift::dvrsim::parse_mpeg_audio_frame_header;
using Version = MpegAudioFrameHeader::Version;

std::optional<MpegAudioFrameHeader> parse(std::vector<uint8_t> bytes) {
    return parse_mpeg_audio_frame_header(bytes);
}

TEST(MpegAudioFrameHeader, LengthsAndSamplesOfEveryVersionAndLayer) {
    struct Case {
        std::vector<uint8_t> bytes;
        Version version;
        uint8_t layer;
        uint32_t bit_rate, sample_rate, frame_bytes, samples;
    };
    const std::vector<Case> cases = {
        // MPEG-1 Layer II as ffmpeg writes it for DVD: 144 x 192000 / 48000.
        {{0xFF, 0xFD, 0xA4, 0x00}, Version::mpeg1, 2, 192000, 48000, 576, 1152},
        // 44.1 kHz leaves a remainder, and the padding slot adds one byte: 626 + 1.
        {{0xFF, 0xFD, 0xA2, 0x04}, Version::mpeg1, 2, 192000, 44100, 627, 1152},
        // Layer II mono at 32 kbit/s (allowed for one channel only), 32 kHz.
        {{0xFF, 0xFD, 0x18, 0xC0}, Version::mpeg1, 2, 32000, 32000, 144, 1152},
        // MPEG-2 Layer II at 24 kHz, 64 kbit/s.
        {{0xFF, 0xF5, 0x84, 0x00}, Version::mpeg2, 2, 64000, 24000, 384, 1152},
        // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, padded.
        {{0xFF, 0xFB, 0x92, 0x00}, Version::mpeg1, 3, 128000, 44100, 418, 1152},
        // MPEG-2 Layer III at 22.05 kHz: 72 x 64000 / 22050, half the samples.
        {{0xFF, 0xF3, 0x80, 0x00}, Version::mpeg2, 3, 64000, 22050, 208, 576},
        // MPEG-2.5 Layer III at 8 kHz, 8 kbit/s.
        {{0xFF, 0xE3, 0x18, 0x00}, Version::mpeg25, 3, 8000, 8000, 72, 576},
        // MPEG-1 Layer I counts 4-byte slots: (12 x 384000 / 48000 + 1) x 4.
        {{0xFF, 0xFF, 0xC6, 0x00}, Version::mpeg1, 1, 384000, 48000, 388, 384},
    };
    for (const Case& c : cases) {
        const auto header = parse(c.bytes);
        ASSERT_TRUE(header.has_value()) << std::hex << int{c.bytes[1]} << int{c.bytes[2]};
        EXPECT_EQ(header->version, c.version);
        EXPECT_EQ(header->layer, c.layer);
        EXPECT_EQ(header->bit_rate, c.bit_rate);
        EXPECT_EQ(header->sample_rate, c.sample_rate);
        EXPECT_EQ(header->frame_bytes, c.frame_bytes) << c.bit_rate << " " << c.sample_rate;
        EXPECT_EQ(header->samples, c.samples);
    }
}

TEST(MpegAudioFrameHeader, RefusesEveryReservedOrUnusableField) {
    const std::vector<uint8_t> good = {0xFF, 0xFD, 0xA4, 0x00};
    ASSERT_TRUE(parse(good));
    struct Damage {
        size_t byte;
        uint8_t value;
        const char* what;
    };
    const std::vector<Damage> damages = {
        {0, 0xFE, "first sync byte"},        {1, 0xDD, "last sync bits"},    {1, 0xED, "reserved version"},
        {1, 0xF9, "reserved layer"},         {2, 0x04, "free format"},       {2, 0xF4, "bit-rate index 15"},
        {2, 0xAC, "reserved sampling rate"}, {3, 0x02, "reserved emphasis"},
    };
    for (const Damage& damage : damages) {
        std::vector<uint8_t> bytes = good;
        bytes[damage.byte] = damage.value;
        EXPECT_FALSE(parse(bytes)) << damage.what;
    }
    // Layer II mono at 384 kbit/s is outside the standard's table of allowed modes, but ffmpeg writes it
    // and decoders play it: 144 x 384000 / 32000.
    const auto mono = parse({0xFF, 0xFD, 0xE8, 0xC4});
    ASSERT_TRUE(mono);
    EXPECT_EQ(mono->frame_bytes, 1728u);
    // Fewer than four bytes are no header.
    EXPECT_FALSE(parse({0xFF, 0xFD, 0xA4}));
    EXPECT_FALSE(parse({}));
}

TEST(MpegAudioFrameHeader, StreamContinuesAcrossRateAndPaddingButNotSamplingRate) {
    const auto base = parse({0xFF, 0xFD, 0xA4, 0x00});
    const auto other_rate_padded = parse({0xFF, 0xFD, 0xB6, 0x40});
    const auto other_sampling_rate = parse({0xFF, 0xFD, 0xA0, 0x00});
    const auto other_layer = parse({0xFF, 0xFB, 0xA4, 0x00});
    ASSERT_TRUE(base && other_rate_padded && other_sampling_rate && other_layer);
    EXPECT_TRUE(tapelift::dvrsim::continues_audio_stream(*base, *other_rate_padded));
    EXPECT_FALSE(tapelift::dvrsim::continues_audio_stream(*base, *other_sampling_rate));
    EXPECT_FALSE(tapelift::dvrsim::continues_audio_stream(*base, *other_layer));
}

}  // namespace
