#pragma once
// The recorder's MPEG video and audio parameters per channel, and their parameter-file form.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "devctl/command_codes.h"

namespace tapelift::dvrsim {

// In order: bit rate, resolution, audio bit rate, VBR-off flag, aspect flag, audio mode, GOP structure,
// N-factor, reserved.
using MpegParameters = std::array<uint8_t, tapelift::devctl::kMpegParamCount>;

inline constexpr std::size_t kChannelCount = 2;
using ChannelParameters = std::array<MpegParameters, kChannelCount>;

// D1, 128 kbit/s stereo audio, IBBP with N = 5, 8 Mbit/s VBR, 4:3.
inline constexpr MpegParameters kDefaultMpegParameters = {80, 1, 7, 0, 0, 0, 3, 5, 0};

// Whether every value lies in the range the recorder supports (the reserved value is free).
bool valid_mpeg_parameters(const MpegParameters& parameters);

// Data file names on the module.
inline constexpr const char* kParameterFileName = "PARAM.DAT";
inline constexpr const char* kDefaultParameterFileName = "DEFPARAM.DAT";

// Parameter file: "QXPF", version 1, channel count, two zero bytes, then the nine values per channel.
std::vector<uint8_t> encode_parameter_file(const ChannelParameters& channels);
// Nothing when the file is not a parameter file of this recorder or holds an unsupported value.
std::optional<ChannelParameters> decode_parameter_file(std::span<const uint8_t> file);

}  // namespace tapelift::dvrsim
