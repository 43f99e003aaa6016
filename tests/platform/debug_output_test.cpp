// Debug lines: the replaceable sink and the TAPELIFT_DEBUG switch for stderr.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/debug_output.h"

namespace tapelift::platform {
namespace {

// What debug_output writes to stderr in a child process with or without TAPELIFT_DEBUG.
std::string stderr_with(const char* debug_value) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return "pipe failed";
    }
    // The child takes the TAPELIFT_DEBUG setting and the stderr redirection, so the test process
    // keeps both unchanged.
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(fds[1], STDERR_FILENO);
        if (debug_value != nullptr) {
            ::setenv("TAPELIFT_DEBUG", debug_value, 1);
        } else {
            ::unsetenv("TAPELIFT_DEBUG");
        }
        // This line has no newline and the next already ends in one; the expected output shows a
        // newline added only to the first.
        debug_output("MEDIADRV: Error 5 file mediadrv line 9");
        debug_output("already ended\n");
        _exit(0);
    }
    ::close(fds[1]);
    std::string output;
    char chunk[256];
    ssize_t n;
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) {
        output.append(chunk, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    return output;
}

TEST(DebugOutput, StderrOnlyWhenTapeliftDebugIsSet) {
    EXPECT_EQ(stderr_with("1"), "MEDIADRV: Error 5 file mediadrv line 9\nalready ended\n");
    EXPECT_EQ(stderr_with(nullptr), "");
    // An empty value counts the same as unset.
    EXPECT_EQ(stderr_with(""), "");
}

// A nested sink takes all lines for its scope and the outer one resumes afterwards; sinks get the
// text unchanged, with no newline added, unlike stderr.
TEST(DebugOutput, SinkSeesLinesExactlyAndIsRestored) {
    std::vector<std::string> outer, inner;
    {
        ScopedDebugSink capture([&](std::string_view line) { outer.emplace_back(line); });
        debug_printf("MEDIADRV: File %s Error %ld file %s line %d", "/m/CONFIG", 2L, "mediadrv", 7);
        {
            ScopedDebugSink nested([&](std::string_view line) { inner.emplace_back(line); });
            debug_output("inner\n");
        }
        debug_output("outer again");
    }
    EXPECT_EQ(outer, (std::vector<std::string>{"MEDIADRV: File /m/CONFIG Error 2 file mediadrv line 7",
                                               "outer again"}));
    EXPECT_EQ(inner, (std::vector<std::string>{"inner\n"}));
}

TEST(DebugOutput, LongLinesAreNotCut) {
    std::vector<std::string> lines;
    ScopedDebugSink capture([&](std::string_view line) { lines.emplace_back(line); });
    std::string path(5000, 'p');
    debug_printf("MEDIADRV: File %s Error %ld", path.c_str(), 2L);
    ASSERT_EQ(lines.size(), 1u);
    // The expected size is the formatted text without the path plus all 5000 characters, so
    // nothing is cut.
    EXPECT_EQ(lines[0].size(), std::string("MEDIADRV: File  Error 2").size() + 5000);
}

}  // namespace
}  // namespace tapelift::platform
