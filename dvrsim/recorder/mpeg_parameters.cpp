/*
 * Checks MPEG parameter sets against per-value maxima and converts both channels' sets to and from
 * the parameter file. The file is an 8-byte header (magic, version, channel count, zero padding)
 * followed by each channel's values back to back. Decoding rejects a wrong size, magic, version or
 * channel count, and any channel that fails validation.
 */
#include "dvrsim/recorder/mpeg_parameters.h"

#include <algorithm>

namespace tapelift::dvrsim {
namespace {

constexpr uint8_t kMagic[4] = {'Q', 'X', 'P', 'F'};
constexpr uint8_t kVersion = 1;
constexpr std::size_t kHeaderBytes = 8;

// Largest accepted value per parameter, and the N-factor's smallest (1).
constexpr MpegParameters kMaximum = {120, 2, 13, 1, 1, 3, 3, 19, 255};

}  // namespace

bool valid_mpeg_parameters(const MpegParameters& parameters) {
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (parameters[i] > kMaximum[i]) {
            return false;
        }
    }
    // Index 7 is the N-factor, which must also be at least 1.
    return parameters[7] >= 1;
}

std::vector<uint8_t> encode_parameter_file(const ChannelParameters& channels) {
    // The vector is zero-filled, which leaves the two header bytes after the channel count at
    // zero.
    std::vector<uint8_t> file(kHeaderBytes + kChannelCount * tapelift::devctl::kMpegParamCount, 0);
    std::copy(std::begin(kMagic), std::end(kMagic), file.begin());
    file[4] = kVersion;
    file[5] = static_cast<uint8_t>(kChannelCount);
    for (std::size_t c = 0; c < kChannelCount; ++c) {
        std::copy(channels[c].begin(), channels[c].end(),
                  file.begin() + kHeaderBytes + c * tapelift::devctl::kMpegParamCount);
    }
    return file;
}

std::optional<ChannelParameters> decode_parameter_file(std::span<const uint8_t> file) {
    if (file.size() != kHeaderBytes + kChannelCount * tapelift::devctl::kMpegParamCount ||
        !std::equal(std::begin(kMagic), std::end(kMagic), file.begin()) || file[4] != kVersion ||
        file[5] != kChannelCount) {
        return std::nullopt;
    }
    ChannelParameters channels{};
    for (std::size_t c = 0; c < kChannelCount; ++c) {
        const auto first = file.begin() + kHeaderBytes + c * tapelift::devctl::kMpegParamCount;
        std::copy(first, first + tapelift::devctl::kMpegParamCount, channels[c].begin());
        // A single channel with an unsupported value makes the whole file rejected.
        if (!valid_mpeg_parameters(channels[c])) {
            return std::nullopt;
        }
    }
    return channels;
}

}  // namespace tapelift::dvrsim
