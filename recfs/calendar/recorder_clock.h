#pragma once
// The recorder's seconds clock as an interface, so that the recording path can be given a fixed time.
// Public, like recorder_date.h: dvrsim stamps its recordings with the PC's local time through it.

#include <cstdint>

namespace tapelift::recfs {

// Seconds since 2000-01-01 00:00:00 as the recorder counts time.
class RecorderClock {
  public:
    virtual ~RecorderClock() = default;
    virtual uint32_t seconds_since_2000() const = 0;
};

// The PC's local wall-clock time.
class LocalRecorderClock final : public RecorderClock {
  public:
    uint32_t seconds_since_2000() const override;
};

// Always the same value (0 for a clock that was never started).
class FixedRecorderClock final : public RecorderClock {
  public:
    explicit FixedRecorderClock(uint32_t seconds = 0) : seconds_(seconds) {}
    uint32_t seconds_since_2000() const override { return seconds_; }
    void set(uint32_t seconds) { seconds_ = seconds; }

  private:
    uint32_t seconds_;
};

}  // namespace tapelift::recfs
