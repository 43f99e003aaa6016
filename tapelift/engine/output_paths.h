#pragma once
// Where an event's download goes: the target directory, the expanded name without its extension, and
// "mpg" for a program stream or "m2v"/"mp2" for separate video and audio streams.

#include <string>
#include <string_view>
#include <vector>

namespace tapelift::engine {

struct OutputPaths {
    bool separate_streams = false;
    std::string program;  // program-stream mode
    std::string video;    // separate-streams mode
    std::string audio;    // separate-streams mode

    // The files of the current mode, video before audio.
    std::vector<std::string> files() const;
};

// Joins the directory and the expanded name; the part of the name from its last dot on is dropped.
OutputPaths build_output_paths(std::string_view directory, std::string_view expanded_name,
                               bool separate_streams);

// A file system object of the given name exists (also a directory or a dangling link).
bool path_exists(const std::string& path);

// Program stream: the "mpg" file exists; separate streams: the "m2v" or the "mp2" file exists.
bool outputs_exist(const OutputPaths& paths);

}  // namespace tapelift::engine
