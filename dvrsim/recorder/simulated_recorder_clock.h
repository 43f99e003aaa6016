#pragma once
// The recorder's running clock: set from a 7-byte date record, then ticking with the host's clock.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "recfs/calendar/recorder_date.h"

namespace tapelift::dvrsim {

// Seconds since 2000-01-01 00:00:00 for a date record (seconds, minutes, hours, day, month, year low,
// year high); nothing when a field is out of range or the date lies outside the recorder's 32-bit time.
std::optional<uint32_t> recorder_time_from_record(std::span<const uint8_t> record);

class SimulatedRecorderClock {
  public:
    // Host seconds (Unix time); replaceable so tests can move time.
    using HostClock = std::function<int64_t()>;

    explicit SimulatedRecorderClock(HostClock host = {});

    void set(uint32_t recorder_time);
    // Current recorder time: the last value set plus the host seconds since, or the host's UTC time when
    // the clock was never set.
    uint32_t now() const;
    bool was_set() const { return set_; }
    uint32_t last_set_to() const { return set_to_; }

  private:
    HostClock host_;
    bool set_ = false;
    uint32_t set_to_ = 0;
    int64_t host_at_set_ = 0;
};

}  // namespace tapelift::dvrsim
