/*
 * Converts 7-byte date records to recorder seconds and keeps a recorder clock that runs on a
 * replaceable host clock, counted from the moment it was last set.
 */
#include "dvrsim/recorder/simulated_recorder_clock.h"

#include <algorithm>
#include <ctime>

namespace tapelift::dvrsim {
namespace {

// Unix time of the recorder epoch, 2000-01-01 00:00:00 UTC.
constexpr int64_t kUnixAt2000 = 946684800;

}  // namespace

std::optional<uint32_t> recorder_time_from_record(std::span<const uint8_t> record) {
    if (record.size() < 7) {
        return std::nullopt;
    }
    recfs::DateRecord fields{};
    // Only the first fields.size() bytes are copied, so longer records are accepted.
    std::copy_n(record.begin(), fields.size(), fields.begin());
    return recfs::recorder_time_of(recfs::from_date_record(fields));
}

SimulatedRecorderClock::SimulatedRecorderClock(HostClock host) : host_(std::move(host)) {
    if (!host_) {
        host_ = [] { return static_cast<int64_t>(std::time(nullptr)); };
    }
}

void SimulatedRecorderClock::set(uint32_t recorder_time) {
    set_ = true;
    set_to_ = recorder_time;
    host_at_set_ = host_();
}

uint32_t SimulatedRecorderClock::now() const {
    // Example: set to 100 when the host reads 5000, then at host 5030 it gives 130. Negative
    // results give 0 and values past UINT32_MAX saturate.
    const int64_t value = set_ ? int64_t{set_to_} + (host_() - host_at_set_) : host_() - kUnixAt2000;
    if (value < 0) {
        return 0;
    }
    return value > int64_t{UINT32_MAX} ? UINT32_MAX : static_cast<uint32_t>(value);
}

}  // namespace tapelift::dvrsim
