/*
 * Converts between recorder seconds and calendar dates using the recorder's leap rule. Both
 * directions walk month by month or year by year from 2000 rather than using a closed formula.
 */
#include "recfs/calendar/recorder_date.h"

namespace tapelift::recfs {

bool recorder_leap_year(uint32_t year) {
    return year % 1000 == 0 || (year % 4 == 0 && year % 100 != 0);
}

namespace {

// Indexed by month minus one; the leap rule adds February's 29th day.
constexpr uint8_t month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

uint32_t days_in_month(uint32_t year, uint32_t month) {
    return month == 2 && recorder_leap_year(year) ? 29 : month_days[month - 1];
}

}  // namespace

RecorderDate break_down_recorder_time(uint32_t t) {
    RecorderDate date;
    date.seconds = static_cast<uint8_t>(t % 60);
    date.minutes = static_cast<uint8_t>((t % 3600) / 60);
    date.hours = static_cast<uint8_t>((t % 86400) / 3600);

    // The loop takes whole months off the day count: t = 31 * 86400 gives days 31, January removes
    // 31, and the date is 1 February 2000.
    uint32_t days = t / 86400;
    uint32_t year = 2000;
    uint32_t month = 0;
    for (;;) {
        uint32_t length = month_days[month];
        if (month == 1 && recorder_leap_year(year)) {
            length = 29;
        }
        if (days < length) {
            break;
        }
        days -= length;
        if (++month == 12) {
            month = 0;
            ++year;
        }
    }
    date.day = static_cast<uint8_t>(days + 1);
    date.month = static_cast<uint8_t>(month + 1);
    date.year = static_cast<uint16_t>(year);
    return date;
}

std::optional<uint32_t> recorder_time_of(const RecorderDate& date) {
    const uint32_t year = date.year, month = date.month, day = date.day;
    // The day is checked against its own month, so 30 February, or 29 February of a non-leap year,
    // is refused.
    if (date.seconds > 59 || date.minutes > 59 || date.hours > 23 || month < 1 || month > 12 || year < 2000 ||
        day < 1 || day > days_in_month(year, month)) {
        return std::nullopt;
    }
    uint64_t days = 0;
    for (uint32_t y = 2000; y < year; ++y) {
        days += recorder_leap_year(y) ? 366 : 365;
    }
    for (uint32_t m = 1; m < month; ++m) {
        days += days_in_month(year, m);
    }
    days += day - 1;
    // Summed in 64 bits so that dates past the 32-bit range are caught; 2000-03-01 00:00:00 gives
    // 31 + 29 = 60 days, 5184000 seconds.
    const uint64_t total = days * 86400 + date.hours * 3600u + date.minutes * 60u + date.seconds;
    if (total > UINT32_MAX) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(total);
}

}  // namespace tapelift::recfs
