/*
 * Each call copies the current environment, lets the given variables replace or add entries, and
 * spawns the child with stdin on /dev/null and stdout and stderr sent to files in a scratch
 * directory of its own. It waits for the child, reads both files into the Outcome and removes the
 * directory, so output is only seen after the child has exited. exit_code keeps its -1 default
 * when the program cannot be started.
 */
#pragma once
// Runs a program (looked up in PATH when the name has no slash) with arguments and extra environment
// variables, without a shell, and returns its exit status with what it wrote to stdout and stderr.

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

extern char** environ;

namespace end_to_end {

struct Outcome {
    int exit_code = -1;
    std::string out;
    std::string err;
};

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline Outcome run(const std::vector<std::string>& command,
                   const std::map<std::string, std::string>& environment = {}) {
    namespace fs = std::filesystem;
    // The process id and a per-call count give each call its own scratch directory, so the out and
    // err files of two runs never share a path.
    static int counter = 0;
    const fs::path scratch = fs::temp_directory_path() / ("end-to-end-run-" + std::to_string(::getpid()) +
                                                          "-" + std::to_string(++counter));
    fs::create_directories(scratch);
    const fs::path out_path = scratch / "out";
    const fs::path err_path = scratch / "err";

    std::vector<std::string> env_text;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // The name is the text before the first '='; an inherited entry whose name is also in
        // environment is dropped, so each overridden variable appears once, with the given value.
        if (environment.count(text.substr(0, text.find('='))) == 0) {
            env_text.push_back(text);
        }
    }
    for (const auto& [key, value] : environment) {
        env_text.push_back(key + "=" + value);
    }
    std::vector<char*> envp;
    // envp and argv point into the buffers of env_text and argv_text, so those vectors must stay
    // alive and unchanged until posix_spawnp returns.
    for (std::string& text : env_text) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argv_text = command;
    std::vector<char*> argv;
    for (std::string& text : argv_text) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin reads from /dev/null, so a child that asks for input sees end of file and cannot wait
    // on the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Outcome outcome;
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child killed by a signal is reported as 128 plus the signal number, as shells do:
        // SIGKILL (9) gives 137.
        outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
        // The out and err files may not exist after a failed start; read_text then yields empty
        // text, so err holds only this message.
        outcome.err = "cannot start " + command.front();
    }
    posix_spawn_file_actions_destroy(&actions);
    outcome.out += read_text(out_path);
    outcome.err += read_text(err_path);
    fs::remove_all(scratch);
    return outcome;
}

}  // namespace end_to_end
