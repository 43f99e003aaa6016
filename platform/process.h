#pragma once
// Runs a system tool (no shell) and waits for it.

#include <string>
#include <vector>

namespace tapelift::platform {

// The tool's exit status, or -1 when it could not be started (not installed) or was killed.
// Its output is discarded.
int run_program(const std::vector<std::string>& argv);

}  // namespace tapelift::platform
