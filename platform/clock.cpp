#include "platform/clock.h"

#include <time.h>

namespace tapelift::platform {

namespace {

uint64_t read_clock_ns(clockid_t id) {
    timespec now{};
    ::clock_gettime(id, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<int64_t>(day_of_era) - 719468;
}

}  // namespace

uint64_t monotonic_ms() {
    return read_clock_ns(CLOCK_MONOTONIC) / 1000000ULL;
}

uint64_t high_resolution_counter() {
    return read_clock_ns(CLOCK_MONOTONIC);
}

uint64_t high_resolution_frequency() {
    return 1000000000ULL;
}

uint32_t LocalRecorderClock::seconds_since_2000() const {
    time_t now = ::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    int64_t days = days_from_civil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                   static_cast<unsigned>(local.tm_mday)) -
                   days_from_civil(2000, 1, 1);
    int64_t seconds = days * 86400 + local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    return seconds < 0 ? 0 : static_cast<uint32_t>(seconds);
}

}  // namespace tapelift::platform
