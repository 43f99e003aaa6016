// The named inter-process lock, including its release when the holder dies.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/named_lock.h"

namespace tapelift::platform {
namespace {

// Appending the test process's pid keeps lock names from clashing between separate test runs, for
// example "held-4242".
std::string unique_name(const char* what) {
    return std::string(what) + "-" + std::to_string(::getpid());
}

TEST(NamedLock, AnotherProcessWaitsUntilTheHolderDies) {
    std::string name = unique_name("held");
    int ready[2];
    // The pipe makes the parent wait until the child has tried the lock. Without it the parent
    // could take the lock before the child did.
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
        NamedLock lock(name);
        bool locked = lock.lock();
        char byte = locked ? 1 : 0;
        (void)!::write(ready[1], &byte, 1);
        ::pause();  // holds the lock until killed
        // `_exit` keeps the forked child from running the copied test framework's exit handlers.
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 1);

    NamedLock lock(name);
    ASSERT_TRUE(lock.valid());
    // While the child lives, both the immediate attempt and the 50 ms timed attempt must fail.
    EXPECT_FALSE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock_for(std::chrono::milliseconds(50)));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The kernel dropped the dead holder's lock.
    EXPECT_TRUE(lock.try_lock_for(std::chrono::seconds(5)));
    // The lock is released before its file at `path()` is unlinked.
    lock.unlock();
    ::unlink(lock.path().c_str());
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(NamedLock, ThreadsSharingOneLockExcludeEachOther) {
    NamedLock lock(unique_name("threads"));
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    auto work = [&] {
        for (int i = 0; i < 200; ++i) {
            ASSERT_TRUE(lock.lock());
            // A value above 1 means the other thread was between its `lock` and `unlock` at the
            // same moment.
            if (++inside > 1) {
                ++overlaps;
            }
            --inside;
            lock.unlock();
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(overlaps.load(), 0);
    ::unlink(lock.path().c_str());
}

TEST(NamedLock, TwoObjectsOfOneNameExcludeEachOther) {
    std::string name = unique_name("pair");
    // Two objects with the same name in one process must exclude each other, not only two
    // processes.
    NamedLock first(name), second(name);
    ASSERT_TRUE(first.lock());
    EXPECT_FALSE(second.try_lock());
    first.unlock();
    EXPECT_TRUE(second.try_lock());
    second.unlock();
    ::unlink(first.path().c_str());
}

}  // namespace
}  // namespace tapelift::platform
