#pragma once
// What every command of tapelift-cli shares: the global options, the program's own output stream, the
// drive choice and the mount, and the way a command fails.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tapelift/engine/library_calls.h"
#include "tapelift/engine/module_session.h"

namespace tapelift::cli {

// Exit statuses of every command.
inline constexpr int kExitDone = 0;
inline constexpr int kExitItemFailed = 1;
inline constexpr int kExitCannotStart = 2;

// Ends a command: main prints the sentence on stderr and exits with the code.
class CliError : public std::runtime_error {
  public:
    CliError(int exit_code, const std::string& sentence)
        : std::runtime_error(sentence), exit_code_(exit_code) {}
    int exit_code() const { return exit_code_; }

  private:
    int exit_code_;
};

class CliContext {
  public:
    // Global options, filled by the parser.
    std::string marker = "QUORAX";
    int64_t drive_option = -1;  // -1: the first candidate
    bool verbose = false;
    bool read_only = false;  // --read-only: nothing reaches the module

    // Set by a command that finished: kExitDone or kExitItemFailed.
    int exit_code = kExitDone;

    // Called first by every command: from here on the libraries' diagnostics go to stderr (verbose) or
    // nowhere, and the program's own output goes to out().
    void start();

    // The program's standard output (the libraries cannot write to it once start() ran).
    FILE* out() const { return out_ != nullptr ? out_ : stdout; }
    void print(std::string_view text) const;

    // The linked libraries' exports.
    const engine::LibraryCalls& calls() const { return engine::linked_library_calls(); }
    // The module session for the marker (made at the first use).
    engine::ModuleSession& session();

    // The drive index of the module: --drive, or the first candidate for the marker. Enumerates the
    // drives in any case, since the driver names drives by their position in that list.
    int32_t drive();

    // Takes the module for this program (its lock) and binds it to the file system's slot without
    // mounting it; CliError(2) when another program has it or the drive cannot be bound.
    void bind();
    // Binds the drive and mounts it; CliError(2) when that is impossible.
    void mount();

    // Called first by every command that would change the module or the recorder: in read-only mode it
    // ends the command with CliError(2) and the read-only sentence before anything is touched.
    void refuse_in_read_only_mode() const;

  private:
    FILE* out_ = nullptr;
    int32_t drive_ = -1;
    bool bound_ = false;
    bool mounted_ = false;
    std::unique_ptr<engine::ModuleSession> session_;
};

}  // namespace tapelift::cli
