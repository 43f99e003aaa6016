#include "platform/debug_output.h"

#include <unistd.h>

#include <algorithm>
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
    char text[1024];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length < 0) {
        return;
    }
    debug_output(std::string_view(text, std::min(static_cast<size_t>(length), sizeof text - 1)));
}

DebugSink set_debug_sink(DebugSink sink) {
    DebugState& s = state();
    std::lock_guard lock(s.mutex);
    DebugSink previous = std::move(s.sink);
    s.sink = std::move(sink);
    return previous;
}

}  // namespace tapelift::platform
