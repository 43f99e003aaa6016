#pragma once
// The recorder's MPEG video and audio parameters as the DVR Settings dialog edits them: their meanings,
// the items of its lists, and the checks it makes before anything is sent.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tapelift/engine/recorder_control.h"

namespace tapelift::engine {

// The dialog works on channel 0; the recorder applies the resolution to both channels.
inline constexpr uint8_t kMpegChannel = 0;
inline constexpr std::string_view kResolutionBothChannelsMessage = "Set resolution for both CH1 and CH2   ";

inline constexpr uint8_t kMaxBitRate = 120;  // 100 kbit/s
inline constexpr uint8_t kMinNFactor = 1;
inline constexpr uint8_t kMaxNFactor = 19;

inline constexpr uint8_t kResolutionHalfD1 = 0;
inline constexpr uint8_t kResolutionD1 = 1;
inline constexpr uint8_t kResolutionSif = 2;

// List items; the value sent for each is its position.
inline constexpr std::array<std::string_view, 14> kAudioBitRateItems = {
    "32", "48", "56", "64", "80", "96", "112", "128", "160", "192", "224", "256", "320", "384"};
inline constexpr std::array<std::string_view, 4> kAudioModeItems = {"Stereo", "Bilingual", "Joint Stereo",
                                                                    "Monarual"};
inline constexpr std::array<std::string_view, 4> kGopStructureItems = {"I", "IP", "IBP", "IBBP"};

struct MpegSettings {
    uint8_t bit_rate = 80;  // 100 kbit/s, 0 to 120
    uint8_t resolution = kResolutionD1;
    uint8_t audio_bit_rate = 7;  // position in kAudioBitRateItems
    uint8_t vbr_off = 0;         // 1: constant bit rate
    uint8_t aspect = 0;          // 1: 9/16 instead of 4/3
    uint8_t audio_mode = 0;      // position in kAudioModeItems
    uint8_t gop_structure = 3;   // position in kGopStructureItems
    uint8_t n_factor = 5;        // 1 to 19
    uint8_t reserved = 0;        // read and written back unchanged

    static MpegSettings from_bytes(const MpegParameterBytes& bytes);
    MpegParameterBytes to_bytes() const;
    bool operator==(const MpegSettings&) const = default;
};

// The bit-rate field's check: a whole number from 0 to 255, then at most 120. Holds the value, or the
// dialog's refusal message.
struct BitRateEntry {
    std::optional<uint8_t> value;
    std::string message;
};
BitRateEntry check_bit_rate_text(std::string_view text);

// The first value outside what the dialog can send, as one sentence; nothing when all can be sent.
std::optional<std::string> mpeg_settings_problem(const MpegSettings& settings);

// Names for showing the values; "unknown (N)" for a value the dialog has no item for.
std::string resolution_name(uint8_t resolution);  // "D1", "1/2 D1", "SIF"
std::string audio_bit_rate_name(uint8_t position);
std::string audio_mode_name(uint8_t position);
std::string gop_structure_name(uint8_t position);
std::string aspect_name(uint8_t aspect);  // "4/3", "9/16"

}  // namespace tapelift::engine
