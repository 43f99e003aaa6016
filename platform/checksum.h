#pragma once
// The 8-bit sum that the recorder's packets and records carry as their check byte: every byte added modulo
// 256. Each format chooses which bytes it covers and how it stores the sum (as is, or 0xFF minus it).

#include <cstddef>
#include <cstdint>
#include <span>

namespace tapelift::platform {

inline uint8_t sum8(std::span<const uint8_t> bytes, uint8_t start = 0) {
    unsigned sum = start;
    for (const uint8_t b : bytes) {
        sum += b;
    }
    return static_cast<uint8_t>(sum);
}

inline uint8_t sum8(const uint8_t* bytes, size_t count, uint8_t start = 0) {
    return sum8(std::span<const uint8_t>(bytes, count), start);
}

}  // namespace tapelift::platform
