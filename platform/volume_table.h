#pragma once
// The volume table named by TAPELIFT_VOLUMES: one volume per line,
//   <root directory> TAB <label> TAB <serial as 8 hex digits> TAB <fixed|removable|cdrom>
// '#' starts a comment line, blank lines are ignored. It replaces the system's mounts (tests, the demo,
// simulated modules), and eject and label erase act on it instead of on hardware.

#include <string>
#include <string_view>
#include <vector>

#include "platform/volume.h"

namespace tapelift::platform {

// Parses table text; false with a message naming the line when a line is malformed.
bool parse_volume_table(std::string_view text, const std::string& table_path, std::vector<Volume>& volumes,
                        std::string& error);

bool read_volume_table(const std::string& table_path, std::vector<Volume>& volumes, std::string& error);

// Rewrites the table with an empty label on every line whose root is `root`, keeping everything else.
bool erase_table_label(const std::string& table_path, const std::string& root, std::string& error);

// A table volume's "eject": appends "ejected" to <root>.ejected.
bool mark_table_volume_ejected(const Volume& volume);

}  // namespace tapelift::platform
