#pragma once
// Where the library's diagnostic lines (each ending "\n\r") go. By default standard output; without a sink
// the environment variable TAPELIFT_RECFS_LOG picks the destination when a line is written: "stdout",
// "stderr" or "off".

#include <functional>
#include <string_view>

namespace tapelift::recfs {

using LogSink = std::function<void(std::string_view line)>;

// Installs a sink (an empty function returns to the default choice).
void set_log_sink(LogSink sink);

}  // namespace tapelift::recfs
