/*
 * Prints a command's failure message and unwinds to main with its exit code by throwing
 * CLI::RuntimeError.
 */
#include "dvrsim/commands.h"

#include <iostream>

namespace tapelift::dvrsim {

void fail(int code, const std::string& message) {
    std::cerr << "dvrsim: " << message << '\n';
    throw CLI::RuntimeError(code);
}

}  // namespace tapelift::dvrsim
