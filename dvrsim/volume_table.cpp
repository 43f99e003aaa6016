/*
 * Builds and looks up lines of the tab-separated volume table. append_volume_line writes the line
 * that format_volume_line builds. volume_table_lists finds a root by normalizing both sides.
 */
#include "dvrsim/volume_table.h"

#include <cstdio>
#include <fstream>

#include "platform/volume.h"

namespace tapelift::dvrsim {

using tapelift::platform::normalize_root;

std::string format_volume_line(const VolumeLine& line) {
    char serial[9];
    // Nine bytes hold eight hex digits and the terminator; for example, serial 0x1A2B gives
    // "00001A2B".
    std::snprintf(serial, sizeof serial, "%08X", line.serial);
    return normalize_root(line.root.string()) + '\t' + line.label + '\t' + serial + '\t' + line.kind;
}

bool volume_table_lists(const std::filesystem::path& table, const std::filesystem::path& root) {
    std::ifstream in(table);
    const std::string wanted = normalize_root(root.string());
    std::string text;
    while (std::getline(in, text)) {
        // Comment and blank lines never match.
        if (text.empty() || text[0] == '#') {
            continue;
        }
        const auto tab = text.find('\t');
        // With no tab, npos makes the whole line count as the root.
        if (normalize_root(std::string_view(text).substr(0, tab)) == wanted) {
            return true;
        }
    }
    return false;
}

bool append_volume_line(const std::filesystem::path& table, const VolumeLine& line, std::string& error) {
    // A table whose last line lacks its newline would glue the new line onto it.
    bool needs_newline = false;
    {
        std::ifstream in(table, std::ios::binary | std::ios::ate);
        if (in && in.tellg() > 0) {
            in.seekg(-1, std::ios::end);
            needs_newline = in.get() != '\n';
        }
    }
    std::ofstream out(table, std::ios::app);
    if (needs_newline) {
        out << '\n';
    }
    out << format_volume_line(line) << '\n';
    out.close();
    // close() flushes first, so a failed write shows up in the stream state checked here.
    if (!out) {
        error = "cannot append to the volume table " + table.string();
        return false;
    }
    return true;
}

}  // namespace tapelift::dvrsim
