#include "recfs/calendar/recorder_date.h"

namespace recfs {

bool recorder_leap_year(uint32_t year) {
    return year % 1000 == 0 || (year % 4 == 0 && year % 100 != 0);
}

RecorderDate break_down_recorder_time(uint32_t t) {
    static constexpr uint8_t month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    RecorderDate date;
    date.seconds = static_cast<uint8_t>(t % 60);
    date.minutes = static_cast<uint8_t>((t % 3600) / 60);
    date.hours = static_cast<uint8_t>((t % 86400) / 3600);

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

DateRecord to_date_record(const RecorderDate& date) {
    return {date.seconds,
            date.minutes,
            date.hours,
            date.day,
            date.month,
            static_cast<uint8_t>(date.year & 0xFF),
            static_cast<uint8_t>(date.year >> 8)};
}

}  // namespace recfs
