#pragma once
// Runs a program without a shell (looked up in PATH when its name has no slash) with extra environment
// variables and a given stdin, and collects its exit status and what it wrote to stdout and stderr.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tapelift::testing {

using Environment = std::map<std::string, std::string>;

struct ProgramResult {
    int exit_code = -1;  // 128 + signal when the program was killed
    std::string out;
    std::string err;
};

ProgramResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                          const Environment& environment = {}, const std::string& input = {});

// Starts a program without waiting for it, stdin read from `in_path`, stdout and stderr written to the
// given files (the same file for both is allowed); -1 when it cannot start.
pid_t start_program(const std::string& program, const std::vector<std::string>& arguments,
                    const Environment& environment, const std::filesystem::path& out_path,
                    const std::filesystem::path& err_path,
                    const std::filesystem::path& in_path = "/dev/null");

// Waits for a started program; its exit status as run_program reports it.
int wait_program(pid_t pid);

}  // namespace tapelift::testing
