#pragma once
// The system-wide index lock "idx_wait": every index export except allocation and release holds it, so
// index operations of different threads and processes never overlap. It is a lock file the kernel frees
// when its holder dies, so a crashed process cannot leave it taken.

#include <memory>
#include <mutex>

#include "platform/named_lock.h"

namespace tapelift::recfs {

class IndexLock {
  public:
    static constexpr const char* kName = "idx_wait";

    // Opens the lock file once; later calls do nothing.
    void create();
    // Waits without time-out. When the lock file cannot be used, threads of this process still exclude
    // each other through an in-process lock.
    void lock();
    void unlock();

    bool uses_lock_file();

  private:
    std::mutex create_lock_;
    std::unique_ptr<tapelift::platform::NamedLock> named_;
    std::mutex fallback_;
    bool holding_fallback_ = false;  // only touched by the holder
};

class IndexLockGuard {
  public:
    explicit IndexLockGuard(IndexLock& lock) : lock_(lock) { lock_.lock(); }
    ~IndexLockGuard() { lock_.unlock(); }
    IndexLockGuard(const IndexLockGuard&) = delete;
    IndexLockGuard& operator=(const IndexLockGuard&) = delete;

  private:
    IndexLock& lock_;
};

}  // namespace tapelift::recfs
