#pragma once
// The state of one download as a person follows it: which event of how many, the bytes done of the
// selection's total, a smoothed speed and the time left, and how it ended. Fed from the download's hooks;
// the clock is passed in, so it runs the same in tests and in the dialog.

#include <cstdint>
#include <map>
#include <string>

#include "tapelift/engine/event_download.h"

namespace tapelift::engine {

enum class DownloadPhase { waiting, running, done, failed, stopped };

// Seconds as "M:SS", or "H:MM:SS" from an hour on.
std::string clock_text(double seconds);

class DownloadTracker {
  public:
    // `planned` maps each selected row to the bytes it is expected to bring (its length on the module).
    void start(std::map<uint32_t, uint64_t> planned, double now);
    // Bytes of `row` so far (the event in progress); a new row starts the next event.
    void progress(uint32_t row, uint64_t transferred, double now);
    void event_finished(const EventResult& result, double now);
    void finish(const DownloadSummary& summary, double now);

    DownloadPhase phase() const { return phase_; }
    uint32_t current_event() const { return current_; }  // 1-based, 0 before the first
    uint32_t event_count() const;
    uint32_t downloaded() const { return downloaded_; }
    uint32_t skipped() const { return skipped_; }
    uint32_t failed() const { return failed_; }
    uint32_t stopped() const { return stopped_; }
    uint64_t bytes_done() const { return finished_bytes_ + current_bytes_; }
    uint64_t bytes_total() const;
    double speed() const { return speed_; }  // bytes per second, smoothed; 0 until measured
    // Seconds left at the current speed; negative when unknown.
    double seconds_left() const;
    int percent() const;  // of the whole selection, 100 once finished
    double elapsed(double now) const { return now - started_at_; }

    // "Event 1 of 3, 12.0 MB of 36.0 MB, 8.0 MB/s, 0:03 left", and at the end how it ended.
    std::string overall_line() const;

  private:
    std::map<uint32_t, uint64_t> planned_;
    DownloadPhase phase_ = DownloadPhase::waiting;
    uint32_t current_ = 0;
    bool in_event_ = false;
    uint32_t current_row_ = 0;
    uint64_t current_bytes_ = 0;
    uint64_t finished_bytes_ = 0;
    uint64_t dropped_bytes_ = 0;  // planned bytes that will not come: skipped, failed and unstarted events
    uint32_t downloaded_ = 0;
    uint32_t skipped_ = 0;
    uint32_t failed_ = 0;
    uint32_t stopped_ = 0;
    double started_at_ = 0;
    double sample_at_ = 0;
    uint64_t sample_bytes_ = 0;
    double speed_ = 0;
    double finished_after_ = 0;
};

}  // namespace tapelift::engine
