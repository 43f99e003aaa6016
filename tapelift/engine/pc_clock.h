#pragma once
// The PC's local time as the recorder's clock takes it (the 7-byte date record of SetTime) and as the
// DVR Settings dialog shows it.

#include <ctime>
#include <string>

#include "tapelift/engine/recorder_control.h"

namespace tapelift::engine {

// The broken-down local time now.
std::tm local_time_now();

// seconds, minutes, hours, day of month, month 1..12, year low byte, year high byte.
DateRecordBytes date_record_from(const std::tm& time);

// "Thu Dec 31 23:59:59 2009\n": weekday, month, blank-padded day, time and year.
std::string clock_text(const std::tm& time);

}  // namespace tapelift::engine
