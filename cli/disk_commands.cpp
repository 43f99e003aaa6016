// disk info: the disk parameters the recorder reports for the module.
// format: erases the module and sets up its partitions through the recorder, as the Setup Disk dialog
// does; when the recorder reports no disk, clears the module's format flag and label instead.

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/recorder_target.h"
#include "tapelift/engine/devctl_recorder_control.h"
#include "tapelift/engine/disk_format.h"

namespace tapelift::cli {
namespace {

struct DiskInfoOptions {
    bool json = false;
};

struct DiskFormatOptions {
    bool yes = false;
};

// The dialog's texts hold line breaks and padding for a message box; one line each here.
std::string one_line(std::string_view text) {
    std::string line;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
        if (c == ' ' && (line.empty() || line.back() == ' ')) {
            continue;
        }
        line.push_back(c);
    }
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    return line;
}

void disk_info(CliContext& ctx, const DiskInfoOptions& options) {
    ctx.start();
    RecorderTarget target = recorder_target(ctx);
    engine::DevctlRecorderControl control(ctx.calls());
    engine::DiskParameters disk;
    control.get_disk_parameters(target.drive, target.position, &disk);
    if (options.json) {
        nlohmann::json object = {
            {"version", 1},        {"unit", target.position}, {"present", disk.present != 0},
            {"info1", disk.info1}, {"info2", disk.info2},     {"capacity", disk.capacity},
            {"info3", disk.info3}};
        ctx.print(object.dump(2) + "\n");
        return;
    }
    ctx.print("Unit:      " + std::to_string(target.position) + "\n");
    ctx.print(std::string("Present:   ") + (disk.present != 0 ? "yes" : "no") + "\n");
    ctx.print("Capacity:  " + std::to_string(disk.capacity) + "\n");
    ctx.print("Info:      " + std::to_string(disk.info1) + " " + std::to_string(disk.info2) + " " +
              std::to_string(disk.info3) + "\n");
}

void format(CliContext& ctx, const DiskFormatOptions& options) {
    ctx.refuse_in_read_only_mode();
    ctx.start();
    RecorderTarget target = recorder_target(ctx);
    // The module is this program's from here on, so no other program writes its old tables back over the
    // new format.
    ctx.bind();
    if (!confirm(one_line(engine::format_caption(target.name) + ": " +
                          engine::format_question(target.name, target.drive)),
                 options.yes, "Formatting destroys every recording on the module; give --yes to go ahead.")) {
        throw CliError(kExitCannotStart, one_line(engine::format_cancelled_message(target.name)));
    }

    engine::DevctlRecorderControl control(ctx.calls());
    engine::FormatFileSystemSteps steps;
    steps.delete_format_flag = [&ctx] {
        // The flag lives in the data partition; a module that does not mount has none to remove.
        try {
            ctx.mount();
        } catch (const CliError&) {
            return false;
        }
        return ctx.calls().MainDeleteDataFile(std::string(engine::kFormatFlagName).c_str()) == 0;
    };
    steps.erase_label = [&ctx] { return ctx.calls().EraseLabel() == 1; };
    engine::FormatOutcome outcome =
        engine::format_module(control, target.drive, target.position, ctx.marker, steps);
    if (!outcome.status) {
        throw CliError(kExitItemFailed, outcome.status.error().sentence);
    }
    if (outcome.disk_reported) {
        const engine::FormatParameters& p = outcome.parameters;
        ctx.print("Formatted with partition size " + std::to_string(p.partition_size) + ", image size " +
                  std::to_string(p.image_size) + ", index size " + std::to_string(p.index_size) + ".\n");
        // The new layout must mount, or the format did not do what it should.
        try {
            ctx.mount();
        } catch (const CliError&) {
            throw CliError(kExitItemFailed,
                           "The recorder was asked to format the module, but the module does "
                           "not mount afterwards.");
        }
    } else {
        ctx.print(std::string("The recorder reports no disk: ") +
                  (outcome.format_flag_deleted ? "the format flag was removed and " : "") +
                  "the label was erased, so the recorder prepares the module anew.\n");
    }
    ctx.print(one_line(engine::kFormatCompleteMessage) + "\n");
}

}  // namespace

void add_disk_commands(CLI::App& app, CliContext& ctx) {
    CLI::App* disk = app.add_subcommand("disk", "The module's disk as the recorder sees it");
    disk->require_subcommand(1);
    auto info_options = std::make_shared<DiskInfoOptions>();
    CLI::App* info = disk->add_subcommand("info", "Show the disk parameters the recorder reports");
    info->add_flag("--json", info_options->json, "Print a JSON object");
    info->callback([&ctx, info_options] { disk_info(ctx, *info_options); });

    auto format_options = std::make_shared<DiskFormatOptions>();
    CLI::App* format_command =
        app.add_subcommand("format", "Erase the module and set up its partitions through the recorder");
    format_command->add_flag("-y,--yes", format_options->yes, "Do not ask for confirmation");
    format_command->callback([&ctx, format_options] { format(ctx, *format_options); });
}

}  // namespace tapelift::cli
