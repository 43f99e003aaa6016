#pragma once
// tapelift.ini: the Video Events dialog's "Save As" pattern and target directory, one key per line.

#include <string>
#include <string_view>

namespace tapelift::engine {

inline constexpr std::string_view kSettingsFileName = "tapelift.ini";
inline constexpr std::string_view kPatternKey = "FileSyntax ";
inline constexpr std::string_view kDirectoryKey = "StoringDir ";

struct SaveAsSettings {
    std::string pattern;
    std::string directory;
};

// Takes the value of every line that starts with a key (exact case), a later line winning; other lines
// are ignored. Values keep their blanks. Leaves `settings` as it is when the file cannot be read.
void read_settings_file(const std::string& path, SaveAsSettings& settings);

// The two lines, "\r\n" between them and none after the second. False when the file cannot be written.
bool write_settings_file(const std::string& path, const SaveAsSettings& settings);

}  // namespace tapelift::engine
