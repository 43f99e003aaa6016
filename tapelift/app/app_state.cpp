/*
 * Turns command-line switches into AppState flags and builds the drive caption from the selected
 * index. Both read or write only the AppState passed in.
 */
#include "tapelift/app/app_state.h"

#include <cctype>

namespace tapelift::app {

// Arguments are applied in order, so a later marker replaces an earlier one. A flag is only ever
// moved one way, which is why "-w -x" and "-x" leave the same state.
void apply_switches(AppState& state, const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (argument.empty()) {
            continue;
        }
        if (argument[0] != '-') {
            // The marker goes to a fixed-size field in the original; keep the same bound.
            state.drive_marker = argument.substr(0, AppState::kMaxMarkerLength);
            continue;
        }
        // Only the letter after the dash counts: "-xyz" acts as "-x".
        const char letter = argument.size() > 1 ? static_cast<char>(std::tolower(argument[1])) : '\0';
        // Case is folded first, so "-N" sets read_only as well. A bare "-" gives '\0' and falls to
        // default.
        switch (letter) {
            case 'b':
                state.firmware_upgrade = true;
                break;
            case 'c':
                state.firmware_backup = true;
                break;
            case 'r':
                state.separate_streams = true;
                break;
            case 'w':
                state.write_protection = false;
                break;
            case 'n':
                state.read_only = true;
                break;
            case 'x':
                state.firmware_backup = true;
                state.firmware_upgrade = true;
                state.write_protection = false;
                break;
            default:
                break;
        }
    }
}

std::string drive_suffix(const AppState& state) {
    const int index = state.selected_index;
    int32_t device_id = 0;
    // Example: index 3 reads device_ids[3] and gives " (Drive #4, ...". Index 12 reads
    // candidate_ids[12]. A negative index, or one of 50 or more, keeps id 0.
    if (index >= 0 && static_cast<size_t>(index) < AppState::kDeviceIdCount) {
        device_id = state.device_ids[static_cast<size_t>(index)];
    } else if (index >= 0 && static_cast<size_t>(index) < AppState::kMaxCandidates) {
        device_id = state.candidate_ids[static_cast<size_t>(index)];
    }
    return " (Drive #" + std::to_string(index + 1) + ", Device ID: " + std::to_string(device_id) + ")";
}

std::string main_caption(const AppState& state) {
    return state.saved_main_title + drive_suffix(state) + (state.read_only ? " (read-only)" : "");
}

}  // namespace tapelift::app
