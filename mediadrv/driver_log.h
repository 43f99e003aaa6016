#pragma once
// The driver's "MEDIADRV: " debug lines. Some carry a final "\n" and some do not, as each situation has
// always written them.

#include <string>

namespace tapelift::mediadrv {

enum class LineEnd { none, newline };

// "MEDIADRV: File %s Error %ld file %s line %d"
void log_file_error(const std::string& file, long error, int source_line, LineEnd end);

// "MEDIADRV: Error %ld file %s line %d"
void log_error(long error, int source_line, LineEnd end);

// Situations no fixed line covers (an unreadable volume table, a refused label erase).
void log_message(const std::string& message);

}  // namespace tapelift::mediadrv
