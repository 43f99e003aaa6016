// The recorder's seconds clock counts from 2000-01-01 in local time.
#include <gtest/gtest.h>
#include <time.h>

#include "platform/clock.h"

namespace tapelift::platform {
namespace {

TEST(Clock, LocalRecorderClockCountsFrom2000InLocalTime) {
    time_t now = ::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    // 946684800 is 2000-01-01 00:00:00 UTC; local time is UTC plus the zone's offset.
    int64_t expected = static_cast<int64_t>(now) + local.tm_gmtoff - 946684800;
    int64_t actual = LocalRecorderClock().seconds_since_2000();
    EXPECT_LE(std::llabs(actual - expected), 2);
}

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
