#pragma once
// Which rows of the event list a command works on: every readable row (--all) or the rows with the given
// names (every row of a name that several events share).

#include <string>
#include <vector>

#include "tapelift/engine/event_list.h"

namespace tapelift::cli {

// One flag per row; CliError(2) for a name that no event has.
std::vector<bool> select_events(const std::vector<engine::EventRow>& rows,
                                const std::vector<std::string>& names, bool all);

}  // namespace tapelift::cli
