#pragma once
// The live progress of a run of transfers (events of a download, system files of get and put): on a
// terminal one line on stderr, "Event 2 of 3, 12.0 MB of 36.0 MB, 8.0 MB/s, 0:03 left", redrawn at most
// ten times a second; with --progress json one JSON object a line on stderr instead, at the same pace,
// plus a final line per item and one for the whole run. The numbers come from the engine's tracker.

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "cli/terminal.h"
#include "tapelift/engine/download_tracker.h"

namespace tapelift::cli {

enum class ProgressStyle { automatic, json };  // automatic: the line on a terminal, nothing elsewhere

// The values --progress takes; false for an unknown one.
bool parse_progress_style(const std::string& text, ProgressStyle& style);

class TransferProgress {
  public:
    // `noun` names an item in the line ("Event", "File"); `kind` in JSON ("event", "file").
    TransferProgress(ProgressStyle style, ProgressBar& bar, std::string noun, std::string kind);

    // `planned`: each item's expected bytes by its number.
    void start(std::map<uint32_t, uint64_t> planned);
    void progress(uint32_t item, std::string_view name, uint64_t bytes);
    void finished(const engine::EventResult& result);
    void finish(const engine::DownloadSummary& summary);

  private:
    void emit(bool now);
    void print_json(const std::string& line) const;

    ProgressStyle style_;
    ProgressBar& bar_;
    std::string noun_;
    std::string kind_;
    engine::DownloadTracker tracker_;
    std::string name_;
    uint64_t item_bytes_ = 0;
    double last_json_ = -1;
};

double monotonic_seconds();

}  // namespace tapelift::cli
