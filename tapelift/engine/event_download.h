#pragma once
// Downloading the selected events: the checks before a download, the search for earlier downloads with
// its one overwrite question, and the per-event loop that reads each event's blocks through its index and
// writes them as separate video and audio streams or, through the combiner, as one program stream.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tapelift/engine/output_paths.h"
#include "tapelift/engine/program_stream_muxer.h"
#include "tapelift/engine/recorder_api.h"
#include "tapelift/engine/sha256.h"

namespace tapelift::engine {

inline constexpr std::string_view kInvalidPatternMessage =
    "\nSyntax cannot be used for building a valid filename!\n";
inline constexpr std::string_view kInvalidDirectoryMessage = "\nPlease define a valid directory!\n";
inline constexpr std::string_view kNothingSelectedMessage =
    "\nNothing selected.\n\nPlease select an Event and try again!\n\n";
inline constexpr std::string_view kOverwriteCaption = "File exists";
inline constexpr std::string_view kOverwriteQuestion =
    "One or more identical events were found in  \n"
    "the destination directory specified by user.\n"
    "Should the existing files be overwritten?   \n\n"
    "  YES = Overwrite old events with new       \n"
    "   No = Skip over existing Events           \n\n";
inline constexpr std::string_view kDownloadCaption = "Event Download";
inline constexpr std::string_view kDownloadFinishedMessage = "Download finished.";
inline constexpr std::string_view kDownloadTerminatedMessage = "Download terminated by user.";

// Where the events of a download come from, for the sidecar files.
struct DownloadOrigin {
    std::string module_label;
    uint32_t module_serial = 0;
    std::string program_version;
};

struct DownloadRequest {
    std::string pattern;
    std::string directory;
    bool separate_streams = false;
    uint32_t row_count = 0;
    // Asked when the download reaches the row, so a selection changed meanwhile is honoured.
    std::function<bool(uint32_t row)> is_selected;
    // Each output, once on the medium, is read back from the disk and compared with the SHA-256 of the
    // bytes written; a difference fails the event. Each output then gets NAME.ext.sha256 beside it.
    bool verify = false;
    // NAME.json beside each event's outputs (see event_sidecar.h).
    bool sidecar = false;
    DownloadOrigin origin{};
};

enum class RequestProblem { none, invalid_pattern, invalid_directory, nothing_selected };

// The checks made before anything starts, in their order.
RequestProblem check_download_request(const DownloadRequest& request);

enum class OverwriteAnswer { overwrite, skip, cancel };

struct DownloadProgress {
    uint32_t row = 0;
    std::string name;
    int percent = 0;           // 0 to 100
    uint64_t transferred = 0;  // bytes of the current event
};

struct EventResult;

// Called before each range of a written file is read back (a test seam).
using ReadBackHook = std::function<void(const std::string& written_file, uint64_t offset, uint64_t length)>;

struct DownloadHooks {
    std::function<void(std::string_view text)> log;         // the transfer log, texts as they stand
    std::function<void(std::string_view text)> show_error;  // a message the user must see
    std::function<OverwriteAnswer()> ask_overwrite;         // asked at most once per download
    std::function<void(const DownloadProgress&)> progress;  // at most once per block
    std::function<void(std::string_view text)> debug;       // platform debug output when empty
    std::function<double()> seconds;                        // a monotonic clock; steady_clock when empty
    // Each event's result once its summary line is logged, skipped and failed events too.
    std::function<void(const EventResult&)> event_finished;
    // Test seam: called with each output's file (under its temporary name) and a range of its bytes, after
    // the range is on the medium and before it is read back for verification. Called on the checking
    // thread, one call at a time, possibly while the download still writes later ranges.
    ReadBackHook before_read_back;
};

enum class EventOutcome { downloaded, skipped, failed, stopped };

struct EventResult {
    uint32_t row = 0;
    std::string name;
    std::string expanded_name;
    EventOutcome outcome = EventOutcome::failed;
    uint64_t transferred = 0;
    int error = 0;  // errno of the write that failed the event, 0 when none
    // The files the event left under their final names: whole after a download, partial after a stop,
    // none after a failure.
    std::vector<std::string> files;
    // Each output of `files` with its size and, when the download hashed it (verify, sidecar, a computed
    // event), its SHA-256. The checksum and sidecar files are not among them.
    struct Output {
        std::string path;
        uint64_t bytes = 0;
        std::optional<Sha256Digest> sha256;
    };
    std::vector<Output> outputs;
    bool verify_failed = false;  // an output read back from the disk differed from what was written
};

struct DownloadSummary {
    std::vector<EventResult> events;
    bool halted = false;        // stopped by request or by a data error
    bool out_of_space = false;  // a write found the target full; no further event was started
    double total_seconds = 0;
    // "Download finished." or "Download terminated by user.", followed by the number of failed events
    // when there are any.
    std::string final_message;

    bool all_done() const;  // every event downloaded or skipped, nothing halted
    uint32_t failed_count() const;
};

inline constexpr std::string_view kTargetFullLogLine = "\r\n\r\nTerminated: the target directory is full.";
inline constexpr std::string_view kTargetFullMessage = "Download terminated: the target directory is full.";

class EventDownloader {
  public:
    static constexpr uint32_t kBlockSize = 8192;
    // Runs of same-stream blocks are read in one call. Each block is counted, reported and tested for a
    // stop on its own; the blocks handled go out together, in one write or one combiner feed.
    static constexpr uint32_t kDefaultReadCapacity = 16 * kBlockSize;

    EventDownloader(RecorderApi& api, MuxerFactory muxers, DownloadHooks hooks);

    // Rounded down to whole blocks, at least one.
    void set_read_capacity(uint32_t bytes);

    // Logs the settings, then looks for the first selected event whose output exists and asks once
    // whether to overwrite; `overwrite` keeps its value when nothing exists. False: cancelled.
    bool prepare(const DownloadRequest& request, bool& overwrite);

    // Downloads every selected row. `halt` must be clear on entry; setting it stops after the current block,
    // and a data error sets it. Files are written under temporary names and take their final names only
    // when whole (or after a stop, partial); an existing final name is replaced only with `overwrite`.
    DownloadSummary run(const DownloadRequest& request, bool overwrite, std::atomic<bool>& halt);

    // Reads the event of `row` exactly as run() downloads it and computes its outputs without writing
    // anything: their paths as `request` builds them, sizes and SHA-256 (outcome downloaded when whole).
    EventResult compute_outputs(const DownloadRequest& request, uint32_t row, std::atomic<bool>& halt);

  private:
    void log(std::string_view text) const;
    void debug(std::string_view text) const;
    double now() const;
    void report_progress(const EventResult& event, int percent) const;
    // Steps from creating the files to the summary line; fills in the outcome and the byte count.
    void download_event(const DownloadRequest& request, const StreamFileRecord& info,
                        const OutputPaths& paths, bool overwrite, EventResult& event, std::atomic<bool>& halt,
                        double& total_seconds);

    RecorderApi& api_;
    MuxerFactory muxers_;
    DownloadHooks hooks_;
    uint32_t read_capacity_ = kDefaultReadCapacity;
    double timer_mark_ = 0;   // restarted when an event's summary is logged
    bool sink_only_ = false;  // compute_outputs: nothing reaches the disk
};

}  // namespace tapelift::engine
