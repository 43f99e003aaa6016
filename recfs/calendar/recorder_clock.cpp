/*
 * Derives recorder seconds from the PC's local wall clock. It counts the civil days between the
 * local date and 2000-01-01, then adds the local time of day.
 */
#include "recfs/calendar/recorder_clock.h"

#include <time.h>

namespace tapelift::recfs {

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
    // January and February count as the end of the previous year, so a leap day falls at the end
    // of the counted year.
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<int64_t>(day_of_era) - 719468;
}

}  // namespace

uint32_t LocalRecorderClock::seconds_since_2000() const {
    time_t now = ::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    // Subtracting the day number of 2000-01-01 leaves days since 2000; the 1970 base cancels out.
    int64_t days = days_from_civil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                   static_cast<unsigned>(local.tm_mday)) -
                   days_from_civil(2000, 1, 1);
    int64_t seconds = days * 86400 + local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    // A local time before 2000 gives 0 rather than a negative count.
    return seconds < 0 ? 0 : static_cast<uint32_t>(seconds);
}

}  // namespace tapelift::recfs
