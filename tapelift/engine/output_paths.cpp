/*
 * Derives a download's output file names from a folder and an expanded name, either one program
 * stream or separate video and audio files. It also tests whether any of them is already present.
 */
#include "tapelift/engine/output_paths.h"

#include <sys/stat.h>

namespace tapelift::engine {

std::vector<std::string> OutputPaths::files() const {
    if (separate_streams) {
        return {video, audio};
    }
    return {program};
}

OutputPaths build_output_paths(std::string_view directory, std::string_view expanded_name,
                               bool separate_streams) {
    std::string prefix(directory);
    if (!prefix.empty() && prefix.back() != '/') {
        prefix.push_back('/');
    }
    // Everything from the last dot is dropped, and a name without a dot is kept whole: "/out" with
    // "tape.vob" gives "/out/tape.mpg". An empty folder leaves the path relative.
    std::string_view base = expanded_name.substr(0, expanded_name.rfind('.'));
    prefix.append(base);

    OutputPaths paths;
    paths.separate_streams = separate_streams;
    if (separate_streams) {
        paths.video = prefix + ".m2v";
        paths.audio = prefix + ".mp2";
    } else {
        paths.program = prefix + ".mpg";
    }
    return paths;
}

bool path_exists(const std::string& path) {
    struct stat status {};
    // lstat, so a dangling link counts as present.
    return ::lstat(path.c_str(), &status) == 0;
}

bool outputs_exist(const OutputPaths& paths) {
    for (const std::string& file : paths.files()) {
        if (path_exists(file)) {
            return true;
        }
    }
    return false;
}

}  // namespace tapelift::engine
