#pragma once
// Helpers shared by the recorder, disk and system-file commands: which module the recorder commands go
// to, and yes/no confirmations for what cannot be undone.

#include <cstdint>
#include <string>

#include "cli/cli_context.h"

namespace tapelift::cli {

struct RecorderTarget {
    uint8_t drive = 0;     // the module's drive index
    uint8_t position = 0;  // its position among the candidate drives (0 when it is not one)
    std::string name;      // its name in Drive Selection: "Drive " and position + 1
};

// The module chosen by the global options and its place among the candidates.
RecorderTarget recorder_target(CliContext& ctx);

// True when the question was answered yes (or `assume_yes`); false when answered no. Without a terminal
// to ask on, ends the command with `needs_yes` (exit 2).
bool confirm(const std::string& question, bool assume_yes, const std::string& needs_yes);

}  // namespace tapelift::cli
