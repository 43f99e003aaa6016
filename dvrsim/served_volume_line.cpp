/*
 * Finds and removes the volume-table lines of one served root. table_identity reads the table
 * through the platform reader and returns the label and serial of the first line whose root
 * matches. remove_volume_lines works on the raw text instead, so comments and every other line
 * keep their exact bytes. Both compare roots only after passing them through normalize_root.
 */
#include "dvrsim/served_volume_line.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/volume.h"
#include "platform/volume_table.h"

namespace tapelift::dvrsim {

namespace platform = tapelift::platform;

std::optional<TableIdentity> table_identity(const std::filesystem::path& table,
                                            const std::filesystem::path& root) {
    std::vector<platform::Volume> volumes;
    std::string error;
    if (!platform::read_volume_table(table.string(), volumes, error)) {
        return std::nullopt;
    }
    // Normalizing the wanted root as well lets a root given with or without its trailing slash
    // match the same line.
    const std::string wanted = platform::normalize_root(root.string());
    for (const platform::Volume& volume : volumes) {
        if (volume.root == wanted) {
            return TableIdentity{volume.label, volume.serial};
        }
    }
    return std::nullopt;
}

bool remove_volume_lines(const std::filesystem::path& table, const std::filesystem::path& root,
                         std::string& error) {
    const int fd = ::open(table.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open the volume table " + table.string() + ": " + std::strerror(errno);
        return false;
    }
    // Read, filter and rewrite in place under a lock, so another serve stopping at the same moment cannot
    // bring back a line this one removed.
    ::flock(fd, LOCK_EX);
    // The whole table is read while the lock is held, so the filtered text is never based on a
    // partial read.
    std::string text;
    char chunk[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<size_t>(got));
    }
    const std::string wanted = platform::normalize_root(root.string());
    std::string kept;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without its newline ends at the text's end and is kept or dropped like any
        // other.
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string_view line(text.data() + start, end - start);
        // The root field is everything before the first tab or line end; for example,
        // "/mnt/m/\tLBL\t00001A2B\tremovable\n" gives "/mnt/m/".
        const std::string_view first_field = line.substr(0, line.find_first_of("\t\r\n"));
        const bool comment = !line.empty() && line[0] == '#';
        // Comment and blank lines are always kept, even when their text would normalize to the
        // wanted root.
        if (comment || first_field.empty() || platform::normalize_root(first_field) != wanted) {
            kept.append(line);
        }
        start = end;
    }
    // A read that failed leaves got at -1, so nothing is rewritten and errno explains the failure.
    bool ok = got == 0;
    // When no line was dropped, the file is left untouched.
    if (ok && kept.size() != text.size()) {
        ok = ::ftruncate(fd, 0) == 0 &&
             ::pwrite(fd, kept.data(), kept.size(), 0) == static_cast<ssize_t>(kept.size());
    }
    if (!ok) {
        error = "cannot rewrite the volume table " + table.string() + ": " + std::strerror(errno);
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return ok;
}

}  // namespace tapelift::dvrsim
