// libmediadrv.so itself: the names it exports and the lines it writes when loaded and unloaded.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "tests/support/subprocess.h"

namespace {

// Absolute path built from the build-supplied TAPELIFT_LIB_DIR; the symbol test inspects this file
// with nm and the load test opens it with dlopen.
const std::string kLibrary = std::string(TAPELIFT_LIB_DIR) + "/libmediadrv.so";

// The command goes through /bin/sh -c, so the caller can pass one whole command line; only the out
// field of the result is returned and parsed.
std::string run_capturing(const std::string& command) {
    return tapelift::testing::run_program("/bin/sh", {"-c", command}).out;
}

// What a child process that loads and unloads the library writes to stderr.
std::string stderr_of_load_and_unload(bool debug) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return "pipe failed";
    }
    // The load happens in a forked child, so its TAPELIFT_DEBUG setting and redirected stderr
    // never touch the test process, and each call sees a fresh load and unload.
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(fds[1], STDERR_FILENO);
        ::close(fds[0]);
        if (debug) {
            ::setenv("TAPELIFT_DEBUG", "1", 1);
        } else {
            ::unsetenv("TAPELIFT_DEBUG");
        }
        void* handle = ::dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            _exit(2);
        }
        auto eject = reinterpret_cast<int32_t (*)()>(::dlsym(handle, "EjectDrive"));
        // The child reports success only when EjectDrive resolves and returns -1; exit code 2
        // means dlopen failed and 3 means this check failed, and either becomes a "child failed"
        // result.
        int status = eject != nullptr && eject() == -1 ? 0 : 3;
        ::dlclose(handle);
        // _exit skips the atexit handlers and stdio buffers copied from the parent, so nothing of
        // the test process is flushed twice.
        _exit(status);
    }
    ::close(fds[1]);
    // The parent has already closed its write end, so read returns 0 once the child exits instead
    // of blocking.
    std::string output;
    char chunk[512];
    ssize_t n;
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) {
        output.append(chunk, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "child failed: " + output;
    }
    return output;
}

TEST(MediadrvLibrary, ExportsExactlyTheDriverFunctions) {
    std::string symbols = run_capturing("nm -D --defined-only --format=posix " + kLibrary);
    std::set<std::string> names;
    size_t start = 0;
    while (start < symbols.size()) {
        size_t end = symbols.find('\n', start);
        std::string line = symbols.substr(start, end - start);
        // A last line without a newline leaves end at npos; substr then takes the rest and start
        // jumps to the end.
        start = end == std::string::npos ? symbols.size() : end + 1;
        std::string name = line.substr(0, line.find(' '));
        if (!name.empty()) {
            names.insert(name);
        }
    }
    std::set<std::string> expected = {"FindFirstDrive", "FindNextDrive", "GetDriveParams", "ExtendedRead",
                                      "ExtendedWrite",  "CloseDrive",    "WriteCtrl",      "ReadCtrl",
                                      "GetDeviceDesc",  "EjectDrive",    "EraseLabel"};
    // Exact set equality fails both on a missing export and on any extra one.
    EXPECT_EQ(names, expected);
}

TEST(MediadrvLibrary, AnnouncesLoadAndUnloadOnlyWhenDebugging) {
    std::string output = stderr_of_load_and_unload(true);
    EXPECT_NE(output.find("mediadrv.dll attach\n"), std::string::npos) << output;
    EXPECT_NE(output.find("mediadrv.dll detach\n"), std::string::npos) << output;
    EXPECT_LT(output.find("attach"), output.find("detach"));
    EXPECT_EQ(stderr_of_load_and_unload(false), "");
}

}  // namespace
