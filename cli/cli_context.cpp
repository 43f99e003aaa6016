#include "cli/cli_context.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "mediadrv/mediadrv.h"
#include "recfs/recfs.h"

namespace tapelift::cli {

void CliContext::start() {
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
    int saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    int target = verbose ? ::dup(STDERR_FILENO) : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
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

int32_t CliContext::drive() {
    if (drive_ >= 0) {
        return drive_;
    }
    start();
    int32_t first = -1;
    bool found = FindFirstDrive(marker.c_str(), &first) == 1;
    if (drive_option >= 0) {
        if (drive_option > 255) {
            throw CliError(kExitCannotStart,
                           "The drive ID " + std::to_string(drive_option) + " is out of range.");
        }
        drive_ = static_cast<int32_t>(drive_option);
        return drive_;
    }
    if (!found) {
        throw CliError(kExitCannotStart, "No recorder module with the marker " + marker + " was found.");
    }
    drive_ = first;
    return drive_;
}

void CliContext::mount() {
    if (mounted_) {
        return;
    }
    int32_t id = drive();
    if (id == 0) {
        throw CliError(kExitCannotStart,
                       "The module is drive 0, and the file system cannot bind drive 0; list another volume "
                       "before it.");
    }
    SimSetDrive(static_cast<uint8_t>(id));
    int32_t result = InitSimulation(1);
    if (result != 0) {
        throw CliError(kExitCannotStart, "The module on drive " + std::to_string(id) +
                                             " could not be mounted (result " + std::to_string(result) +
                                             ").");
    }
    mounted_ = true;
}

}  // namespace tapelift::cli
