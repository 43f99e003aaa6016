/*
 * Gives mutual exclusion across threads and processes by pairing an in-process mutex with flock on
 * a per-user lock file. The mutex is needed because flock locks belong to the open file, so
 * threads sharing this descriptor would not exclude each other. Locking takes the mutex and then
 * the file; unlock releases them in reverse.
 */
#include "platform/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/file_io.h"

namespace tapelift::platform {

std::string NamedLock::path_for(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // The runtime directory is used only when set, non-empty and a directory; otherwise the user
    // id keeps lock files of different users apart under /tmp.
    if (runtime != nullptr && *runtime != '\0' && is_directory(runtime)) {
        return std::string(runtime) + "/tapelift-" + name + ".lock";
    }
    return "/tmp/tapelift-" + std::to_string(::getuid()) + "-" + name + ".lock";
}

NamedLock::NamedLock(const std::string& name) : path_(path_for(name)) {
    // If the open fails, fd_ stays invalid and every lock call returns false.
    fd_ = open_file(path_, O_RDWR | O_CREAT, 0600);
}

bool NamedLock::take_file_lock(bool wait) {
    int result;
    do {
        result = ::flock(fd_.get(), LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (result < 0 && errno == EINTR);
    return result == 0;
}

bool NamedLock::lock() {
    if (!fd_) {
        return false;
    }
    in_process_.lock();
    if (!take_file_lock(true)) {
        // Releasing the mutex on failure leaves neither lock held.
        in_process_.unlock();
        return false;
    }
    return true;
}

bool NamedLock::try_lock() {
    if (!fd_ || !in_process_.try_lock()) {
        return false;
    }
    if (!take_file_lock(false)) {
        in_process_.unlock();
        return false;
    }
    return true;
}

bool NamedLock::try_lock_for(std::chrono::milliseconds timeout) {
    if (!fd_) {
        return false;
    }
    // flock has no time-out, so both locks are polled until the deadline. A timed wait on the in-process
    // mutex would use pthread_mutex_clocklock, which ThreadSanitizer cannot see.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (try_lock()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Polling every 2 ms, so a call can return up to about 2 ms past the deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The caller must hold the lock; the file lock is released before the mutex.
void NamedLock::unlock() {
    ::flock(fd_.get(), LOCK_UN);
    in_process_.unlock();
}

}  // namespace tapelift::platform
