/*
 * Turns wall-clock milliseconds into 1/50 s ticks for timed appends, carrying the part of a tick
 * left over, and spreads a tick count over a run of blocks so the block durations add up to
 * exactly that count.
 */
#include "recfs/index/append_clock.h"

#include <algorithm>

namespace tapelift::recfs {

uint64_t AppendClock::take_ticks(uint64_t now_ms) {
    // A clock that went backwards counts as no time passing, but the mark still moves to now and
    // the carried remainder is kept. Example: mark 1000, remainder 0, now 1055 gives 55 ms, so 2
    // ticks with 15 ms carried; a call at 1060 then gives 5 + 15 = 20 ms, which is 1 tick.
    const uint64_t elapsed_ms = (now_ms >= mark_ms_ ? now_ms - mark_ms_ : 0) + remainder_ms_;
    mark_ms_ = now_ms;
    remainder_ms_ = elapsed_ms % kMillisecondsPerTick;
    return elapsed_ms / kMillisecondsPerTick;
}

std::vector<uint32_t> spread_ticks(uint64_t ticks, uint32_t count) {
    std::vector<uint32_t> durations(count);
    // Kept below 2^32 so the products below cannot overflow.
    ticks = std::min<uint64_t>(ticks, UINT32_MAX);
    for (uint32_t k = 0; k < count; ++k) {
        // Example: 5 ticks over 3 blocks gives 2, 1 and 2. A count of 0 returns an empty vector.
        const uint64_t upto_next = (ticks * (k + 1) + count / 2) / count;
        const uint64_t upto_this = (ticks * k + count / 2) / count;
        durations[k] = static_cast<uint32_t>(upto_next - upto_this);
    }
    return durations;
}

}  // namespace tapelift::recfs
