/*
 * Converts a seven-byte date record to seconds since 2000-01-01 00:00:00 and keeps a recorder
 * clock that runs at host speed. Until set() is called, now() is host time minus the Unix time of
 * 2000. After set(), it is the set value plus the host seconds elapsed since then. Results are
 * clamped to the range 0 to UINT32_MAX.
 */
#include "dvrsim/recorder/recorder_clock.h"

#include <ctime>

namespace dvrsim {
namespace {

constexpr int64_t kUnixAt2000 = 946684800;
constexpr uint32_t kSecondsPerDay = 86400;

uint32_t days_in_month(uint32_t year, uint32_t month) {
    static constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must be 1 to 12; recorder_time_from_record checks this before calling.
    return month == 2 && recfs::recorder_leap_year(year) ? 29 : kDays[month - 1];
}

}  // namespace

// The record holds seconds, minutes, hours, day and month in one byte each, then the year as two
// little-endian bytes.
std::optional<uint32_t> recorder_time_from_record(std::span<const uint8_t> record) {
    if (record.size() < 7) {
        return std::nullopt;
    }
    const uint32_t seconds = record[0], minutes = record[1], hours = record[2];
    const uint32_t day = record[3], month = record[4];
    const uint32_t year = record[5] | (uint32_t{record[6]} << 8);
    // Because || stops at the first true test, the month range is checked before days_in_month
    // indexes its table.
    if (seconds > 59 || minutes > 59 || hours > 23 || month < 1 || month > 12 || year < 2000 || day < 1 ||
        day > days_in_month(year, month)) {
        return std::nullopt;
    }
    uint64_t days = 0;
    // For 2001-03-01, this adds 366 for 2000, then 31 + 28 for January and February, then 0 for
    // the day, giving 425 days.
    for (uint32_t y = 2000; y < year; ++y) {
        days += recfs::recorder_leap_year(y) ? 366 : 365;
    }
    for (uint32_t m = 1; m < month; ++m) {
        days += days_in_month(year, m);
    }
    days += day - 1;
    const uint64_t total = days * kSecondsPerDay + hours * 3600 + minutes * 60 + seconds;
    // Years far past 2100 would overflow 32 bits, so they are refused here.
    if (total > UINT32_MAX) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(total);
}

RecorderClock::RecorderClock(HostClock host) : host_(std::move(host)) {
    // An empty host clock falls back to std::time.
    if (!host_) {
        host_ = [] { return static_cast<int64_t>(std::time(nullptr)); };
    }
}

void RecorderClock::set(uint32_t recorder_time) {
    set_ = true;
    set_to_ = recorder_time;
    host_at_set_ = host_();
}

uint32_t RecorderClock::now() const {
    // After set(1000) at host time 5000, now() at host time 5030 returns 1030.
    const int64_t value = set_ ? int64_t{set_to_} + (host_() - host_at_set_) : host_() - kUnixAt2000;
    if (value < 0) {
        return 0;
    }
    return value > int64_t{UINT32_MAX} ? UINT32_MAX : static_cast<uint32_t>(value);
}

}  // namespace dvrsim
