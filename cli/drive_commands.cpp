// drives: the candidate modules for the marker, one line each: drive id, root and label, tab-separated.

#include <string>
#include <vector>

#include "cli/commands.h"
#include "mediadrv/mediadrv.h"
#include "platform/volume_list.h"

namespace tapelift::cli {
namespace {

void list_drives(CliContext& ctx) {
    ctx.start();
    std::vector<platform::Volume> volumes;
    std::string error;
    if (!platform::list_volumes(volumes, error)) {
        throw CliError(kExitCannotStart, error.empty() ? "The volume list cannot be read." : error);
    }
    int32_t drive = -1;
    bool found = FindFirstDrive(ctx.marker.c_str(), &drive) == 1;
    while (found) {
        std::string root;
        std::string label;
        if (drive >= 0 && static_cast<size_t>(drive) < volumes.size()) {
            root = volumes[static_cast<size_t>(drive)].root;
            label = volumes[static_cast<size_t>(drive)].label;
        }
        ctx.print(std::to_string(drive) + "\t" + root + "\t" + label + "\n");
        found = FindNextDrive(&drive) == 1;
    }
}

}  // namespace

void add_drive_commands(CLI::App& app, CliContext& ctx) {
    CLI::App* drives = app.add_subcommand("drives", "List the recorder modules: drive id, root and label");
    drives->callback([&ctx] { list_drives(ctx); });
}

}  // namespace tapelift::cli
