#pragma once
// Durations of timed blocks: the time elapsed on the recording clock since the previous timed append, in
// whole 1/50 s (the rest of a 1/50 s is carried to the next append), spread over the appended blocks by
// cumulative rounding.

#include <cstdint>
#include <vector>

namespace tapelift::recfs {

class BlockTiming {
  public:
    void start(uint64_t now_ms) {
        mark_ms_ = now_ms;
        remainder_ms_ = 0;
    }

    // Durations for `count` blocks appended at `now_ms`; the clock is taken only when commit() follows.
    std::vector<uint32_t> durations(uint64_t now_ms, uint32_t count) const;
    void commit(uint64_t now_ms);

  private:
    uint64_t elapsed_ms(uint64_t now_ms) const {
        return (now_ms > mark_ms_ ? now_ms - mark_ms_ : 0) + remainder_ms_;
    }

    uint64_t mark_ms_ = 0;
    uint64_t remainder_ms_ = 0;
};

// Splits `total` over `count` parts: part k = floor((total (k + 1) + count / 2) / count) - floor((total k +
// count / 2) / count).
std::vector<uint32_t> spread_duration(uint32_t total, uint32_t count);

}  // namespace tapelift::recfs
