#pragma once
// Debug output: the libraries' diagnostic lines for developers. By default a line goes to stderr only when
// the environment variable TAPELIFT_DEBUG is set (and not empty); tests install their own sink to see them.

#include <functional>
#include <string_view>

namespace tapelift::platform {

using DebugSink = std::function<void(std::string_view line)>;

// Emits one line exactly as given (a missing final '\n' is added only on stderr).
void debug_output(std::string_view line);

// printf-style convenience for debug_output.
void debug_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces the sink; an empty sink restores the default. Returns the sink that was installed.
DebugSink set_debug_sink(DebugSink sink);

// Installs a sink for the lifetime of the object and restores the previous one afterwards.
class ScopedDebugSink {
  public:
    explicit ScopedDebugSink(DebugSink sink) : previous_(set_debug_sink(std::move(sink))) {}
    ~ScopedDebugSink() { set_debug_sink(std::move(previous_)); }
    ScopedDebugSink(const ScopedDebugSink&) = delete;
    ScopedDebugSink& operator=(const ScopedDebugSink&) = delete;

  private:
    DebugSink previous_;
};

}  // namespace tapelift::platform
