/*
 * Builds and checks the simulated firmware image: a 16-byte header of magic, version, body length
 * and CRC-32, followed by a 16384-byte body. build_firmware_image fills the body from a
 * version-seeded linear congruential sequence and stores the body's CRC last. check_firmware_image
 * checks magic, length and CRC in that order and returns the version only when all three hold.
 */
#include "dvrsim/recorder/firmware_image.h"

#include <zlib.h>

#include <algorithm>

#include "platform/byte_order.h"

namespace tapelift::dvrsim {
namespace {

constexpr uint8_t kMagic[4] = {'Q', 'X', 'F', 'W'};
constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kBodyBytes = 16384;

uint32_t crc_of(std::span<const uint8_t> bytes) {
    // zlib's crc32 is first called with no data to get its initial value; the size is cast to uInt
    // for zlib.
    return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

}  // namespace

std::vector<uint8_t> build_firmware_image(uint32_t version) {
    std::vector<uint8_t> image(kHeaderBytes + kBodyBytes);
    std::copy(std::begin(kMagic), std::end(kMagic), image.begin());
    tapelift::platform::store_u32_le(image.data(), 4, version);
    tapelift::platform::store_u32_le(image.data(), 8, static_cast<uint32_t>(kBodyBytes));
    // A body that differs per version, so a burned image is recognisably the one backed up.
    uint32_t x = 0x9E3779B9u ^ version;
    for (std::size_t i = kHeaderBytes; i < image.size(); ++i) {
        // Each step of the linear congruential sequence wraps modulo 2^32, and the top byte of the
        // state becomes the next body byte.
        x = x * 1664525u + 1013904223u;
        image[i] = static_cast<uint8_t>(x >> 24);
    }
    // The CRC covers the body only and is written after the body is complete.
    tapelift::platform::store_u32_le(image.data(), 12,
                                     crc_of(std::span<const uint8_t>(image).subspan(kHeaderBytes)));
    return image;
}

std::optional<uint32_t> check_firmware_image(std::span<const uint8_t> image, std::string& error) {
    if (image.size() < kHeaderBytes || !std::equal(std::begin(kMagic), std::end(kMagic), image.begin())) {
        error = "not a firmware image";
        return std::nullopt;
    }
    const uint32_t body_length = tapelift::platform::load_u32_le(image.data(), 8);
    // The size was already checked to be at least 16, so this subtraction cannot wrap.
    if (body_length != image.size() - kHeaderBytes) {
        error = "firmware image length does not match its header";
        return std::nullopt;
    }
    if (crc_of(image.subspan(kHeaderBytes)) != tapelift::platform::load_u32_le(image.data(), 12)) {
        error = "firmware image CRC mismatch";
        return std::nullopt;
    }
    return tapelift::platform::load_u32_le(image.data(), 4);
}

}  // namespace tapelift::dvrsim
