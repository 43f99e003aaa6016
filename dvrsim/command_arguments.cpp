/*
 * Resolves the dvrsim arguments that several commands share, turning bad input into a message and
 * exit 2 through fail(). A module directory is first matched to its volume-list entry, and that
 * index is then confirmed with the drive walk the programs themselves use.
 */
#include "dvrsim/command_arguments.h"

#include <filesystem>
#include <vector>

#include "dvrsim/commands.h"
#include "mediadrv/mediadrv.h"
#include "platform/volume_list.h"
#include "tapelift/engine/module_session.h"

namespace tapelift::dvrsim {

namespace fs = std::filesystem;

int32_t find_module_drive(const std::string& dir, const std::string& marker) {
    std::error_code ec;
    // canonical() resolves links and relative parts and fails when the path does not exist, so
    // missing and non-directory paths end here.
    const fs::path canonical = fs::canonical(dir, ec);
    if (ec || !fs::is_directory(canonical)) {
        fail(kExitCannotStart, "the module directory " + dir + " does not exist.");
    }
    std::vector<tapelift::platform::Volume> volumes;
    std::string error;
    if (!tapelift::platform::list_volumes(volumes, error)) {
        fail(kExitCannotStart, "cannot read the volume list: " + error + ".");
    }
    // Both sides are in normalized root form, so the match is an exact string comparison.
    const std::string root = tapelift::platform::normalize_root(canonical.string());
    int32_t index = -1;
    // The first matching entry wins; its position becomes the drive index.
    for (size_t i = 0; i < volumes.size(); ++i) {
        if (volumes[i].root == root) {
            index = static_cast<int32_t>(i);
            break;
        }
    }
    if (index < 0) {
        fail(kExitCannotStart,
             root +
                 " is not in the volume list (set TAPELIFT_VOLUMES to the table that dvrsim "
                 "create wrote).");
    }
    if (index == 0) {
        // Drive index 0 means "no drive" to the file system.
        fail(kExitCannotStart,
             root +
                 " is the first entry of the volume list, which the file system cannot use; "
                 "list another volume before it.");
    }
    // The walk is the one the programs use; dvrsim links the driver, so only its two walk calls are needed.
    tapelift::engine::LibraryCalls calls;
    calls.FindFirstDrive = &FindFirstDrive;
    calls.FindNextDrive = &FindNextDrive;
    tapelift::engine::ModuleSession session(calls, "dvrsim");
    session.set_marker(marker);
    // The directory is accepted only if the walk, filtered by the marker, reports a drive with the
    // same index.
    for (const tapelift::engine::DriveCandidate& candidate : session.find_candidates()) {
        if (candidate.drive_id == index) {
            return candidate.drive_id;
        }
    }
    // fail() does not return, so no value is needed after this call.
    fail(kExitCannotStart,
         root + " is not a recorder module volume (no " + marker + " label or 9999 serial).");
}

uint32_t parse_serial(const std::string& text) {
    // At most 8 hex digits always fit in 32 bits, and the check leaves stoul nothing to throw on;
    // a 0x prefix is rejected because x is not a hex digit.
    const bool hex = !text.empty() && text.size() <= 8 &&
                     text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    if (!hex) {
        fail(kExitCannotStart, "the serial number must be 1 to 8 hexadecimal digits, not \"" + text + "\".");
    }
    return static_cast<uint32_t>(std::stoul(text, nullptr, 16));
}

}  // namespace tapelift::dvrsim
