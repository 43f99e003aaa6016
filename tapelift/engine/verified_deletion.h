#pragma once
// Deleting only what is safely on the PC: an event is deleted only when its download in a folder exists,
// each output matches its NAME.ext.sha256, and the event read afresh from the module (the same download
// computed again into a hash, nothing written) gives those same bytes. Every other event is kept and
// the reason is told.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tapelift/engine/event_download.h"
#include "tapelift/engine/program_stream_muxer.h"
#include "tapelift/engine/recorder_api.h"

namespace tapelift::engine {

enum class KeepReason {
    none,               // checked and matching (deleted once delete_checked_events ran)
    undescribable,      // the module cannot describe the row
    output_missing,     // no download of the event in the folder, or one of its files is missing
    checksum_missing,   // an output has no readable NAME.ext.sha256
    checksum_mismatch,  // an output differs from its NAME.ext.sha256
    module_differs,     // the event read from the module gives other bytes than the download holds
    read_failed,        // the event could not be read from the module
    stopped,            // a stop request came before the event was checked
    delete_failed,      // the module refused the deletion
};

struct DownloadedEventCheck {
    uint32_t row = 0;
    std::string name;
    KeepReason kept = KeepReason::none;
    std::string reason;              // one sentence for a kept event, empty otherwise
    std::vector<std::string> files;  // the outputs found
    bool deleted = false;

    bool verified() const { return kept == KeepReason::none; }
};

struct DownloadedEventsRequest {
    std::string directory;
    std::string pattern;  // the pattern the download used
    uint32_t row_count = 0;
    std::function<bool(uint32_t row)> is_selected;
};

// Checks every selected row. The mode of each download is told by its files: NAME.mpg when it exists,
// else NAME.m2v and NAME.mp2. `log` gets a line per event as it is checked; `progress`, when given, follows
// the reading of each event from the module as a download's does.
std::vector<DownloadedEventCheck> check_downloaded_events(
    RecorderApi& api, MuxerFactory muxers, const DownloadedEventsRequest& request, std::atomic<bool>& halt,
    const std::function<void(std::string_view)>& log,
    const std::function<void(const DownloadProgress&)>& progress = {});

// Deletes the events that passed, from the highest row down; a row that no longer holds the checked
// event is kept. Logs as delete_events does, then refreshes the file system.
void delete_checked_events(RecorderApi& api, std::vector<DownloadedEventCheck>& checks,
                           const std::function<void(std::string_view)>& log);

}  // namespace tapelift::engine
