#pragma once
// The clocks of the recording path: the seconds clock that stamps a recording's start time and the
// millisecond clock whose elapsed time becomes the durations of the video blocks. The default follows the
// system; a stream-time clock follows the time stamps of the injected program stream instead, so that an
// injected recording gets the durations and start time of the material rather than of the copy.

#include <cstdint>
#include <mutex>
#include <optional>

#include "recfs/public/program_stream_source.h"

namespace tapelift::recfs {

class RecordingClock {
  public:
    virtual ~RecordingClock() = default;
    virtual uint32_t seconds_since_2000() = 0;
    virtual uint64_t milliseconds() = 0;
    // A clock that follows the inject source's time stamps returns itself here.
    virtual TimeStampObserver* time_stamp_observer() { return nullptr; }
};

// The PC's local time and its monotonic millisecond clock.
class SystemRecordingClock final : public RecordingClock {
  public:
    uint32_t seconds_since_2000() override;
    uint64_t milliseconds() override;
};

// Time of the injected material: milliseconds run from the first video time stamp handed to a channel
// (its decoding time stamp, else its presentation time stamp) to the latest one, never going back;
// seconds are the chosen start time plus those milliseconds.
class StreamTimeClock final : public RecordingClock, public TimeStampObserver {
  public:
    explicit StreamTimeClock(uint32_t start_seconds_since_2000) : start_seconds_(start_seconds_since_2000) {}

    uint32_t seconds_since_2000() override;
    uint64_t milliseconds() override;
    TimeStampObserver* time_stamp_observer() override { return this; }

    void on_pack_scr(uint64_t scr) override;
    void on_packet_time_stamps(uint16_t stream_type, const PesTimeStamps& stamps) override;

  private:
    std::mutex lock_;
    uint32_t start_seconds_;
    std::optional<uint64_t> base_;
    uint64_t elapsed_ticks_ = 0;
};

}  // namespace tapelift::recfs
