// dvrsim record's helpers: start times, recorder-style names, and what it learns from the material.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "dvrsim/mpeg_stream_probe.h"
#include "dvrsim/record.h"
#include "program_stream_builder.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace recfs_test;

// parse_recorder_time counts seconds from 2000-01-01 00:00:00. For 2000-02-29, 31 + 28 days have
// passed, which is 59 days. For 2001-02-28, the 366 days of leap year 2000 plus 31 + 27 give 424
// days.
TEST(RecordCommandTest, StartTimesAndNames) {
    EXPECT_EQ(tapelift::dvrsim::parse_recorder_time("2000-01-01 00:00:00"), 0u);
    EXPECT_EQ(tapelift::dvrsim::parse_recorder_time("2000-02-29 00:00:00"), 86400u * 59);
    EXPECT_EQ(tapelift::dvrsim::parse_recorder_time("2001-02-28 00:00:00"), 86400u * 424);
    const auto end_of_2009 = tapelift::dvrsim::parse_recorder_time("2009-12-31 23:59:58");
    ASSERT_TRUE(end_of_2009.has_value());
    // The name is the two-digit number followed by YYMMDDhhmmss. For example, 01 followed by
    // 091231235958, and 12 followed by the epoch, 000101000000.
    EXPECT_EQ(tapelift::dvrsim::recorder_event_name(1, *end_of_2009), "01091231235958");
    EXPECT_EQ(tapelift::dvrsim::recorder_event_name(12, 0), "12000101000000");
    // Rejected: Feb 29 in a non-leap year, years outside 2000 to 2099, month 13, hour 24, missing
    // seconds, trailing characters, non-date text and the empty string.
    for (const char* bad :
         {"2009-02-29 00:00:00", "1999-12-31 23:59:59", "2100-01-01 00:00:00", "2009-13-01 00:00:00",
          "2009-01-01 24:00:00", "2009-01-01 00:00", "2009-01-01 00:00:00x", "yesterday", ""}) {
        EXPECT_FALSE(tapelift::dvrsim::parse_recorder_time(bad).has_value()) << bad;
    }
}

TEST(RecordCommandTest, AttributeCodes) {
    tapelift::dvrsim::AudioProperties audio;
    // Boundaries checked: up to 96 kbit/s gives 0, 112 to 192 gives 1, 224 to 320 gives 2, and 384
    // gives 3.
    for (auto [rate, code] : {std::pair{32000u, 0},
                              {64000u, 0},
                              {96000u, 0},
                              {112000u, 1},
                              {192000u, 1},
                              {224000u, 2},
                              {320000u, 2},
                              {384000u, 3}}) {
        audio.bit_rate = rate;
        EXPECT_EQ(tapelift::dvrsim::audio_rate_code(audio), code) << rate;
    }
    audio.sample_rate = 48000;
    EXPECT_EQ(tapelift::dvrsim::audio_sample_rate_code(audio), 1u);
    // No audio at all gets its own code, 3, instead of a rate.
    EXPECT_EQ(tapelift::dvrsim::audio_sample_rate_code(std::nullopt), 3u);
    tapelift::dvrsim::VideoProperties video;
    video.frame_rate_code = 4;
    EXPECT_EQ(tapelift::dvrsim::video_standard_code(video), 3u);  // NTSC
    video.frame_rate_code = 3;
    EXPECT_EQ(tapelift::dvrsim::video_standard_code(video), 1u);  // PAL
    video.bit_rate = 8000000;
    // The byte counts 100 kbit/s units: 8,000,000 gives 80. At 40 Mbit/s it would be 400, so it is
    // held at 255.
    EXPECT_EQ(tapelift::dvrsim::video_rate_byte(video), 80);
    video.bit_rate = 40000000;
    EXPECT_EQ(tapelift::dvrsim::video_rate_byte(video), 255);
}

TEST(RecordCommandTest, ProbeReadsHeadersAndMeasuresAnOpenRate) {
    // Sequence header: 720 x 576, aspect 2, 25 frames/s, rate value 0x3FFFF (left open); then an MPEG-1
    // Layer II frame header for 192 kbit/s at 48 kHz.
    std::vector<uint8_t> sequence = {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x40, 0x23, 0xFF, 0xFF, 0xE0, 0x00};
    // 12 header bytes plus 9988 filler keep the first payload at 10000 bytes, like all later ones,
    // so the measured rate comes out exact.
    std::vector<uint8_t> rest = filler(9988);
    sequence.insert(sequence.end(), rest.begin(), rest.end());
    // Bit rate index 0xA and sampling index 1 in FD A4 give 192 kbit/s at 48 kHz. One Layer II
    // frame is 144 × 192000 / 48000 = 576 bytes.
    std::vector<uint8_t> audio_frame = {0xFF, 0xFD, 0xA4, 0x00};
    std::vector<uint8_t> audio_rest = filler(500);
    audio_frame.insert(audio_frame.end(), audio_rest.begin(), audio_rest.end());

    ProgramStreamBuilder builder;
    // Stamps step 3600 ticks, one 25 Hz frame. From 90000 to 180000 they span 90000 ticks, one
    // second of the 90 kHz clock.
    for (int i = 0; i < 26; ++i) {
        builder.pack(static_cast<uint64_t>(i) * 3600);
        const uint64_t stamp = 90000 + static_cast<uint64_t>(i) * 3600;
        builder.pes(0xE0, i == 0 ? sequence : filler(10000), stamp, stamp);
        builder.pes(0xC0, i == 0 ? audio_frame : filler(500), stamp);
    }
    const tapelift::testing::TempDir dir("probe");
    const std::string path = (dir / "probe.mpg").string();
    ASSERT_TRUE(builder.write(path));
    tapelift::dvrsim::StreamProperties properties;
    std::string error;
    ASSERT_TRUE(tapelift::dvrsim::probe_program_stream(path, properties, error)) << error;
    ASSERT_TRUE(properties.video.has_value());
    EXPECT_EQ(properties.video->width, 720u);
    EXPECT_EQ(properties.video->height, 576u);
    EXPECT_EQ(properties.video->frame_rate_code, 3);
    // 26 x 10000 payload bytes over one second of time stamps.
    EXPECT_EQ(properties.video->bit_rate, 26u * 10000 * 8);
    ASSERT_TRUE(properties.audio.has_value());
    EXPECT_EQ(properties.audio->bit_rate, 192000u);
    EXPECT_EQ(properties.audio->sample_rate, 48000u);
    EXPECT_EQ(properties.audio->frame_bytes, 576u);

    // A path that cannot be opened makes the probe return false.
    EXPECT_FALSE(tapelift::dvrsim::probe_program_stream("/nonexistent/clip.mpg", properties, error));
}

}  // namespace
