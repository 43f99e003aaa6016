/*
 * Converts elapsed recording-clock milliseconds into per-block durations in 1/50 s.
 */
#include "recfs/recording/block_timing.h"

#include <algorithm>

namespace tapelift::recfs {

namespace {

constexpr uint64_t kMillisecondsPerTick = 20;  // 1/50 s
// A block's duration is a 24-bit field; the whole append may not carry more than that per block.
constexpr uint64_t kMaxTicksPerBlock = 0xFFFFFF;

}  // namespace

std::vector<uint32_t> spread_duration(uint32_t total, uint32_t count) {
    std::vector<uint32_t> parts(count);
    // Adding half the count rounds each cumulative boundary to the nearest tick, so the parts
    // always sum to `total`; e.g. 10 over 3 gives boundaries 0, 3, 7, 10 and parts 3, 4, 3.
    const uint64_t half = count / 2;
    for (uint32_t k = 0; k < count; ++k) {
        const uint64_t upper = (uint64_t{total} * (k + 1) + half) / count;
        const uint64_t lower = (uint64_t{total} * k + half) / count;
        parts[k] = static_cast<uint32_t>(upper - lower);
    }
    return parts;
}

std::vector<uint32_t> BlockTiming::durations(uint64_t now_ms, uint32_t count) const {
    if (count == 0) {
        return {};
    }
    // The 24-bit limit per block caps the ticks before the split, then UINT32_MAX caps them for
    // spread_duration.
    const uint64_t ticks = std::min(elapsed_ms(now_ms) / kMillisecondsPerTick, kMaxTicksPerBlock * count);
    return spread_duration(static_cast<uint32_t>(std::min<uint64_t>(ticks, UINT32_MAX)), count);
}

void BlockTiming::commit(uint64_t now_ms) {
    // The leftover below 20 ms is kept for the next append, and the mark only moves forward, so a
    // clock that ran backwards adds no time.
    remainder_ms_ = elapsed_ms(now_ms) % kMillisecondsPerTick;
    mark_ms_ = std::max(mark_ms_, now_ms);
}

}  // namespace tapelift::recfs
