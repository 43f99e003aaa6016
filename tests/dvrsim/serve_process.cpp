/*
 * Launches the dvrsim binary as a forked child, with stdout and stderr going to a log file, and
 * polls for the results. run_dvrsim waits for a one-shot command to finish. ServeProcess starts
 * `serve` and polls both /proc/self/mountinfo and the log until the mount exists and the
 * announcement is printed; stop signals the child and reaps it. ScratchDir and ServeProcess each
 * lazily unmount what they leave behind before their paths go. Mount detection in ScratchDir's
 * destructor and in is_mount_point goes through mounts_below.
 */
#include "tests/dvrsim/serve_process.h"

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

namespace dvrsim_test {
namespace {

namespace fs = std::filesystem;

const std::string kDvrsim = std::string(TAPELIFT_BIN_DIR) + "/dvrsim";

// The parent gets the child's pid back. The child sends its output into the log and replaces
// itself with dvrsim, exiting with 127 only when execv fails.
pid_t spawn(const std::vector<std::string>& args, const std::string& log_path) {
    const pid_t pid = ::fork();
    if (pid != 0) {
        return pid;
    }
    // O_TRUNC makes each run's log start empty. Because stdout and stderr share one descriptor,
    // their lines interleave in the order they were written.
    const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(log, STDOUT_FILENO);
    ::dup2(log, STDERR_FILENO);
    std::vector<char*> argv;
    // execv takes non-const char*, so the program path and the arguments are copied into strings
    // this child owns. argv[0] is the binary path, and the list ends with the required null
    // pointer.
    std::string program = kDvrsim;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    ::execv(kDvrsim.c_str(), argv.data());
    ::_exit(127);
}

// Mount points below `dir`, deepest first.
std::vector<std::string> mounts_below(const std::string& dir) {
    std::vector<std::string> found;
    std::ifstream mountinfo("/proc/self/mountinfo");
    std::string line;
    // The fifth whitespace-separated field of a mountinfo line is the mount point. Lines come in
    // mount order, and inserting each match at the front reverses that order, so nested mounts
    // come before their parents.
    while (std::getline(mountinfo, line)) {
        std::istringstream fields(line);
        std::string id, parent, devices, root, mount_point;
        fields >> id >> parent >> devices >> root >> mount_point;
        if (mount_point.rfind(dir, 0) == 0) {
            found.insert(found.begin(), mount_point);
        }
    }
    return found;
}

}  // namespace

ScratchDir::ScratchDir() {
    char pattern[] = "/tmp/dvrsim-serve-XXXXXX";
    path_ = ::mkdtemp(pattern);
}

ScratchDir::~ScratchDir() {
    // The detached unmounts run first so remove_all does not walk into a live mount. The
    // error_code overload keeps a failed removal from throwing out of the destructor.
    for (const std::string& mount_point : mounts_below(path_)) {
        ::umount2(mount_point.c_str(), MNT_DETACH);
    }
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string ScratchDir::sub(const std::string& name) const {
    const std::string dir = path_ + "/" + name;
    fs::create_directories(dir);
    return dir;
}

int run_dvrsim(const std::vector<std::string>& args, std::string& output) {
    // The pid in the name keeps test processes running side by side from sharing a log.
    const std::string log = fs::temp_directory_path() / ("dvrsim-run-" + std::to_string(::getpid()) + ".log");
    const pid_t pid = spawn(args, log);
    int status = 0;
    ::waitpid(pid, &status, 0);
    output = read_file(log);
    ::unlink(log.c_str());
    // A child ended by a signal gives -1 rather than a status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool is_mount_point(const std::string& path) {
    for (const std::string& mount_point : mounts_below(path)) {
        // Only an exact match counts; mounts further below the path do not.
        if (mount_point == path) {
            return true;
        }
    }
    return false;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ServeProcess::~ServeProcess() {
    // pid_ is reset to -1 once start or stop reaps the child, so this runs only for a process
    // still left running. It also detaches the mount the killed server may have left.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::umount2(mount_point_.c_str(), MNT_DETACH);
    }
    if (!log_path_.empty()) {
        ::unlink(log_path_.c_str());
    }
}

bool ServeProcess::start(const std::vector<std::string>& args, const std::string& mount_point,
                         std::string& why) {
    mount_point_ = mount_point;
    // The object's address is added next to the pid, so several ServeProcess objects in one test
    // process keep separate logs.
    log_path_ = fs::temp_directory_path() / ("dvrsim-serve-" + std::to_string(::getpid()) + "-" +
                                             std::to_string(reinterpret_cast<uintptr_t>(this)) + ".log");
    std::vector<std::string> full = {"serve"};
    full.insert(full.end(), args.begin(), args.end());
    pid_ = spawn(full, log_path_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // WNOHANG keeps this a poll. A reaped child means serve exited before mounting, and its
        // log becomes the reason.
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
    // Polls every 20 ms. On timeout pid_ stays set, so the destructor will still SIGKILL and reap
    // the child.
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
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
    // Checks only read and write access to the device; a refused mount shows up later, in start's
    // message.
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        why = "/dev/fuse is missing or not accessible";
        return false;
    }
    return true;
}

}  // namespace dvrsim_test
