/*
 * Launches the dvrsim binary from the build's bin directory, with stdout and stderr sent to one
 * log file in a scratch directory, and reads that log back as its output. run_dvrsim waits for the
 * child to finish. ServeProcess::start spawns `serve` and polls every 20 ms for up to 20 s. It
 * stops when the child exits, or when the mount is listed in /proc/self/mountinfo and the log
 * holds "Serving ". stop and the destructor reap the child, and the destructor also detaches the
 * mount.
 */
#include "serve_process.h"

#include "subprocess.h"
#include "temp_dir.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tapelift::testing {
namespace {

namespace fs = std::filesystem;

const std::string kDvrsim = std::string(TAPELIFT_BIN_DIR) + "/dvrsim";

// Passing one path for both streams makes start_program duplicate stdout onto stderr, so they
// share a log.
pid_t spawn(const std::vector<std::string>& args, const std::string& log_path) {
    return start_program(kDvrsim, args, {}, log_path, log_path);
}

}  // namespace

int run_dvrsim(const std::vector<std::string>& args, std::string& output) {
    const TempDir scratch("dvrsim-run");
    const int status = wait_program(spawn(args, scratch / "log"));
    output = read_file(scratch / "log");
    // wait_program reports a killed child as 128 + signal, so those statuses and a failed spawn
    // all come back as -1.
    return status >= 128 ? -1 : status;
}

bool is_mount_point(const std::string& path) {
    std::ifstream mountinfo("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mountinfo, line)) {
        std::istringstream fields(line);
        std::string id, parent, devices, root, mount_point;
        // The fifth whitespace-separated field of a mountinfo line is the mount point, compared as
        // an exact string.
        fields >> id >> parent >> devices >> root >> mount_point;
        if (mount_point == path) {
            return true;
        }
    }
    return false;
}

// Only a child still tracked is killed: SIGKILL, then reaped, then its mount detached lazily so a
// busy mount still goes.
ServeProcess::~ServeProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::umount2(mount_point_.c_str(), MNT_DETACH);
    }
}

bool ServeProcess::start(const std::vector<std::string>& args, const std::string& mount_point,
                         std::string& why) {
    mount_point_ = mount_point;
    scratch_ = std::make_unique<TempDir>("dvrsim-serve");
    log_path_ = *scratch_ / "log";
    std::vector<std::string> full = {"serve"};
    full.insert(full.end(), args.begin(), args.end());
    pid_ = spawn(full, log_path_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // Reaping here means the child ended early; clearing pid_ keeps stop and the destructor
        // from signalling a reaped process.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            why = "dvrsim serve ended before mounting: " + output();
            return false;
        }
        // The mount shows up before the first request is served; the announcement line comes after.
        if (is_mount_point(mount_point) && output().find("Serving ") != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    why = "dvrsim serve did not mount within 20 s: " + output();
    return false;
}

int ServeProcess::stop(int signal) {
    if (pid_ <= 0) {
        return -1;
    }
    ::kill(pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // A child ended by a signal gives -1, as does a timeout.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

std::string ServeProcess::output() const {
    return read_file(log_path_);
}

bool fuse_available(std::string& why) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        why = "/dev/fuse is missing or not accessible";
        return false;
    }
    return true;
}

}  // namespace tapelift::testing
