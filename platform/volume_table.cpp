/*
 * Reads, parses and edits the tab-separated volume table. Parsing walks the text line by line,
 * skips blank and '#' lines, and turns every other line into a Volume tagged with the table path.
 * Erasing a label rebuilds the text with the same line splitting. Roots are matched through
 * normalize_root, so a root written with or without a trailing '/' is found.
 */
#include "platform/volume_table.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/file_io.h"

namespace tapelift::platform {

std::string normalize_root(std::string_view directory) {
    // The size check keeps a lone "/": "///" becomes "/", "/mnt/a//" becomes "/mnt/a/", and an
    // empty view becomes "/".
    while (directory.size() > 1 && directory.back() == '/') {
        directory.remove_suffix(1);
    }
    std::string root(directory);
    if (root != "/") {
        root.push_back('/');
    }
    return root;
}

namespace {

// Every separator starts a new part, so "a\t\tb" gives "a", "", "b", a trailing tab adds an empty
// last part, and empty text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string_view strip_line_end(std::string_view line) {
    // Strips both "\r\n" and "\n" endings, so tables saved with Windows line ends parse the same
    // way.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.remove_suffix(1);
    }
    return line;
}

bool is_skipped_line(std::string_view line) {
    size_t first = line.find_first_not_of(" \t");
    // Lines of only spaces and tabs count as blank; '#' starts a comment only as the first
    // non-blank character.
    return first == std::string_view::npos || line[first] == '#';
}

std::optional<uint32_t> parse_serial(std::string_view text) {
    // At most 8 digits of 4 bits each, so the shift never drops bits: "FFFFFFFF" gives 0xFFFFFFFF.
    if (text.empty() || text.size() > 8) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    return value;
}

std::optional<VolumeKind> parse_kind(std::string_view text) {
    if (text == "fixed") {
        return VolumeKind::fixed;
    }
    if (text == "removable") {
        return VolumeKind::removable;
    }
    if (text == "cdrom") {
        return VolumeKind::cdrom;
    }
    return std::nullopt;
}

// Every line with its end kept, so that a rewrite changes only what it must.
std::vector<std::string_view> lines_with_ends(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    // A last line without '\n' is kept as it is; empty text yields no lines.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        size_t next = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, next - start));
        start = next;
    }
    return lines;
}

}  // namespace

bool parse_volume_table(std::string_view text, const std::string& table_path, std::vector<Volume>& volumes,
                        std::string& error) {
    // Cleared first; on an error the vector keeps the volumes of the lines before the bad one.
    volumes.clear();
    size_t line_number = 0;
    for (std::string_view raw : lines_with_ends(text)) {
        // Counted before skipping, so the number in messages is the line's place in the file.
        ++line_number;
        std::string_view line = strip_line_end(raw);
        if (is_skipped_line(line)) {
            continue;
        }
        // Split after the ending is stripped, so a '\r' never lands in the kind field.
        std::vector<std::string_view> fields = split(line, '\t');
        std::string where = table_path + " line " + std::to_string(line_number);
        if (fields.size() != 4) {
            error = where + ": expected 4 tab-separated fields, found " + std::to_string(fields.size());
            return false;
        }
        if (fields[0].empty()) {
            error = where + ": empty root directory";
            return false;
        }
        std::optional<uint32_t> serial = parse_serial(fields[2]);
        if (!serial) {
            error = where + ": serial is not a hexadecimal number of at most 8 digits";
            return false;
        }
        std::optional<VolumeKind> kind = parse_kind(fields[3]);
        if (!kind) {
            error = where + ": kind must be fixed, removable or cdrom";
            return false;
        }
        Volume volume;
        volume.root = normalize_root(fields[0]);
        // The label may be empty, which is what erase_table_label writes.
        volume.label = std::string(fields[1]);
        volume.serial = *serial;
        volume.kind = *kind;
        // Tested when the table is parsed; a root that does not exist still yields a volume, only
        // marked unreadable.
        volume.info_readable = is_directory(volume.root);
        volume.table_path = table_path;
        volumes.push_back(std::move(volume));
    }
    return true;
}

bool read_volume_table(const std::string& table_path, std::vector<Volume>& volumes, std::string& error) {
    std::string text;
    if (!read_text_file(table_path, text)) {
        error = "cannot read volume table " + table_path + ": " + std::strerror(errno);
        return false;
    }
    return parse_volume_table(text, table_path, volumes, error);
}

bool erase_table_label(const std::string& table_path, const std::string& root, std::string& error) {
    std::string text;
    if (!read_text_file(table_path, text)) {
        error = "cannot read volume table " + table_path + ": " + std::strerror(errno);
        return false;
    }
    std::string rewritten;
    rewritten.reserve(text.size());
    bool found = false;
    for (std::string_view raw : lines_with_ends(text)) {
        std::string_view line = strip_line_end(raw);
        std::vector<std::string_view> fields = split(line, '\t');
        // Skipped, malformed and non-matching lines are copied byte for byte, line ending
        // included.
        if (is_skipped_line(line) || fields.size() != 4 || normalize_root(fields[0]) != root) {
            rewritten.append(raw);
            continue;
        }
        found = true;
        // The root field is written back as it stood, not normalised; only the label between the
        // two tabs is dropped.
        rewritten.append(fields[0]).append("\t\t").append(fields[2]).append("\t").append(fields[3]);
        // Puts back whatever the stripped line lacked: its "\r\n", its "\n" or nothing.
        rewritten.append(raw.substr(line.size()));
    }
    // The file is not rewritten when no line matched.
    if (!found) {
        error = "volume " + root + " is not listed in " + table_path;
        return false;
    }
    if (!replace_file_contents(table_path, rewritten)) {
        error = "cannot rewrite volume table " + table_path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool mark_table_volume_ejected(const Volume& volume) {
    // The root ends in '/', so the marker is a file inside it, for example "/tmp/m1/.ejected";
    // each eject appends one more line.
    return is_directory(volume.root) && append_to_file(volume.root + ".ejected", "ejected\n");
}

}  // namespace tapelift::platform
