/*
 * Works out which recorder module the commands address and asks yes/no questions before steps that
 * cannot be undone. recorder_target derives the module's display name from its place among the
 * session's candidates.
 */
#include "cli/recorder_target.h"

#include <vector>

#include "cli/terminal.h"

namespace tapelift::cli {

RecorderTarget recorder_target(CliContext& ctx) {
    RecorderTarget target;
    target.drive = static_cast<uint8_t>(ctx.drive());
    std::vector<engine::DriveCandidate> candidates = ctx.session().find_candidates();
    for (size_t position = 0; position < candidates.size() && position < 256; ++position) {
        if (candidates[position].drive_id == target.drive) {
            target.position = static_cast<uint8_t>(position);
            break;
        }
    }
    // Example: a drive found at candidate index 2 is named "Drive 3". A drive not found, or past
    // the first 256 candidates, keeps position 0 and is named "Drive 1".
    target.name = "Drive " + std::to_string(target.position + 1);
    return target;
}

bool confirm(const std::string& question, bool assume_yes, const std::string& needs_yes) {
    if (assume_yes) {
        return true;
    }
    if (!can_ask()) {
        throw CliError(kExitCannotStart, needs_yes);
    }
    std::string answer = ask_line(question + " [y/N] ");
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes";
}

}  // namespace tapelift::cli
