#pragma once
// dvrsim serve DIR [--mount MOUNTPOINT] [--volumes FILE] [--label L] [--serial S] [--no-disk]

#include <CLI/CLI.hpp>

namespace tapelift::dvrsim {

void add_serve_command(CLI::App& app);

}  // namespace tapelift::dvrsim
