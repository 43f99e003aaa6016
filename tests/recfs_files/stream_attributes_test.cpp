/*
 * Checks the 16-byte stream attribute area: each field decodes from its little-endian offset and
 * encodes back to the same bytes, and the flag bit fields are unpacked. It then checks how
 * make_stream_file_info turns attributes into the listing record: video standard, extra bytes in
 * their set order, rates and the start time as a date record.
 */
#include "recfs/public/stream_attributes.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tapelift::recfs {
namespace {

// The array starts zeroed and only strlen(text) bytes are copied, so the name is padded with
// zeros; text must fit in kStreamNameBytes, since nothing checks its length.
std::array<char, kStreamNameBytes> name_of(const char* text) {
    std::array<char, kStreamNameBytes> name{};
    std::memcpy(name.data(), text, std::strlen(text));
    return name;
}

TEST(StreamAttributes, DecodesEveryFieldAtItsOffset) {
    const uint8_t area[16] = {0x3D, 0x0E, 0xA7, 0x00,   // start time 0x00A70E3D
                              42,   3,                  // video rate, audio rate code
                              0x20, 0x03,               // audio frame bytes 800
                              0x06, 0x00, 0xC1, 0x01,   // flags: NTSC, sample rate 3, generation 1
                              0x10, 0x27, 0x00, 0x00};  // duration 10000
    const StreamAttributes a = decode_stream_attributes(area);
    EXPECT_EQ(a.start_time, 0x00A70E3Du);
    EXPECT_EQ(a.video_rate, 42);
    EXPECT_EQ(a.audio_rate_code, 3);
    EXPECT_EQ(a.audio_frame_bytes, 800);
    EXPECT_EQ(a.video_standard_code(), 3u);
    EXPECT_EQ(a.audio_sample_rate_code(), 3u);
    EXPECT_EQ(a.index_generation(), 1u);
    EXPECT_EQ(a.duration, 10000u);

    uint8_t again[16] = {};
    encode_stream_attributes(a, again);
    // Re-encoding the decoded fields must reproduce all 16 bytes, so decoding keeps every bit.
    EXPECT_EQ(std::memcmp(area, again, sizeof area), 0);
}

TEST(StreamAttributes, VideoStandardIsTheCodeMinusOneAndUnsetIs255) {
    // Code 0 means unset and becomes 255; codes 1 to 3 become 0 to 2.
    const uint8_t expected[4] = {255, 0, 1, 2};
    for (uint32_t code = 0; code < 4; ++code) {
        StreamAttributes a;
        // The video standard code sits in flag bits 1-2, hence the shift by one.
        a.flags = code << 1;
        const StreamFileInfo info = make_stream_file_info(7, name_of("EV"), a);
        EXPECT_EQ(static_cast<uint8_t>(info.video_standard), expected[code]);
    }
}

TEST(StreamAttributes, ExtraBytesComeInTheirDocumentedOrder) {
    StreamAttributes a;
    // bit 5 = 1, bits 6-7 = 2, bits 3-4 = 3, bits 8-9 = 1, bits 10-17 = 0xA5, bits 20-21 = 2, bits 18-19 = 1
    a.flags = (1u << 5) | (2u << 6) | (3u << 3) | (1u << 8) | (0xA5u << 10) | (2u << 20) | (1u << 18) | 1u;
    const StreamFileInfo info = make_stream_file_info(1, name_of("EV"), a);
    const std::array<uint8_t, 7> extra = {1, 2, 3, 1, 0xA5, 2, 1};
    EXPECT_EQ(info.extra, extra);
    EXPECT_EQ(info.bit0, 1u);
}

TEST(StreamAttributes, RatesAndDateOutputs) {
    StreamAttributes a;
    a.video_rate = 60;
    a.audio_rate_code = 2;
    a.flags = 1;
    // Day 59 at 13:14:15 is 29 February 2000, 13:14:15.
    a.start_time = 86400u * 59 + 3600 * 13 + 60 * 14 + 15;
    const StreamFileInfo info = make_stream_file_info(1, name_of("EVENT"), a);
    const std::array<uint8_t, 3> rates = {60, 1, 2};
    // The video rate comes first and the audio rate code last.
    EXPECT_EQ(info.rates(), rates);
    // Seconds, minutes, hours, day, month, then the year 2000 as 0xD0 0x07.
    const std::array<uint8_t, 7> date = {15, 14, 13, 29, 2, 0xD0, 0x07};
    EXPECT_EQ(info.date_time(), date);
}

}  // namespace
}  // namespace tapelift::recfs
