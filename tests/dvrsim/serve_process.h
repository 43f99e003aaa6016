#pragma once
// Runs `dvrsim` as a child process for the FUSE tests: module creation, and `dvrsim serve` started,
// waited for until its mount appears, and stopped by a signal.

#include <sys/types.h>

#include <string>
#include <vector>

namespace dvrsim_test {

// A fresh directory under /tmp, removed with everything in it (after a lazy unmount of anything mounted
// below it).
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string sub(const std::string& name) const;  // creates the subdirectory

  private:
    std::string path_;
};

// Runs `dvrsim ARGS...` to completion; returns its exit status and leaves its output in `output`.
int run_dvrsim(const std::vector<std::string>& args, std::string& output);

bool is_mount_point(const std::string& path);
std::string read_file(const std::string& path);

class ServeProcess {
  public:
    ~ServeProcess();

    // Starts `dvrsim serve ARGS...` and waits (up to 20 s) for `mount_point` to be mounted. False when the
    // process ended or timed out first; `why` then holds its output.
    bool start(const std::vector<std::string>& args, const std::string& mount_point, std::string& why);
    // Sends `signal` and waits for the exit; returns the exit status, or -1 when the process did not end
    // normally within 20 s.
    int stop(int signal);
    std::string output() const;

  private:
    pid_t pid_ = -1;
    std::string log_path_;
    std::string mount_point_;
};

// Whether this machine can mount FUSE file systems at all; `why` says what is missing.
bool fuse_available(std::string& why);

}  // namespace dvrsim_test
