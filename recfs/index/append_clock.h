#pragma once
// How a timed append learns its blocks' durations: the milliseconds since the previous timed append, in
// whole 1/50 s ticks (the remainder is carried to the next append), spread over the appended blocks.

#include <cstdint>
#include <vector>

namespace tapelift::recfs {

class AppendClock {
  public:
    static constexpr uint64_t kMillisecondsPerTick = 20;

    explicit AppendClock(uint64_t now_ms = 0) : mark_ms_(now_ms) {}

    void restart(uint64_t now_ms) {
        mark_ms_ = now_ms;
        remainder_ms_ = 0;
    }
    // Whole ticks since the previous call (or restart); the part of a tick left over counts next time.
    uint64_t take_ticks(uint64_t now_ms);

  private:
    uint64_t mark_ms_;
    uint64_t remainder_ms_ = 0;
};

// `ticks` spread over `count` blocks by cumulative rounding, so the durations add up to exactly `ticks`:
// duration k = floor((E (k + 1) + count / 2) / count) - floor((E k + count / 2) / count).
std::vector<uint32_t> spread_ticks(uint64_t ticks, uint32_t count);

}  // namespace tapelift::recfs
