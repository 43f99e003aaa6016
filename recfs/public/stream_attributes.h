#pragma once
// StreamAttributes: the stream partition's use of a file entry's application area (16 bytes,
// little-endian), and StreamFileInfo, the decoded form the information exports hand out.

#include <array>
#include <cstddef>
#include <cstdint>

#include "recfs/calendar/recorder_date.h"

namespace tapelift::recfs {

// ---- StreamAttributes (application area of a stream file's entry) ----
constexpr uint32_t kStreamAttributesBytes = 16;
constexpr size_t kAttrStartTime = 0;        // u32 recording start, seconds since 2000-01-01 00:00:00
constexpr size_t kAttrVideoRate = 4;        // u8 video bit rate in 100 kbit/s
constexpr size_t kAttrAudioRateCode = 5;    // u8 0 = 64, 1 = 128, 2 = 256, 3 = 384 kbit/s
constexpr size_t kAttrAudioFrameBytes = 6;  // u16 bytes per audio frame; meaningful from 101 to 1999
constexpr size_t kAttrFlags = 8;            // u32 bit fields, below
constexpr size_t kAttrDuration = 12;        // u32 length in 1/50 s

// Bit fields of the flags word.
constexpr uint32_t kFlagIndexGeneration1 = 1u << 24;  // bits 24-25: 0 first, 1 second generation
constexpr uint32_t kFlagIndexGenerationMask = 3u << 24;

struct StreamAttributes {
    uint32_t start_time = 0;
    uint8_t video_rate = 0;
    uint8_t audio_rate_code = 0;
    uint16_t audio_frame_bytes = 0;
    uint32_t flags = 0;
    uint32_t duration = 0;

    uint32_t video_standard_code() const { return (flags >> 1) & 3; }  // 1 PAL, 2 SECAM, 3 NTSC, 0 unset
    uint32_t audio_sample_rate_code() const { return (flags >> 22) & 3; }
    uint32_t index_generation() const { return (flags >> 24) & 3; }
};

StreamAttributes decode_stream_attributes(const uint8_t* area);
void encode_stream_attributes(const StreamAttributes& attributes, uint8_t* area);

// ---- StreamFileInfo ----
constexpr size_t kStreamNameBytes = 16;

struct StreamFileInfo {
    std::array<char, kStreamNameBytes> name{};  // not necessarily terminated; copy out with a terminator
    uint32_t handle = 0;
    uint32_t duration = 0;
    uint32_t channel = 0;
    uint32_t video_rate = 0;
    uint32_t audio_rate_code = 0;
    uint32_t bit0 = 0;
    uint32_t video_standard = 0;  // code minus 1: 0 PAL, 1 SECAM, 2 NTSC, 0xFFFFFFFF (255 as a byte) unset
    RecorderDate start;
    // Flags bit 5, bits 6-7, bits 3-4, bits 8-9, bits 10-17, bits 20-21, bits 18-19, each shifted down.
    std::array<uint8_t, 7> extra{};

    // Date and time output: seconds, minutes, hours, day, month, year (u16 little-endian).
    std::array<uint8_t, 7> date_time() const { return to_date_record(start); }
    // Rates output: video rate, flags bit 0, audio rate code.
    std::array<uint8_t, 3> rates() const {
        return {static_cast<uint8_t>(video_rate), static_cast<uint8_t>(bit0),
                static_cast<uint8_t>(audio_rate_code)};
    }
};

// Decodes the attributes of one file; `name` is the stored name (up to 16 bytes, zero-padded).
StreamFileInfo make_stream_file_info(uint32_t handle, const std::array<char, kStreamNameBytes>& name,
                                     const StreamAttributes& attributes);

}  // namespace tapelift::recfs
