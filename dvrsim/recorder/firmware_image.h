#pragma once
// The simulated recorder's firmware image, as CreateImg backs it up to the module and BurnImg checks it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tapelift::dvrsim {

inline constexpr const char* kFirmwareImageName = "FIRMWARE.IMG";

// Image: "QXFW", version (u32), body length (u32), CRC-32 of the body (u32), body.
std::vector<uint8_t> build_firmware_image(uint32_t version);

// The image's version when magic, length and CRC hold; otherwise nothing, with the reason in `error`.
std::optional<uint32_t> check_firmware_image(std::span<const uint8_t> image, std::string& error);

}  // namespace tapelift::dvrsim
