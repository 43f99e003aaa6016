#pragma once
// Runs `dvrsim` as a child process: module creation, and `dvrsim serve` started, waited for until its
// mount appears, and stopped by a signal.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace tapelift::testing {

// Runs `dvrsim ARGS...` to completion; returns its exit status and leaves its output in `output`.
int run_dvrsim(const std::vector<std::string>& args, std::string& output);

bool is_mount_point(const std::string& path);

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
    std::unique_ptr<TempDir> scratch_;
    std::string log_path_;
    std::string mount_point_;
};

// Whether this machine can mount FUSE file systems at all; `why` says what is missing.
bool fuse_available(std::string& why);

}  // namespace tapelift::testing
