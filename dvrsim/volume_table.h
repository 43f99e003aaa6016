#pragma once
// The volume table that replaces the system's volume list when TAPELIFT_VOLUMES names it: one line per
// volume, "<root>/\t<label>\t<serial as 8 hex digits>\t<kind>".

#include <cstdint>
#include <filesystem>
#include <string>

namespace tapelift::dvrsim {

struct VolumeLine {
    std::filesystem::path root;  // directory; written with exactly one trailing '/'
    std::string label;
    uint32_t serial = 0;
    std::string kind = "removable";
};

std::string format_volume_line(const VolumeLine& line);

// True when the table already lists `root` (compared with one trailing '/').
bool volume_table_lists(const std::filesystem::path& table, const std::filesystem::path& root);

// Appends the line (creating the table when missing). False with `error` set on failure.
bool append_volume_line(const std::filesystem::path& table, const VolumeLine& line, std::string& error);

}  // namespace tapelift::dvrsim
