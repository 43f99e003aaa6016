// The monotonic and high-resolution clocks advance with real time.
#include <gtest/gtest.h>
#include <time.h>

#include "platform/clock.h"

namespace tapelift::platform {
namespace {

TEST(Clock, MonotonicAndHighResolutionCountersAdvance) {
    uint64_t ms = monotonic_ms();
    uint64_t ticks = high_resolution_counter();
    struct timespec pause = {0, 3000000};
    ::nanosleep(&pause, nullptr);
    EXPECT_GE(monotonic_ms(), ms + 2);
    EXPECT_GE(high_resolution_counter() - ticks, high_resolution_frequency() / 1000 * 2);
}

}  // namespace
}  // namespace tapelift::platform
