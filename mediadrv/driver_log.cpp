/*
 * Writes the driver's debug lines through the platform's debug output, with a fixed tag in the
 * "file" field beside the caller's source line number. Plain messages always end in a newline; the
 * error forms end in one only when asked.
 */
#include "mediadrv/driver_log.h"

#include "platform/debug_output.h"

namespace tapelift::mediadrv {

namespace {
constexpr const char* kSourceTag = "mediadrv";
}

void log_file_error(const std::string& file, long error, int source_line, LineEnd end) {
    platform::debug_printf("MEDIADRV: File %s Error %ld file %s line %d%s", file.c_str(), error, kSourceTag,
                           source_line, end == LineEnd::newline ? "\n" : "");
}

void log_error(long error, int source_line, LineEnd end) {
    platform::debug_printf("MEDIADRV: Error %ld file %s line %d%s", error, kSourceTag, source_line,
                           end == LineEnd::newline ? "\n" : "");
}

void log_message(const std::string& message) {
    platform::debug_output("MEDIADRV: " + message + "\n");
}

}  // namespace tapelift::mediadrv
