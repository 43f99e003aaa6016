#pragma once
// Each group of commands lives in its own file and adds itself to the parser through one function;
// main.cpp calls them all. A new group: a file with `void add_<x>_commands(CLI::App&, CliContext&)`, a
// declaration here and one line in main.cpp. A command's callback calls ctx.start() (or ctx.drive() /
// ctx.mount(), which do) before touching a library, writes its output through ctx.out(), throws CliError
// for what stops it and sets ctx.exit_code otherwise.

#include <CLI/CLI.hpp>

#include "cli/cli_context.h"

namespace tapelift::cli {

void add_drive_commands(CLI::App& app, CliContext& ctx);        // drives, eject
void add_event_commands(CLI::App& app, CliContext& ctx);        // events, delete
void add_download_commands(CLI::App& app, CliContext& ctx);     // download
void add_system_file_commands(CLI::App& app, CliContext& ctx);  // files, get, put, rm
void add_recorder_commands(CLI::App& app, CliContext& ctx);     // time, mpeg, firmware, params, restart
void add_disk_commands(CLI::App& app, CliContext& ctx);         // disk info, format
void add_check_commands(CLI::App& app, CliContext& ctx);        // check

}  // namespace tapelift::cli
