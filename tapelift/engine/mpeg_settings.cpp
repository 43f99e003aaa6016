/*
 * Converts the recorder's nine MPEG parameter bytes to and from MpegSettings, checks a typed bit
 * rate and a whole settings set against what the dialog can send, and turns the stored values into
 * display names. from_bytes and to_bytes use the same byte order, so a read, edit and write keeps
 * the reserved byte as it was. The checks report only the first problem found.
 */
#include "tapelift/engine/mpeg_settings.h"

namespace tapelift::engine {
namespace {

// Positions past the list give "unknown (N)"; for example, audio bit rate position 14 gives
// "unknown (14)".
template <size_t N>
std::string item_name(const std::array<std::string_view, N>& items, uint8_t position) {
    if (position < items.size()) {
        return std::string(items[position]);
    }
    return "unknown (" + std::to_string(position) + ")";
}

std::string between(int low, int high) {
    return "Enter an integer between " + std::to_string(low) + " and " + std::to_string(high) + ".";
}

}  // namespace

// Byte order: bit rate, resolution, audio bit rate, VBR off, aspect, audio mode, GOP structure,
// N-factor, reserved.
MpegSettings MpegSettings::from_bytes(const MpegParameterBytes& b) {
    return MpegSettings{b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8]};
}

MpegParameterBytes MpegSettings::to_bytes() const {
    return {bit_rate,   resolution,    audio_bit_rate, vbr_off, aspect,
            audio_mode, gop_structure, n_factor,       reserved};
}

BitRateEntry check_bit_rate_text(std::string_view text) {
    // Leading and trailing blanks are tolerated, as a framework's number field does.
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    // Three digits at most, so std::stoi can neither throw nor overflow; empty text, other
    // characters and more than three digits all become -1.
    bool digits = !text.empty() && text.size() <= 3;
    for (char c : text) {
        digits = digits && c >= '0' && c <= '9';
    }
    int value = digits ? std::stoi(std::string(text)) : -1;
    // Two steps: "999" or "x" gets the 0 to 255 message, while "200" passes it and gets "between 0
    // and 120"; " 80 " gives 80.
    if (value < 0 || value > 255) {
        return {std::nullopt, "Enter an integer between 0 and 255."};
    }
    if (value > kMaxBitRate) {
        return {std::nullopt, between(0, kMaxBitRate)};
    }
    return {static_cast<uint8_t>(value), {}};
}

std::optional<std::string> mpeg_settings_problem(const MpegSettings& s) {
    // Checked in field order, so with several bad values only the first one is reported.
    if (s.bit_rate > kMaxBitRate) {
        return "The bit rate must lie between 0 and " + std::to_string(kMaxBitRate) + ".";
    }
    if (s.resolution != kResolutionD1 && s.resolution != kResolutionHalfD1 &&
        s.resolution != kResolutionSif) {
        return "The resolution must be D1, 1/2 D1 or SIF.";
    }
    if (s.audio_bit_rate >= kAudioBitRateItems.size()) {
        return "The audio bit rate must be one of 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 "
               "and 384.";
    }
    if (s.vbr_off > 1 || s.aspect > 1) {
        return std::string("The VBR and aspect flags must be 0 or 1.");
    }
    if (s.audio_mode >= kAudioModeItems.size()) {
        return std::string("The audio mode must be Stereo, Bilingual, Joint Stereo or Monarual.");
    }
    if (s.gop_structure >= kGopStructureItems.size()) {
        return std::string("The GOP structure must be I, IP, IBP or IBBP.");
    }
    if (s.n_factor < kMinNFactor || s.n_factor > kMaxNFactor) {
        return "The N-factor must lie between " + std::to_string(kMinNFactor) + " and " +
               std::to_string(kMaxNFactor) + ".";
    }
    return std::nullopt;
}

std::string resolution_name(uint8_t resolution) {
    switch (resolution) {
        case kResolutionD1:
            return "D1";
        case kResolutionHalfD1:
            return "1/2 D1";
        case kResolutionSif:
            return "SIF";
        default:
            return "unknown (" + std::to_string(resolution) + ")";
    }
}

std::string audio_bit_rate_name(uint8_t position) {
    return item_name(kAudioBitRateItems, position);
}

std::string audio_mode_name(uint8_t position) {
    return item_name(kAudioModeItems, position);
}

std::string gop_structure_name(uint8_t position) {
    return item_name(kGopStructureItems, position);
}

std::string aspect_name(uint8_t aspect) {
    // 0 gives "4/3" and 1 gives "9/16"; any other value gives "unknown (N)".
    if (aspect <= 1) {
        return aspect == 0 ? "4/3" : "9/16";
    }
    return "unknown (" + std::to_string(aspect) + ")";
}

}  // namespace tapelift::engine
