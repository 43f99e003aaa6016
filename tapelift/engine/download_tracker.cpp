/*
 * Keeps the progress figures of one download. `start` resets everything and loads each row's
 * planned size. `progress` opens a new event whenever the row changes and samples a smoothed
 * speed. `event_finished` moves the event's bytes into the finished total and corrects the planned
 * total, and `finish` fixes the phase and reduces the total to what was done. The readers derive
 * the total, percent, time left and summary line from these counters. `progress` and
 * `event_finished` are ignored outside the running phase.
 */
#include "tapelift/engine/download_tracker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tapelift/engine/target_space.h"

namespace tapelift::engine {
namespace {

// The speed is measured over spans of at least this long and smoothed, so the time left does not jump
// with every block.
constexpr double kSampleSeconds = 0.5;
constexpr double kSmoothing = 0.3;

}  // namespace

std::string clock_text(double seconds) {
    // Negative seconds show as 0:00. Rounding comes first, so 3599.6 becomes 3600 and shows as
    // 1:00:00.
    const auto whole = static_cast<long long>(std::llround(std::max(0.0, seconds)));
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    }
    return text;
}

void DownloadTracker::start(std::map<uint32_t, uint64_t> planned, double now) {
    *this = DownloadTracker{};
    planned_ = std::move(planned);
    phase_ = DownloadPhase::running;
    started_at_ = now;
    sample_at_ = now;
}

uint32_t DownloadTracker::event_count() const {
    // Rows selected after the start count once they are reached.
    return std::max<uint32_t>(static_cast<uint32_t>(planned_.size()), current_);
}

uint64_t DownloadTracker::bytes_total() const {
    uint64_t planned = 0;
    for (const auto& [row, bytes] : planned_) {
        planned += bytes;
    }
    // The plan minus the bytes that will not come, but never less than what is done. Example:
    // planned 300, dropped 100 and done 250 give 250.
    const uint64_t remaining = planned > dropped_bytes_ ? planned - dropped_bytes_ : 0;
    return std::max(remaining, bytes_done());
}

void DownloadTracker::progress(uint32_t row, uint64_t transferred, double now) {
    if (phase_ != DownloadPhase::running) {
        return;
    }
    // A different row, or any row after an event finished, starts the next event. Rows outside the
    // plan are added with 0 planned bytes.
    if (!in_event_ || row != current_row_) {
        in_event_ = true;
        current_row_ = row;
        ++current_;
        if (planned_.find(row) == planned_.end()) {
            planned_[row] = 0;
        }
    }
    current_bytes_ = transferred;
    const double span = now - sample_at_;
    // The speed is resampled only after half a second. The first measurement is taken as it is,
    // and later ones move the speed 30 % of the way: 10 MB/s and a measured 20 MB/s give 13 MB/s.
    if (span >= kSampleSeconds) {
        const double measured = static_cast<double>(bytes_done() - sample_bytes_) / span;
        speed_ = speed_ == 0 ? measured : speed_ + kSmoothing * (measured - speed_);
        sample_at_ = now;
        sample_bytes_ = bytes_done();
    }
}

void DownloadTracker::event_finished(const EventResult& result, double now) {
    if (phase_ != DownloadPhase::running) {
        return;
    }
    if (!in_event_ || result.row != current_row_) {
        // Skipped events and events that failed before their first block.
        progress(result.row, result.transferred, now);
    }
    in_event_ = false;
    current_bytes_ = 0;
    // `progress` has always added this row by now, so operator[] reads its plan rather than
    // inserting.
    const uint64_t planned = planned_[result.row];
    switch (result.outcome) {
        case EventOutcome::downloaded:
            ++downloaded_;
            finished_bytes_ += result.transferred;
            // An event longer or shorter than its length on the module corrects the total.
            if (result.transferred < planned) {
                dropped_bytes_ += planned - result.transferred;
            } else {
                planned_[result.row] = result.transferred;
            }
            return;
        case EventOutcome::skipped:
            ++skipped_;
            break;
        case EventOutcome::failed:
            ++failed_;
            break;
        case EventOutcome::stopped:
            ++stopped_;
            break;
    }
    // What did not arrive will not come: the files of skipped and failed events count as nothing done.
    finished_bytes_ += result.outcome == EventOutcome::stopped ? result.transferred : 0;
    // Example: a stopped event planned at 100 with 40 transferred drops 60, while a failed one
    // drops all 100.
    const uint64_t counted = result.outcome == EventOutcome::stopped ? result.transferred : 0;
    dropped_bytes_ += planned > counted ? planned - counted : 0;
    planned_[result.row] = std::max(planned, counted);
}

void DownloadTracker::finish(const DownloadSummary& summary, double now) {
    // A halt outranks running out of space or failures, and any failed event makes the phase
    // failed.
    if (summary.halted) {
        phase_ = DownloadPhase::stopped;
    } else if (summary.out_of_space || failed_ != 0) {
        phase_ = DownloadPhase::failed;
    } else {
        phase_ = DownloadPhase::done;
    }
    // Events never started are no longer part of the whole.
    planned_.clear();
    dropped_bytes_ = 0;
    // With the plan reduced to one entry of the finished bytes and no drops, bytes_total equals
    // bytes_done from here on.
    planned_[0] = finished_bytes_;
    current_bytes_ = 0;
    finished_after_ = now - started_at_;
}

double DownloadTracker::seconds_left() const {
    // -1 until the first speed sample exists.
    if (speed_ <= 0) {
        return -1;
    }
    // bytes_total is never below bytes_done, so this subtraction cannot wrap.
    return static_cast<double>(bytes_total() - bytes_done()) / speed_;
}

int DownloadTracker::percent() const {
    // Every ended phase shows 100. While running, the value stops at 99, so 36 MB of 36 MB still
    // shows 99.
    if (phase_ == DownloadPhase::done || phase_ == DownloadPhase::failed ||
        phase_ == DownloadPhase::stopped) {
        return 100;
    }
    const uint64_t total = bytes_total();
    if (total == 0) {
        return 0;
    }
    return static_cast<int>(std::min<uint64_t>(99, bytes_done() * 100 / total));
}

std::string DownloadTracker::overall_line() const {
    const std::string bytes = format_bytes(bytes_done());
    std::string counts = std::to_string(downloaded_) + " of " + std::to_string(event_count()) + " events";
    if (skipped_ != 0) {
        counts += ", " + std::to_string(skipped_) + " skipped";
    }
    if (failed_ != 0) {
        counts += ", " + std::to_string(failed_) + " failed";
    }
    switch (phase_) {
        case DownloadPhase::waiting:
            return {};
        case DownloadPhase::running: {
            // Shows Event 1 even before the first block has arrived.
            std::string line = "Event " + std::to_string(std::max<uint32_t>(1, current_)) + " of " +
                               std::to_string(event_count()) + ", " + bytes + " of " +
                               format_bytes(bytes_total());
            if (speed_ > 0) {
                line += ", " + format_bytes(static_cast<uint64_t>(speed_)) + "/s, " +
                        clock_text(seconds_left()) + " left";
            }
            return line;
        }
        case DownloadPhase::done:
            return "Done: " + counts + ", " + bytes + " in " + clock_text(finished_after_);
        case DownloadPhase::failed:
            return "Done with errors: " + counts + ", " + bytes + " in " + clock_text(finished_after_);
        case DownloadPhase::stopped:
            return "Stopped, done: " + counts + ", " + bytes + " in " + clock_text(finished_after_);
    }
    return {};
}

}  // namespace tapelift::engine
