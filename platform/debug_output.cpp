#include "platform/debug_output.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace tapelift::platform {

namespace {

struct DebugState {
    std::mutex mutex;
    DebugSink sink;
};

// Never destroyed: load and unload lines of a shared library are written from its constructor and
// destructor functions, outside the ordinary order of static destruction.
DebugState& state() {
    static DebugState* instance = new DebugState;
    return *instance;
}

void write_to_stderr(std::string_view line) {
    const char* enabled = std::getenv("TAPELIFT_DEBUG");
    if (enabled == nullptr || *enabled == '\0') {
        return;
    }
    std::string text(line);
    if (text.empty() || text.back() != '\n') {
        text.push_back('\n');
    }
    // One write per line keeps lines from different threads and processes whole.
    ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
    (void)ignored;
}

}  // namespace

void debug_output(std::string_view line) {
    DebugState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.sink) {
        s.sink(line);
    } else {
        write_to_stderr(line);
    }
}

void debug_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length >= 0) {
        std::string text(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        text.pop_back();
        debug_output(text);
    }
    va_end(again);
}

DebugSink set_debug_sink(DebugSink sink) {
    DebugState& s = state();
    std::lock_guard lock(s.mutex);
    DebugSink previous = std::move(s.sink);
    s.sink = std::move(sink);
    return previous;
}

}  // namespace tapelift::platform
