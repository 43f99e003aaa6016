/*
 * Reads and writes the two settings keys as text lines: reading matches each line against the
 * pattern and directory keys and keeps the rest of the line, and writing truncates the file and
 * writes both keys in a fixed order.
 */
#include "tapelift/engine/settings_file.h"

#include <fstream>

namespace tapelift::engine {

void read_settings_file(const std::string& path, SaveAsSettings& settings) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // Lines end in "\r\n"; a bare "\n" from a hand-edited file is taken too.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // Compare looks only at the first key-length characters of the line. A line shorter than
        // the key compares unequal, so "FileSyntax" without its trailing blank is ignored.
        if (line.compare(0, kPatternKey.size(), kPatternKey) == 0) {
            settings.pattern = line.substr(kPatternKey.size());
        } else if (line.compare(0, kDirectoryKey.size(), kDirectoryKey) == 0) {
            settings.directory = line.substr(kDirectoryKey.size());
        }
    }
}

bool write_settings_file(const std::string& path, const SaveAsSettings& settings) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << kPatternKey << settings.pattern << "\r\n" << kDirectoryKey << settings.directory;
    out.close();
    // close() flushes the buffer, so a failed flush shows up in the stream state tested here.
    return static_cast<bool>(out);
}

}  // namespace tapelift::engine
