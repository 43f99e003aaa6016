// The index lock must not outlive a process that died holding it.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "platform/named_lock.h"
#include "recfs/index/index_lock.h"

namespace tapelift::recfs {
namespace {

// A forked child takes the lock and signals through the pipe, then waits until killed. The parent
// must see the lock taken, and free within 10 seconds after SIGKILL.
TEST(IndexLock, IsFreedWhenItsHolderIsKilled) {
    IndexLock lock;
    ASSERT_TRUE(lock.uses_lock_file());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        IndexLock held;
        held.lock();
        const char byte = 1;
        (void)!write(ready[1], &byte, 1);
        pause();  // killed while holding the lock
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    tapelift::platform::NamedLock other(IndexLock::kName);
    // A NamedLock with the same name sees the child's hold.
    EXPECT_FALSE(other.try_lock());
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(other.try_lock_for(std::chrono::seconds(10)));
    other.unlock();
    close(ready[0]);
    close(ready[1]);
}

// IndexLock and a NamedLock of the same name exclude each other in one process.
TEST(IndexLock, ExcludesOtherHoldersWithinTheProcess) {
    IndexLock lock;
    tapelift::platform::NamedLock other(IndexLock::kName);
    lock.lock();
    EXPECT_FALSE(other.try_lock());
    lock.unlock();
    EXPECT_TRUE(other.try_lock_for(std::chrono::seconds(10)));
    other.unlock();
}

}  // namespace
}  // namespace tapelift::recfs
