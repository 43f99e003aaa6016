// dvrsim serve: plays the recorder behind a module volume's mailbox, presenting the volume through FUSE.

#include "dvrsim/serve.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#include "dvrsim/command_arguments.h"
#include "dvrsim/commands.h"
#include "dvrsim/module_directory.h"
#include "dvrsim/module_mount.h"
#include "dvrsim/recorder/recorder_status.h"
#include "dvrsim/recorder/simulated_recorder.h"
#include "dvrsim/served_volume_line.h"
#include "dvrsim/volume_table.h"

namespace tapelift::dvrsim {
namespace {

namespace fs = std::filesystem;

struct ServeOptions {
    std::string dir;
    std::string mount;
    std::string volumes;
    std::string label;
    std::string serial;
    bool no_disk = false;
};

// canonical fails on a missing path, so a missing path and a non-directory both exit with
// kExitCannotStart. The path returned is absolute, with links resolved.
fs::path existing_directory(const std::string& text, const char* what) {
    std::error_code ec;
    const fs::path path = fs::canonical(text, ec);
    if (ec || !fs::is_directory(path)) {
        fail(kExitCannotStart, std::string(what) + " " + text + " is not a directory.");
    }
    return path;
}

// The mount's label and serial: the options, else the module's own table line, else the defaults of
// `dvrsim create`.
TableIdentity mount_identity(const ServeOptions& options, const std::string& table, const fs::path& dir) {
    // Used when no table is given or the table has no line for dir.
    TableIdentity identity{"QUORAX", 0x9999ABCD};
    if (!table.empty()) {
        if (const auto listed = table_identity(table, dir)) {
            identity = *listed;
        }
    }
    // The options override the table's values field by field.
    if (!options.label.empty()) {
        identity.label = options.label;
    }
    if (!options.serial.empty()) {
        identity.serial = parse_serial(options.serial);
    }
    return identity;
}

void run_serve(const ServeOptions& options) {
    const fs::path dir = existing_directory(options.dir, "the module directory");
    // Without --mount, the volume is mounted over DIR itself.
    const fs::path mount_point =
        options.mount.empty() ? dir : existing_directory(options.mount, "the mount point");
    // --volumes wins over TAPELIFT_VOLUMES; with neither, table stays empty and no volume line is
    // written.
    std::string table = options.volumes;
    if (table.empty()) {
        if (const char* env = std::getenv("TAPELIFT_VOLUMES")) {
            table = env;
        }
    }

    // The module is opened before the mount can cover it.
    std::string error;
    std::unique_ptr<ModuleDirectory> module = ModuleDirectory::open(dir, error);
    if (!module) {
        fail(kExitCannotStart, error + ".");
    }
    const TableIdentity identity = mount_identity(options, table, dir);

    // The disk flag and label are applied and the parameter file is read from the module before
    // mounting.
    SimulatedRecorder recorder(*module);
    recorder.set_disk_reported(!options.no_disk);
    recorder.set_label(identity.label);
    recorder.load_parameters();

    ModuleMount mount(*module, recorder);
    if (!mount.mount(mount_point, error)) {
        fail(kExitCannotStart, error + ".");
    }

    // Only a mount point separate from DIR is added to the table.
    const bool list_mount = !table.empty() && mount_point != dir;
    if (list_mount) {
        if (!append_volume_line(table, {mount_point, identity.label, identity.serial, "removable"}, error)) {
            // Unmounts before exiting, so a failed table write does not leave the mount in place.
            mount.unmount();
            fail(kExitCannotStart, error + ".");
        }
    }
    std::cout << "Serving " << dir.string() << "/ at " << mount_point.string() << "/ (status in "
              << kStatusFileName << ")" << (list_mount ? ", listed in " + table : std::string()) << std::endl;

    // Returns only when serving stops; the mount is then removed.
    mount.serve();
    mount.unmount();

    // A failure to remove the table line is only reported, and the run still ends normally.
    if (list_mount && !remove_volume_lines(table, mount_point, error)) {
        std::cerr << "dvrsim: " << error << ".\n";
    }
    std::cout << "Stopped serving " << mount_point.string() << "/ after " << recorder.state().commands
              << " command(s)" << std::endl;
}

}  // namespace

void add_serve_command(CLI::App& app) {
    auto options = std::make_shared<ServeOptions>();
    CLI::App* serve =
        app.add_subcommand("serve", "Play the recorder behind a module volume's mailbox until stopped");
    serve->add_option("DIR", options->dir, "Module volume directory")->required();
    serve->add_option("--mount", options->mount,
                      "Where to mount the served volume (default: over DIR itself)");
    serve->add_option("--volumes", options->volumes,
                      "Volume table that lists the mount while it is served (default: $TAPELIFT_VOLUMES)");
    serve->add_option("--label", options->label,
                      "Label of the mount's table line (default: the module's own)");
    serve->add_option("--serial", options->serial,
                      "Serial of the mount's table line (default: the module's own)");
    serve->add_flag("--no-disk", options->no_disk,
                    "Report no disk parameters, like a recorder without a module");
    serve->callback([options] { run_serve(*options); });
}

}  // namespace tapelift::dvrsim
