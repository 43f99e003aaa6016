/*
 * Turns --all or a list of event names into one flag per row of the event list. Unreadable rows
 * are never selected.
 */
#include "cli/event_selection.h"

#include "cli/cli_context.h"

namespace tapelift::cli {

std::vector<bool> select_events(const std::vector<engine::EventRow>& rows,
                                const std::vector<std::string>& names, bool all) {
    std::vector<bool> selected(rows.size(), false);
    if (all) {
        for (size_t i = 0; i < rows.size(); ++i) {
            selected[i] = rows[i].readable;
        }
        return selected;
    }
    // Each name must match at least one readable row, and every matching row is selected. One
    // unknown name aborts the whole selection.
    for (const std::string& name : names) {
        bool found = false;
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].readable && rows[i].name == name) {
                selected[i] = true;
                found = true;
            }
        }
        if (!found) {
            throw CliError(kExitCannotStart, "No event named '" + name + "' is on the module.");
        }
    }
    return selected;
}

}  // namespace tapelift::cli
