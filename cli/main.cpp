// tapelift-cli: the command-line front end. Global options come before the command.

#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli_context.h"
#include "cli/commands.h"
#include "tapelift/engine/read_only.h"

namespace {

// CLI11's messages as one plain sentence.
std::string as_sentence(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.pop_back();
    }
    if (text.empty()) {
        return "The arguments cannot be used.";
    }
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (text.back() != '.') {
        text.push_back('.');
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tapelift::cli;
    // Each run is one command, and only `eject` takes the module off the PC: the file system's unload at
    // exit must not eject it as it does when the desktop program closes. The library reads this setting
    // at unload, so no export is needed for it.
    ::setenv("TAPELIFT_RECFS_UNLOAD", "keep", 1);
    CliContext ctx;
    // Started read-only by the environment: the file system refuses writes, so the commands say so first.
    ctx.read_only = tapelift::engine::read_only_mode();
    CLI::App app{"Tapelift: lists, downloads and deletes the events of a recorder's storage module"};
    app.name("tapelift-cli");
    app.require_subcommand(1);
    app.add_option("--marker", ctx.marker, "Volume label that marks a recorder module")
        ->capture_default_str();
    app.add_option("--drive", ctx.drive_option, "Drive index of the module (default: the first one found)")
        ->check(CLI::NonNegativeNumber);
    app.add_flag("-v,--verbose", ctx.verbose, "Show the libraries' diagnostics on stderr");
    // Set before any command runs, so that every mount of this run is read-only.
    app.add_flag_callback(
        "--read-only",
        [&ctx] {
            tapelift::engine::enter_read_only_mode();
            ctx.read_only = true;
        },
        "Look at the module without changing it; commands that would change it are refused");

    add_drive_commands(app, ctx);
    add_event_commands(app, ctx);
    add_download_commands(app, ctx);
    add_system_file_commands(app, ctx);
    add_recorder_commands(app, ctx);
    add_disk_commands(app, ctx);
    add_check_commands(app, ctx);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // An unknown command word is left over as an extra argument, while CLI11 complains about the
        // missing command.
        std::vector<std::string> extras = app.remaining();
        std::string sentence = app.get_subcommands().empty() && !extras.empty()
                                   ? "There is no command '" + extras.front() + "'."
                                   : as_sentence(e.what());
        std::fprintf(stderr, "%s\n", sentence.c_str());
        return kExitCannotStart;
    } catch (const CliError& e) {
        std::fflush(ctx.out());
        std::fprintf(stderr, "%s\n", as_sentence(e.what()).c_str());
        return e.exit_code();
    }
    std::fflush(ctx.out());
    return ctx.exit_code;
}
