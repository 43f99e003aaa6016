#include "recfs/recording/recording_clock.h"

#include <algorithm>

#include "platform/clock.h"
#include "recfs/calendar/recorder_clock.h"

namespace tapelift::recfs {

namespace {

// A stamp further ahead than this is taken as one that lies before the base (a B-picture's PTS, or
// damage), not as a jump of hours.
constexpr uint64_t kLargestStep = 6 * 3600 * kTicksPerSecond;

}  // namespace

uint32_t SystemRecordingClock::seconds_since_2000() {
    return LocalRecorderClock().seconds_since_2000();
}

uint64_t SystemRecordingClock::milliseconds() {
    return tapelift::platform::monotonic_ms();
}

uint32_t StreamTimeClock::seconds_since_2000() {
    std::lock_guard guard(lock_);
    return start_seconds_ + static_cast<uint32_t>(elapsed_ticks_ / kTicksPerSecond);
}

uint64_t StreamTimeClock::milliseconds() {
    std::lock_guard guard(lock_);
    return elapsed_ticks_ / 90;
}

void StreamTimeClock::on_pack_scr(uint64_t) {}

void StreamTimeClock::on_packet_time_stamps(uint16_t stream_type, const PesTimeStamps& stamps) {
    if (stream_type != kInjectVideoType) {
        return;
    }
    std::optional<uint64_t> stamp = stamps.dts ? stamps.dts : stamps.pts;
    if (!stamp) {
        return;
    }
    std::lock_guard guard(lock_);
    if (!base_) {
        base_ = *stamp;
        return;
    }
    uint64_t distance = time_stamp_distance(*base_, *stamp);
    if (distance <= elapsed_ticks_ + kLargestStep) {
        elapsed_ticks_ = std::max(elapsed_ticks_, distance);
    }
}

}  // namespace tapelift::recfs
