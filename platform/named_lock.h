#pragma once
// A lock shared by every process of the user that names it, released by the kernel when its holder dies
// (flock on a lock file under $XDG_RUNTIME_DIR, else /tmp). Threads of one process using one NamedLock
// object exclude each other too.

#include <chrono>
#include <mutex>
#include <string>

#include "platform/unique_fd.h"

namespace tapelift::platform {

class NamedLock {
  public:
    // Opens (creating when needed) the lock file for `name`; valid() tells whether that worked.
    explicit NamedLock(const std::string& name);

    bool valid() const { return fd_.valid(); }
    const std::string& path() const { return path_; }

    // Waits without time-out; false only when the lock file is unusable.
    bool lock();
    bool try_lock();
    bool try_lock_for(std::chrono::milliseconds timeout);
    void unlock();

    // Where the lock file of `name` lives.
    static std::string path_for(const std::string& name);

  private:
    bool take_file_lock(bool wait);

    std::string path_;
    UniqueFd fd_;
    std::mutex in_process_;
};

}  // namespace tapelift::platform
