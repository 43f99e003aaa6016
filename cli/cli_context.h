#pragma once
// What every command of tapelift-cli shares: the global options, the program's own output stream, the
// drive choice and the mount, and the way a command fails.

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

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

    // Set by a command that finished: kExitDone or kExitItemFailed.
    int exit_code = kExitDone;

    // Called first by every command: from here on the libraries' diagnostics go to stderr (verbose) or
    // nowhere, and the program's own output goes to out().
    void start();

    // The program's standard output (the libraries cannot write to it once start() ran).
    FILE* out() const { return out_ != nullptr ? out_ : stdout; }
    void print(std::string_view text) const;

    // The drive index of the module: --drive, or the first candidate for the marker. Enumerates the
    // drives in any case, since the driver names drives by their position in that list.
    int32_t drive();

    // Binds the drive to the file system's slot and mounts it; CliError(2) when that is impossible.
    void mount();

  private:
    FILE* out_ = nullptr;
    int32_t drive_ = -1;
    bool mounted_ = false;
};

}  // namespace tapelift::cli
