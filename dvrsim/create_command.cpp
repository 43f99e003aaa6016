// dvrsim create DIR [--label QUORAX] [--serial 9999ABCD] [--size SIZE] [--volumes FILE] [--base-lba N]

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "dvrsim/byte_size.h"
#include "dvrsim/command_arguments.h"
#include "dvrsim/commands.h"
#include "dvrsim/module_volume.h"
#include "dvrsim/volume_table.h"
#include "recfs/public/module_format.h"

namespace tapelift::dvrsim {
namespace {

namespace fs = std::filesystem;

struct CreateOptions {
    std::string dir;
    std::string label = "QUORAX";
    std::string serial = "9999ABCD";
    std::string size = "4G";
    std::string volumes;
    uint32_t base_lba = 0;
};

void check_label(const std::string& label) {
    for (const char c : label) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            fail(kExitCannotStart, "the label must not hold tabs, line breaks or other control characters.");
        }
    }
}

uint64_t parse_capacity(const std::string& text) {
    const auto bytes = parse_byte_size(text);
    if (!bytes) {
        fail(kExitCannotStart,
             "cannot read the size \"" + text + "\" (use bytes or a suffix: 64M, 2G, 120G).");
    }
    if (*bytes % 512 != 0) {
        fail(kExitCannotStart, "the size must be a whole number of 512-byte sectors.");
    }
    return *bytes / 512;
}

fs::path prepare_directory(const std::string& text) {
    std::error_code ec;
    fs::path dir = fs::absolute(text, ec);
    if (ec) {
        fail(kExitCannotStart, "cannot resolve the directory " + text + ".");
    }
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir)) {
        fail(kExitCannotStart, "cannot create the directory " + dir.string() + ".");
    }
    if (fs::exists(dir / "CONFIG") || fs::exists(dir / window_file_name(0))) {
        fail(kExitCannotStart, dir.string() + " already holds a module volume.");
    }
    return fs::canonical(dir);
}

void run_create(const CreateOptions& options) {
    check_label(options.label);
    const uint32_t serial = parse_serial(options.serial);

    recfs::FormatOptions format;
    format.capacity_sectors = parse_capacity(options.size);
    format.label = options.label;
    format.base_lba = options.base_lba;
    std::string error;
    const std::optional<recfs::FormattedLayout> layout = recfs::plan_module_layout(format, error);
    if (!layout) {
        fail(kExitCannotStart, "cannot lay out a module of " + options.size + ": " + error + ".");
    }

    std::string table = options.volumes;
    if (table.empty()) {
        if (const char* env = std::getenv("TAPELIFT_VOLUMES")) {
            table = env;
        }
    }

    const fs::path dir = prepare_directory(options.dir);
    ModuleVolumeSpec volume;
    volume.capacity_sectors = format.capacity_sectors;
    volume.base_lba = format.base_lba;
    if (!create_module_files(dir, volume, error)) {
        fail(kExitProblems, error + ".");
    }
    WindowFileWriter writer(dir, format.base_lba);
    if (!recfs::format_module(format, writer, error)) {
        fail(kExitProblems, "formatting " + dir.string() + " failed: " + error + ".");
    }

    const recfs::FormattedLayout& g = *layout;
    std::cout << "Created module volume " << dir.string() << "/: " << format.capacity_sectors << " sectors, "
              << window_count(format.capacity_sectors) << " window file(s)\n"
              << "  stream partition: " << g.stream.usable_clusters << " clusters of "
              << g.stream.blocks_per_cluster << " x " << g.stream.sectors_per_block * 512 << " bytes\n"
              << "  data partition:   " << g.data.usable_clusters << " clusters of "
              << g.data.blocks_per_cluster << " x " << g.data.sectors_per_block * 512 << " bytes\n";

    if (table.empty()) {
        std::cerr << "dvrsim: no volume table given (--volumes or TAPELIFT_VOLUMES); " << dir.string()
                  << " was not listed.\n";
        return;
    }
    if (volume_table_lists(table, dir)) {
        std::cout << "  already listed in " << table << '\n';
        return;
    }
    if (!append_volume_line(table, {dir, options.label, serial, "removable"}, error)) {
        fail(kExitProblems, error + ".");
    }
    std::cout << "  listed in " << table << '\n';
}

}  // namespace

void add_create_command(CLI::App& app) {
    auto options = std::make_shared<CreateOptions>();
    CLI::App* create = app.add_subcommand("create", "Make a directory a formatted module volume");
    create->add_option("DIR", options->dir, "Directory of the new module volume")->required();
    create->add_option("--label", options->label, "Volume label")->capture_default_str();
    create->add_option("--serial", options->serial, "Volume serial number (8 hex digits)")
        ->capture_default_str();
    create->add_option("--size", options->size, "Module capacity (bytes, or with K, M, G, T)")
        ->capture_default_str();
    create->add_option("--volumes", options->volumes,
                       "Volume table to append to (default: $TAPELIFT_VOLUMES)");
    create->add_option("--base-lba", options->base_lba, "Module LBA where STREAM.000 begins")
        ->capture_default_str();
    create->callback([options] { run_create(*options); });
}

}  // namespace tapelift::dvrsim
