/*
 * Builds the argument and environment lists as strings, then null-terminated pointer arrays into
 * them. posix_spawnp starts the program with stdin, stdout and stderr redirected by file actions.
 * wait_program blocks in waitpid. run_program combines the two: it writes the input to a scratch
 * file and reads the output files back after the exit.
 */
#include "subprocess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>

#include "temp_dir.h"

extern char** environ;

namespace tapelift::testing {

pid_t start_program(const std::string& program, const std::vector<std::string>& arguments,
                    const Environment& environment, const std::filesystem::path& out_path,
                    const std::filesystem::path& err_path, const std::filesystem::path& in_path) {
    std::vector<std::string> env_text;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // An inherited variable is dropped when its name, the text before '=', is given in
        // `environment`, so the child sees one value per name; with PATH given, only the given
        // PATH is passed.
        if (environment.count(text.substr(0, text.find('='))) == 0) {
            env_text.push_back(text);
        }
    }
    for (const auto& [key, value] : environment) {
        env_text.push_back(key + "=" + value);
    }
    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> envp;
    // The pointers point into the strings' own buffers, so env_text and argv_text must stay
    // unchanged until the spawn.
    for (std::string& text : env_text) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (std::string& text : argv_text) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // For one shared path, a dup2 shares a single open file, so both streams write into it; two
    // truncating opens would each keep their own offset and overwrite each other.
    if (err_path == out_path) {
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int wait_program(pid_t pid) {
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    // A child killed by SIGKILL (9) gives 128 + 9 = 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ProgramResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                          const Environment& environment, const std::string& input) {
    const TempDir scratch("run");
    std::ofstream(scratch / "in", std::ios::binary) << input;
    ProgramResult result;
    const pid_t pid =
        start_program(program, arguments, environment, scratch / "out", scratch / "err", scratch / "in");
    // A program that cannot start leaves exit_code at -1.
    if (pid <= 0) {
        result.err = "cannot start " + program;
        return result;
    }
    result.exit_code = wait_program(pid);
    result.out = read_file(scratch / "out");
    result.err = read_file(scratch / "err");
    return result;
}

}  // namespace tapelift::testing
