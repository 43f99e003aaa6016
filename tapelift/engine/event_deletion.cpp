/*
 * Walks the rows from row_count - 1 down to 0. For each selected row it asks the library for the
 * record and deletes by name, collecting one result per selected row. The file system is refreshed
 * once at the end.
 */
#include "tapelift/engine/event_deletion.h"

namespace tapelift::engine {

std::vector<DeletionResult> delete_events(RecorderApi& api, uint32_t row_count,
                                          const std::function<bool(uint32_t row)>& is_selected,
                                          const std::function<void(std::string_view text)>& log) {
    log("\r\nTotal Video Events: " + std::to_string(static_cast<int32_t>(row_count)));
    std::vector<DeletionResult> results;
    // `row-- > 0` tests before decrementing, so the body sees row_count - 1 down to 0 and never
    // runs when row_count is 0.
    for (uint32_t row = row_count; row-- > 0;) {
        if (!is_selected(row)) {
            continue;
        }
        DeletionResult result;
        result.row = row;
        StreamFileRecord record;
        // A row the library cannot describe has no name to delete by; it is reported and left alone.
        if (api.get_stream_file_information(row, &record) != 0) {
            log("\r\nDeleting event #" + std::to_string(row) + "... ERROR ");
            results.push_back(result);
            continue;
        }
        result.name = record.name;
        // Only a library result of 0 counts as deleted. The log line and the result are added
        // either way.
        result.deleted = api.delete_stream_file(record.name) == 0;
        log("\r\nDeleting event '" + record.name + (result.deleted ? "'... done " : "'... ERROR "));
        results.push_back(result);
    }
    log("\r\nFinished");
    // Runs even when nothing was deleted.
    api.refresh_file_system();
    return results;
}

}  // namespace tapelift::engine
