/*
 * Feeds times from a monotonic clock into the engine's DownloadTracker and turns the tracker's
 * figures into a redrawn terminal line or one JSON line at a time on stderr. start hands over the
 * planned sizes, progress records bytes and emits a throttled update, finished reports one item's
 * result, and finish closes the tracker and prints a summary or clears the bar. Which of the two
 * outputs appears depends only on the style chosen at construction. Every JSON object carries a
 * version field, and each dump uses the replace handler, so invalid UTF-8 in a name is replaced
 * instead of throwing.
 */
#include "cli/transfer_progress.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>

#include "tapelift/engine/target_space.h"

namespace tapelift::cli {
namespace {

using Json = nlohmann::ordered_json;

// Written as "version" into every JSON object, progress, per-item and summary alike.
constexpr int kJsonVersion = 1;
// Minimum gap between two throttled JSON progress lines, matching the bar's ten redraws a second.
constexpr double kRedrawSeconds = 0.1;

// The JSON word for an item's outcome; a downloaded item is reported as "done", the same word the
// summary uses.
const char* outcome_name(engine::EventOutcome outcome) {
    switch (outcome) {
        case engine::EventOutcome::downloaded:
            return "done";
        case engine::EventOutcome::skipped:
            return "skipped";
        case engine::EventOutcome::failed:
            return "failed";
        case engine::EventOutcome::stopped:
            return "stopped";
    }
    // Reached only for a value outside the listed enumerators, which is then reported as a
    // failure.
    return "failed";
}

}  // namespace

// Seconds since the steady clock's epoch; only differences between two calls mean anything, and
// wall-clock changes do not affect them.
double monotonic_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Only "json" and "auto" are accepted; on false `style` is left as it was.
bool parse_progress_style(const std::string& text, ProgressStyle& style) {
    if (text == "json") {
        style = ProgressStyle::json;
        return true;
    }
    if (text == "auto") {
        style = ProgressStyle::automatic;
        return true;
    }
    return false;
}

TransferProgress::TransferProgress(ProgressStyle style, ProgressBar& bar, std::string noun, std::string kind)
    : style_(style), bar_(bar), noun_(std::move(noun)), kind_(std::move(kind)) {}

void TransferProgress::start(std::map<uint32_t, uint64_t> planned) {
    tracker_.start(std::move(planned), monotonic_seconds());
}

// The name and byte count are kept so that any later emit, including a forced one, shows the
// latest item.
void TransferProgress::progress(uint32_t item, std::string_view name, uint64_t bytes) {
    tracker_.progress(item, bytes, monotonic_seconds());
    name_ = name;
    item_bytes_ = bytes;
    emit(false);
}

// `now` skips the ten-a-second limit: in JSON mode here, in terminal mode by passing it on to
// show_line.
void TransferProgress::emit(bool now) {
    if (style_ == ProgressStyle::json) {
        const double at = monotonic_seconds();
        // last_json_ starts at -1, so the first line is always printed; a call at 5.00 s after one
        // at 4.95 s is dropped.
        if (!now && last_json_ >= 0 && at - last_json_ < kRedrawSeconds) {
            return;
        }
        last_json_ = at;
        // A negative estimate means unknown and becomes null; otherwise it is rounded to a tenth,
        // 12.34 giving 12.3.
        const double left = tracker_.seconds_left();
        print_json(Json{{"version", kJsonVersion},
                        {"type", "progress"},
                        {"kind", kind_},
                        {"index", tracker_.current_event()},
                        {"count", tracker_.event_count()},
                        {"name", name_},
                        {"bytes", item_bytes_},
                        {"done", tracker_.bytes_done()},
                        {"total", tracker_.bytes_total()},
                        {"speed", std::llround(tracker_.speed())},
                        {"seconds_left", left < 0 ? Json(nullptr) : Json(std::round(left * 10) / 10)}}
                       .dump(-1, ' ', false, Json::error_handler_t::replace));
        return;
    }
    // Automatic style without a terminal shows nothing at all.
    if (!bar_.active()) {
        return;
    }
    // Before any item has been reported the tracker's index can be 0; max turns that into "Event 1
    // of 3".
    std::string line = noun_ + " " + std::to_string(std::max<uint32_t>(1, tracker_.current_event())) +
                       " of " + std::to_string(tracker_.event_count()) + ", " +
                       engine::format_bytes(tracker_.bytes_done()) + " of " +
                       engine::format_bytes(tracker_.bytes_total());
    // Rate and time left appear only once a positive speed is known.
    if (tracker_.speed() > 0) {
        line += ", " + engine::format_bytes(static_cast<uint64_t>(tracker_.speed())) + "/s, " +
                engine::clock_text(tracker_.seconds_left()) + " left";
    }
    bar_.show_line(line + "  " + name_, now);
}

// The tracker is always updated; only JSON mode prints a line per item, while the terminal line
// changes with the next progress call.
void TransferProgress::finished(const engine::EventResult& result) {
    tracker_.event_finished(result, monotonic_seconds());
    if (style_ != ProgressStyle::json) {
        return;
    }
    Json outputs = Json::array();
    for (const engine::EventResult::Output& output : result.outputs) {
        outputs.push_back({{"file", output.path},
                           {"size", output.bytes},
                           {"sha256", output.sha256 ? engine::to_hex(*output.sha256) : std::string()}});
    }
    print_json(Json{
        {"version", kJsonVersion},
        {"type", kind_},
        {"index", tracker_.current_event()},
        {"count", tracker_.event_count()},
        {"name", result.name},
        {"outcome", outcome_name(result.outcome)},
        {"bytes", result.transferred},
        {"outputs",
         outputs}}.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// In terminal mode the bar is only cleared, not finished, so a later run can draw it again.
void TransferProgress::finish(const engine::DownloadSummary& summary) {
    const double at = monotonic_seconds();
    tracker_.finish(summary, at);
    if (style_ != ProgressStyle::json) {
        bar_.clear();
        return;
    }
    const char* outcome = "done";
    // Any phase other than stopped or failed is reported as done.
    if (tracker_.phase() == engine::DownloadPhase::stopped) {
        outcome = "stopped";
    } else if (tracker_.phase() == engine::DownloadPhase::failed) {
        outcome = "failed";
    }
    // The elapsed time is rounded to milliseconds: 12.34567 gives 12.346.
    print_json(Json{{"version", kJsonVersion},
                    {"type", "summary"},
                    {"kind", kind_},
                    {"outcome", outcome},
                    {"count", tracker_.event_count()},
                    {"done", tracker_.downloaded()},
                    {"skipped", tracker_.skipped()},
                    {"failed", tracker_.failed()},
                    {"bytes", tracker_.bytes_done()},
                    {"seconds", std::round(tracker_.elapsed(at) * 1000) / 1000}}
                   .dump(-1, ' ', false, Json::error_handler_t::replace));
}

// One object per line, flushed at once so a reader of stderr sees each line as it is written.
void TransferProgress::print_json(const std::string& line) const {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace tapelift::cli
