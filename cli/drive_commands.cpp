// drives: the candidate modules for the marker, one line each: drive id, root and label, tab-separated.
// eject: takes the module off the PC (unmounts and ejects it), the only command that does.

#include <string>
#include <vector>

#include "cli/commands.h"

namespace tapelift::cli {
namespace {

void list_drives(CliContext& ctx) {
    ctx.start();
    std::string error;
    std::vector<engine::DriveCandidate> candidates = ctx.session().find_candidates(&error);
    if (!error.empty()) {
        throw CliError(kExitCannotStart, error);
    }
    for (const engine::DriveCandidate& candidate : candidates) {
        ctx.print(std::to_string(candidate.drive_id) + "\t" + candidate.root + "\t" + candidate.label + "\n");
    }
}

void eject(CliContext& ctx) {
    // Only bound, not mounted: taking a module off the PC must not have the file system tidy it first.
    ctx.bind();
    const int32_t drive = ctx.session().bound_drive();
    const std::string root = ctx.session().bound_root();
    if (engine::Result<void> ejected = ctx.session().eject(); !ejected) {
        throw CliError(kExitItemFailed, ejected.error().sentence);
    }
    ctx.print("The module on drive " + std::to_string(drive) + " (" + root + ") was ejected.\n");
}

}  // namespace

void add_drive_commands(CLI::App& app, CliContext& ctx) {
    CLI::App* drives = app.add_subcommand("drives", "List the recorder modules: drive id, root and label");
    drives->callback([&ctx] { list_drives(ctx); });
    CLI::App* eject_command = app.add_subcommand("eject", "Unmount and eject the module");
    eject_command->callback([&ctx] { eject(ctx); });
}

}  // namespace tapelift::cli
