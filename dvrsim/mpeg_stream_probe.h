#pragma once
// What a recorder's encoder would know about the material it records: the video bit rate and standard from
// the first sequence header, the audio bit rate and sampling rate from the first audio frame header of a
// program stream. dvrsim record stores them in the new event's StreamAttributes.

#include <cstdint>
#include <optional>
#include <string>

namespace tapelift::dvrsim {

struct VideoProperties {
    uint32_t bit_rate = 0;  // bit/s: the sequence header's, or measured when the header leaves it open
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t frame_rate_code = 0;
};

struct AudioProperties {
    uint32_t bit_rate = 0;     // bit/s
    uint32_t sample_rate = 0;  // Hz
    uint32_t frame_bytes = 0;  // one Layer II frame without padding
};

struct StreamProperties {
    std::optional<VideoProperties> video;
    std::optional<AudioProperties> audio;
};

// Reads the program stream from its first pack until both headers were seen (or the file ends). False
// with `error` set when the file cannot be opened or holds no pack.
bool probe_program_stream(const std::string& path, StreamProperties& properties, std::string& error);

// StreamAttributes values: video rate in 100 kbit/s, audio rate code (0 = 64, 1 = 128, 2 = 256,
// 3 = 384 kbit/s, the nearest), video standard code (1 PAL, 3 NTSC, 0 unknown), sampling-rate code (0 =
// 44.1 kHz, 1 = 48 kHz, 2 = 32 kHz, 3 = none).
uint8_t video_rate_byte(const VideoProperties& video);
uint8_t audio_rate_code(const AudioProperties& audio);
uint32_t video_standard_code(const VideoProperties& video);
uint32_t audio_sample_rate_code(const std::optional<AudioProperties>& audio);

}  // namespace tapelift::dvrsim
