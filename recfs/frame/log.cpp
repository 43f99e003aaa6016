/*
 * Routes every diagnostic line. An installed sink gets every line. Without one, TAPELIFT_RECFS_LOG
 * chooses stdout, stderr or nothing, and debug lines are dropped unless the variable is set.
 * LogState guards the sink with a mutex.
 */
#include "recfs/frame/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "recfs/library_context.h"

namespace tapelift::recfs {

void LogState::set_sink(LogSink sink) {
    std::lock_guard guard(lock_);
    sink_ = std::move(sink);
}

LogSink LogState::sink() const {
    std::lock_guard guard(lock_);
    return sink_;
}

namespace {

enum class Destination { kStdout, kStderr, kOff };

// Read each time so that a front end may choose after the library was loaded.
Destination env_destination(bool* named) {
    const char* value = std::getenv("TAPELIFT_RECFS_LOG");
    *named = value != nullptr && *value != '\0';
    if (!*named) {
        return Destination::kStdout;
    }
    if (std::strcmp(value, "stderr") == 0) {
        return Destination::kStderr;
    }
    if (std::strcmp(value, "off") == 0) {
        return Destination::kOff;
    }
    // Any other non-empty value still counts as named, so debug lines then go to stdout.
    return Destination::kStdout;
}

void emit(std::string_view line, bool debug) {
    const LogSink sink = LibraryContext::instance().log().sink();
    if (sink) {
        sink(line);
        return;
    }
    bool named = false;
    const Destination destination = env_destination(&named);
    if (destination == Destination::kOff || (debug && !named)) {
        return;
    }
    FILE* stream = destination == Destination::kStderr ? stderr : stdout;
    std::fwrite(line.data(), 1, line.size(), stream);
    // Flushed per line so lines from different paths keep their order on the stream.
    std::fflush(stream);
}

}  // namespace

void set_log_sink(LogSink sink) {
    LibraryContext::instance().log().set_sink(std::move(sink));
}

void log_line(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the full line would have had, even when it was cut.
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length < 0) {
        return;
    }
    // A line of 1024 or more characters is cut to the 1023 the buffer holds.
    const size_t size =
        static_cast<size_t>(length) < sizeof buffer ? static_cast<size_t>(length) : sizeof buffer - 1;
    emit(std::string_view(buffer, size), false);
}

void debug_line(const char* text) {
    // Copied so the newline can be appended.
    std::string line(text);
    line += '\n';
    emit(line, true);
}

}  // namespace tapelift::recfs
