/*
 * Builds an argument list and an environment from the current process's own, then starts a program
 * with posix_spawn and its standard streams sent to files. run_program waits for the child, reads
 * both output files back and removes its scratch directory. start_program returns the pid at once
 * and leaves waiting and reading the files to its caller. In both, an entry of the given map
 * replaces any inherited variable with the same key, and every other inherited variable passes
 * through unchanged.
 */
#pragma once
// Runs a program of the build with arguments and extra environment variables, and returns its exit status
// and what it wrote to stdout and stderr.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

// POSIX leaves declaring environ to the program, and both functions here need it to copy the
// inherited environment into an explicit envp.
extern char** environ;

namespace tapelift::testing {

struct ProgramResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Reads the whole file as raw bytes; a missing or unreadable file gives an empty string.
inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Starts a program of the build without waiting for it, its output going to the given files; -1 on failure.
inline pid_t start_program(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment,
                           const std::filesystem::path& out_path, const std::filesystem::path& err_path) {
    std::vector<std::string> env_text;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        // The key is the text before the first '='; an inherited entry whose key is in the map is
        // dropped so the map's value is the only one, e.g. an inherited PATH=/bin with {"PATH",
        // "/x"} leaves only PATH=/x.
        if (environment.count(text.substr(0, text.find('='))) == 0) {
            env_text.push_back(text);
        }
    }
    for (const auto& [key, value] : environment) {
        env_text.push_back(key + "=" + value);
    }
    // These pointers point into env_text's strings, so env_text must stay alive and unresized
    // until posix_spawn has returned.
    std::vector<char*> envp;
    for (std::string& text : env_text) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : argv_text) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null, so a child that reads gets end of file at once instead
    // of waiting.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so program must be a path; on failure the caller gets -1
    // and no files are written.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

inline ProgramResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                                 const std::map<std::string, std::string>& environment = {},
                                 const std::string& input = {}) {
    namespace fs = std::filesystem;
    // The scratch directory is named after the test process's pid and holds the input file and
    // both output files until the end of the call.
    fs::path scratch = fs::temp_directory_path() / ("run-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    fs::path out_path = scratch / "out";
    fs::path err_path = scratch / "err";
    fs::path in_path = scratch / "in";
    // The input becomes the child's standard input through this file; with the default empty input
    // the child reads end of file straight away.
    std::ofstream(in_path, std::ios::binary) << input;

    std::vector<std::string> env_text;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        std::string key = text.substr(0, text.find('='));
        if (environment.count(key) == 0) {
            env_text.push_back(text);
        }
    }
    for (const auto& [key, value] : environment) {
        env_text.push_back(key + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& text : env_text) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);

    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : argv_text) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ProgramResult result;
    // If the spawn fails, exit_code stays -1, and out and err are read from files that may not
    // exist, giving empty strings.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child ended by a signal reports 128 plus the signal number, as shells do, so one
        // killed by SIGKILL (9) gives 137.
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    // The files are read only after waitpid has returned, so they hold everything the child wrote.
    result.out = slurp(out_path);
    result.err = slurp(err_path);
    fs::remove_all(scratch);
    return result;
}

}  // namespace tapelift::testing
