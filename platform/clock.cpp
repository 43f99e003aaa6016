/*
 * Reads the monotonic clock as one nanosecond count and derives both the millisecond clock and the
 * high-resolution counter from it.
 */
#include "platform/clock.h"

#include <time.h>

namespace tapelift::platform {

namespace {

uint64_t read_clock_ns(clockid_t id) {
    timespec now{};
    ::clock_gettime(id, &now);
    // A 64-bit nanosecond count covers several centuries before it wraps.
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

uint64_t monotonic_ms() {
    return read_clock_ns(CLOCK_MONOTONIC) / 1000000ULL;
}

uint64_t high_resolution_counter() {
    return read_clock_ns(CLOCK_MONOTONIC);
}

uint64_t high_resolution_frequency() {
    // The counter is in nanoseconds, so it ticks 10^9 times a second.
    return 1000000000ULL;
}

}  // namespace tapelift::platform
