/*
 * Sets up CliContext lazily. start() points the process's standard output away from the libraries
 * and keeps a private copy for the program's output. session() creates the module session on first
 * use, and drive() resolves the drive once and caches it. bind() and mount() each run at most once
 * and remember their state. Because drive() calls start(), and bind() and mount() call drive(),
 * any command that binds or mounts gets the redirection first. mount() also sets bound_, so a
 * later bind() does nothing.
 */
#include "cli/cli_context.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "tapelift/engine/read_only.h"

namespace tapelift::cli {

void CliContext::start() {
    // A non-null out_ marks start() as done, including the fallback case, so a second call changes
    // nothing.
    if (out_ != nullptr) {
        return;
    }
    // The file system reads its log destination each time it writes; the driver's debug lines follow
    // TAPELIFT_DEBUG.
    ::setenv("TAPELIFT_RECFS_LOG", verbose ? "stderr" : "off", 1);
    if (verbose) {
        ::setenv("TAPELIFT_DEBUG", "1", 1);
    }
    // Whatever a library still prints to standard output lands on stderr or nowhere, so that the
    // program's output (for example --json) stays clean.
    std::fflush(stdout);
    // F_DUPFD_CLOEXEC with 3 returns the lowest free descriptor of 3 or above, so the saved copy
    // never lands on 0 to 2 and is not inherited by programs that are executed.
    int saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    int target = verbose ? ::dup(STDERR_FILENO) : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // If either descriptor is missing, stdout is left as it is and the program writes to it
    // directly.
    if (saved < 0 || target < 0) {
        if (saved >= 0) {
            ::close(saved);
        }
        if (target >= 0) {
            ::close(target);
        }
        out_ = stdout;
        return;
    }
    ::dup2(target, STDOUT_FILENO);
    ::close(target);
    // If fdopen fails, the original stdout is put back so the program's output still reaches it.
    out_ = ::fdopen(saved, "w");
    if (out_ == nullptr) {
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        out_ = stdout;
    }
}

void CliContext::print(std::string_view text) const {
    std::fwrite(text.data(), 1, text.size(), out());
    std::fflush(out());
}

void CliContext::refuse_in_read_only_mode() const {
    if (read_only) {
        throw CliError(kExitCannotStart, std::string(engine::kReadOnlyMessage));
    }
}

engine::ModuleSession& CliContext::session() {
    if (!session_) {
        // The session is created with the marker current at first use; a later change to marker
        // does not reach it.
        session_ = std::make_unique<engine::ModuleSession>(calls(), "tapelift-cli");
        session_->set_marker(marker);
    }
    return *session_;
}

int32_t CliContext::drive() {
    if (drive_ >= 0) {
        return drive_;
    }
    start();
    std::vector<engine::DriveCandidate> candidates = session().find_candidates();
    // The candidates are enumerated before --drive is honoured, so the driver has listed its
    // drives; IDs outside 0..255 are refused.
    if (drive_option >= 0) {
        if (drive_option > 255) {
            throw CliError(kExitCannotStart,
                           "The drive ID " + std::to_string(drive_option) + " is out of range.");
        }
        drive_ = static_cast<int32_t>(drive_option);
        return drive_;
    }
    if (candidates.empty()) {
        throw CliError(kExitCannotStart, "No recorder module with the marker " + marker + " was found.");
    }
    // With no --drive, the first candidate found for the marker is used and cached.
    drive_ = candidates.front().drive_id;
    return drive_;
}

void CliContext::bind() {
    if (bound_) {
        return;
    }
    // drive() can throw CliError before anything is bound; bound_ is set only after a successful
    // bind.
    int32_t id = drive();
    engine::MountResult result = session().bind(id);
    if (!result) {
        throw CliError(kExitCannotStart, result.sentence(id));
    }
    bound_ = true;
}

void CliContext::mount() {
    if (mounted_) {
        return;
    }
    int32_t id = drive();
    engine::MountResult result = session().bind_and_mount(id);
    if (!result) {
        throw CliError(kExitCannotStart, result.sentence(id));
    }
    // A successful mount also counts as bound, so bind() after mount() returns at once.
    bound_ = true;
    mounted_ = true;
}

}  // namespace tapelift::cli
