#pragma once
// The library's diagnostic lines (each ending "\n\r") all pass through one sink.
//
// By default they go to standard output. A caller redirects them with set_log_sink(); without that, the
// environment variable TAPELIFT_RECFS_LOG picks the destination when a line is written: "stdout", "stderr"
// or "off". Debug lines (library attach and detach) are only written when the variable names a destination,
// since they happen before any caller could choose.

#include <functional>
#include <mutex>
#include <string_view>

namespace recfs {

using LogSink = std::function<void(std::string_view line)>;

// The installed sink: the library context's log part.
class LogState {
  public:
    void set_sink(LogSink sink);
    // A copy, so that the sink runs without the lock held (it may log itself).
    LogSink sink() const;

  private:
    mutable std::mutex lock_;
    LogSink sink_;
};

// Installs a sink (an empty function returns to the default choice).
void set_log_sink(LogSink sink);

// Formats and writes one diagnostic line; the format carries its own "\n\r".
void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A debug line (no terminator in `text`; a newline is added).
void debug_line(const char* text);

}  // namespace recfs
