/*
 * Reads the PC's local clock and turns the broken-down time into what the recorder and the
 * settings dialog need. local_time_now supplies the std::tm that date_record_from and clock_text
 * both take.
 */
#include "tapelift/engine/pc_clock.h"

#include <cstdio>

namespace tapelift::engine {

std::tm local_time_now() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return local;
}

DateRecordBytes date_record_from(const std::tm& time) {
    recfs::RecorderDate date;
    date.seconds = static_cast<uint8_t>(time.tm_sec);
    date.minutes = static_cast<uint8_t>(time.tm_min);
    date.hours = static_cast<uint8_t>(time.tm_hour);
    date.day = static_cast<uint8_t>(time.tm_mday);
    // tm_mon counts from 0 and tm_year from 1900, so December 2009 (tm_mon 11, tm_year 109)
    // becomes month 12 and year 2009; only the year takes 16 bits.
    date.month = static_cast<uint8_t>(time.tm_mon + 1);
    date.year = static_cast<uint16_t>(time.tm_year + 1900);
    return recfs::to_date_record(date);
}

std::string clock_text(const std::tm& time) {
    static constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* weekday = time.tm_wday >= 0 && time.tm_wday < 7 ? kWeekdays[time.tm_wday] : "???";
    const char* month = time.tm_mon >= 0 && time.tm_mon < 12 ? kMonths[time.tm_mon] : "???";
    char text[64];
    std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %d\n", weekday, month, time.tm_mday,
                  time.tm_hour, time.tm_min, time.tm_sec, time.tm_year + 1900);
    return text;
}

}  // namespace tapelift::engine
