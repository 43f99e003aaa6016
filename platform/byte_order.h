#pragma once
// Little-endian field access for on-disk and packet formats: every field is read and written by offset,
// never by casting a buffer to a struct.

#include <cstddef>
#include <cstdint>

namespace tapelift::platform {

inline uint16_t load_u16_le(const uint8_t* buffer, size_t offset) {
    return static_cast<uint16_t>(buffer[offset] | (buffer[offset + 1] << 8));
}

inline uint32_t load_u32_le(const uint8_t* buffer, size_t offset) {
    return static_cast<uint32_t>(buffer[offset]) | (static_cast<uint32_t>(buffer[offset + 1]) << 8) |
           (static_cast<uint32_t>(buffer[offset + 2]) << 16) |
           (static_cast<uint32_t>(buffer[offset + 3]) << 24);
}

inline int32_t load_i32_le(const uint8_t* buffer, size_t offset) {
    return static_cast<int32_t>(load_u32_le(buffer, offset));
}

inline void store_u16_le(uint8_t* buffer, size_t offset, uint16_t value) {
    buffer[offset] = static_cast<uint8_t>(value);
    buffer[offset + 1] = static_cast<uint8_t>(value >> 8);
}

inline void store_u32_le(uint8_t* buffer, size_t offset, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) {
        buffer[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

inline void store_i32_le(uint8_t* buffer, size_t offset, int32_t value) {
    store_u32_le(buffer, offset, static_cast<uint32_t>(value));
}

}  // namespace tapelift::platform
