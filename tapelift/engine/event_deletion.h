#pragma once
// Deleting the selected events from the module, from the highest row down so that the ordinals of the rows
// still to be visited stay valid.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tapelift/engine/recorder_api.h"

namespace tapelift::engine {

inline constexpr std::string_view kNoRecordsSelectedMessage = "No records selected!";
inline constexpr std::string_view kDeleteCaption = "Delete Events";
inline constexpr std::string_view kDeleteQuestion =
    "Are you sure you want to permanently delete selected Event(s)?    ";
inline constexpr std::string_view kDeleteFinishedMessage = "Delete finished.";

struct DeletionResult {
    uint32_t row = 0;
    std::string name;
    bool deleted = false;
};

// Deletes the selected rows of a list of `row_count` rows, logs one line per event and "Finished", then
// refreshes the file system. The caller has asked for confirmation and reads the list again afterwards.
std::vector<DeletionResult> delete_events(RecorderApi& api, uint32_t row_count,
                                          const std::function<bool(uint32_t row)>& is_selected,
                                          const std::function<void(std::string_view text)>& log);

}  // namespace tapelift::engine
