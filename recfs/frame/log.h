#pragma once
// The library's diagnostic lines (each ending "\n\r") all pass through one sink (recfs/public/log_sink.h).
// Debug lines (library attach and detach) are only written when TAPELIFT_RECFS_LOG names a destination,
// since they happen before any caller could choose.

#include <mutex>

#include "recfs/public/log_sink.h"

namespace tapelift::recfs {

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

// Formats and writes one diagnostic line; the format carries its own "\n\r".
void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A debug line (no terminator in `text`; a newline is added).
void debug_line(const char* text);

}  // namespace tapelift::recfs
