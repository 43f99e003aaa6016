/*
 * Parses /proc/self/mountinfo text into entries, one per well-formed line, then picks the mounts
 * that act as volumes. The selection never touches the file system itself: the caller supplies the
 * block-device and directory tests, so it can be driven from fixed tables.
 */
#include "platform/mount_table.h"

#include <algorithm>

namespace tapelift::platform {

namespace {

// Only a backslash followed by three octal digits is decoded, so "\040" gives 4 * 8 = 32, a blank;
// any other backslash is copied as it stands.
std::string decode_octal_escapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        auto is_octal = [](char c) { return c >= '0' && c <= '7'; };
        if (text[i] == '\\' && i + 3 < text.size() && is_octal(text[i + 1]) && is_octal(text[i + 2]) &&
            is_octal(text[i + 3])) {
            out.push_back(
                static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

// Only spaces separate fields, and runs of them yield no empty fields.
std::vector<std::string_view> split_blanks(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') {
            ++i;
        }
        size_t start = i;
        while (i < line.size() && line[i] != ' ') {
            ++i;
        }
        if (i > start) {
            fields.push_back(line.substr(start, i - start));
        }
    }
    return fields;
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
    std::vector<MountEntry> entries;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::vector<std::string_view> fields = split_blanks(text.substr(start, end - start));
        // A last line without a newline still gets parsed, because end was set to the text size.
        start = end + 1;
        // id parent major:minor root mount-point options [optional...] - type source super-options
        auto separator = std::find(fields.begin(), fields.end(), std::string_view("-"));
        // The "-" must have at least six fields before it (id through options) and at least two
        // after it (type and source); lines failing this are dropped.
        if (fields.size() < 6 || separator == fields.end() || separator - fields.begin() < 6 ||
            fields.end() - separator < 3) {
            continue;
        }
        MountEntry entry;
        // fields[3] is the mounted root within the file system and fields[4] the mount point.
        entry.fs_root = decode_octal_escapes(fields[3]);
        entry.mount_point = decode_octal_escapes(fields[4]);
        entry.fs_type = decode_octal_escapes(separator[1]);
        entry.source = decode_octal_escapes(separator[2]);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<MountEntry> select_volume_mounts(const std::vector<MountEntry>& entries,
                                             const std::function<bool(const std::string&)>& is_block_device,
                                             const std::function<bool(const std::string&)>& is_directory) {
    std::vector<MountEntry> selected;
    // A placeholder "/" with empty type and source holds the first slot, so "/" comes first even
    // when no block device is mounted there.
    MountEntry root_entry;
    // assign() rather than operator=: GCC 12 at -O3 reports a false -Wrestrict for the literal assignment.
    root_entry.fs_root.assign(1, '/');
    root_entry.mount_point.assign(1, '/');
    selected.push_back(root_entry);
    for (const MountEntry& entry : entries) {
        if (!is_block_device(entry.source)) {
            continue;
        }
        if (entry.mount_point == "/") {
            // Each block-device mount on "/" replaces the first slot, the last one winning; this
            // comes before the fs_root test, so a root mount is taken even when it is a bind of a
            // subtree.
            selected.front() = entry;
            continue;
        }
        // Bind mounts of a subtree or of a single file (containers do this for /etc/hosts) are not volumes.
        if (entry.fs_root != "/" || !is_directory(entry.mount_point)) {
            continue;
        }
        auto same_point = std::find_if(selected.begin(), selected.end(), [&](const MountEntry& chosen) {
            return chosen.mount_point == entry.mount_point;
        });
        // A later mount at an existing point replaces that entry in place, so the order of first
        // appearance is kept.
        if (same_point != selected.end()) {
            *same_point = entry;
        } else {
            selected.push_back(entry);
        }
    }
    return selected;
}

}  // namespace tapelift::platform
