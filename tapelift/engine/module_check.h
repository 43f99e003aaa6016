#pragma once
// The file system's read-only module check (MainCheckModule) for the command line and the desktop program:
// runs it on the current slot and turns its JSON report into fsck-style lines, one finding a line.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "tapelift/engine/library_calls.h"

namespace tapelift::engine {

// The report of the module bound to the current slot (it need not be mounted); nullopt when no drive is
// bound or the report cannot be read.
std::optional<nlohmann::ordered_json> run_module_check(const LibraryCalls& calls);

// A line per table, partition and event, then a line per finding, then the summary line.
std::vector<std::string> check_report_lines(const nlohmann::ordered_json& report);

bool check_report_clean(const nlohmann::ordered_json& report);

}  // namespace tapelift::engine
