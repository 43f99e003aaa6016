#pragma once
// Every dvrsim subcommand lives in its own file and registers itself with one function called from
// main.cpp. A command that fails throws CLI::RuntimeError with its exit code:
// 0 done, 1 finished with problems, 2 could not start.

#include <CLI/CLI.hpp>

namespace tapelift::dvrsim {

constexpr int kExitDone = 0;
constexpr int kExitProblems = 1;
constexpr int kExitCannotStart = 2;

// Ends the running command with `code` after printing `message` (one plain sentence) to stderr.
[[noreturn]] void fail(int code, const std::string& message);

void add_create_command(CLI::App& app);

}  // namespace tapelift::dvrsim
