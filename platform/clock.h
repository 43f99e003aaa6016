#pragma once
// Clocks: monotonic milliseconds and a high-resolution counter. The recorder's own seconds clock lives with
// its calendar (recfs/calendar/recorder_clock.h).

#include <cstdint>

namespace tapelift::platform {

// Milliseconds since an arbitrary start, never going back.
uint64_t monotonic_ms();

// High-resolution counter and its ticks per second.
uint64_t high_resolution_counter();
uint64_t high_resolution_frequency();

}  // namespace tapelift::platform
