// Replays one fuzz target's committed corpus through its entry point, a file at a time, so every build with
// tests runs the inputs the fuzzer found (and the ones that once failed) under its sanitizers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace {

// The input being replayed, for the line written when a check or a sanitizer aborts the run.
std::string current_input;

void name_input_on_abort(int) {
    const std::string line = "while replaying " + current_input + "\n";
    (void)::write(2, line.data(), line.size());
    std::signal(SIGABRT, SIG_DFL);
    std::raise(SIGABRT);
}

// Named for the target, so that CTest tells the targets apart: FuzzReplay.<target>.
TEST(FuzzReplay, TAPELIFT_FUZZ_TARGET) {
    const std::filesystem::path folder = TAPELIFT_FUZZ_CORPUS;
    std::vector<std::filesystem::path> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            inputs.push_back(entry.path());
        }
    }
    std::sort(inputs.begin(), inputs.end());
    ASSERT_FALSE(inputs.empty()) << "no corpus in " << folder;
    std::signal(SIGABRT, name_input_on_abort);
    for (const auto& path : inputs) {
        current_input = path.string();
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        ASSERT_FALSE(in.bad()) << path;
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << path;
    }
    std::signal(SIGABRT, SIG_DFL);
}

}  // namespace
