#pragma once
// Recorder time: whole seconds since 2000-01-01 00:00:00, and its broken-down calendar form.
// Public: the engine, which reaches librecfs only through its exports, takes the date record of those
// exports apart with the inline functions below; the conversions to and from seconds need recfs_core.

#include <array>
#include <cstdint>
#include <optional>

namespace tapelift::recfs {

struct RecorderDate {
    uint8_t seconds = 0;
    uint8_t minutes = 0;
    uint8_t hours = 0;
    uint8_t day = 1;    // 1..31
    uint8_t month = 1;  // 1..12
    uint16_t year = 2000;
};

// The library's seconds clock. The recorder starts it from its real-time clock; on the PC it is never
// started, so everything stamped here (data-file creation, fill stamps) carries 0.
inline uint32_t library_clock_seconds() {
    return 0;
}

// The recorder's own leap rule: divisible by 1000, or by 4 and not by 100 (Gregorian for 2000..2099).
bool recorder_leap_year(uint32_t year);

RecorderDate break_down_recorder_time(uint32_t seconds_since_2000);

// The reverse: seconds since 2000 for a date, nothing when a field is out of range or the date lies
// outside the recorder's 32-bit time.
std::optional<uint32_t> recorder_time_of(const RecorderDate& date);

// The 7-byte date record: seconds, minutes, hours, day, month, year low byte, year high byte.
using DateRecord = std::array<uint8_t, 7>;
inline DateRecord to_date_record(const RecorderDate& date) {
    return {date.seconds,
            date.minutes,
            date.hours,
            date.day,
            date.month,
            static_cast<uint8_t>(date.year & 0xFF),
            static_cast<uint8_t>(date.year >> 8)};
}

inline RecorderDate from_date_record(const DateRecord& record) {
    RecorderDate date;
    date.seconds = record[0];
    date.minutes = record[1];
    date.hours = record[2];
    date.day = record[3];
    date.month = record[4];
    date.year = static_cast<uint16_t>(record[5] | (record[6] << 8));
    return date;
}

}  // namespace tapelift::recfs
