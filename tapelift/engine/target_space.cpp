/*
 * Reads the target directory's free space and file-system type from the kernel and turns them,
 * with the sizes of the selected events, into one warning text. query_target_space does the system
 * calls; target_space_warning and format_bytes only work on the values it returns.
 */
#include "tapelift/engine/target_space.h"

#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace tapelift::engine {

std::optional<TargetSpace> query_target_space(const std::string& directory) {
    struct statvfs volume {};
    if (::statvfs(directory.c_str(), &volume) != 0) {
        return std::nullopt;
    }
    TargetSpace space;
    // f_bavail counts the blocks left to unprivileged users, and f_frsize is the unit they are
    // counted in.
    space.free_bytes = uint64_t{volume.f_bavail} * volume.f_frsize;
    struct statfs type {};
    // A statfs failure is not fatal: the space is still returned and judged as a file system
    // without the FAT limit.
    if (::statfs(directory.c_str(), &type) == 0 && type.f_type == MSDOS_SUPER_MAGIC) {
        space.small_files = true;
        space.file_system = "vfat";
    }
    return space;
}

std::string format_bytes(uint64_t bytes) {
    static constexpr const char* kUnits[] = {"bytes", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    size_t unit = 0;
    // Divides by 1024 until the value is under 1024 or the unit is TB. For example, 1536 gives
    // "1.5 KB", while 1023 takes the exact "1023 bytes" branch.
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    }
    return text;
}

std::string target_space_warning(const TargetSpace& space, const std::vector<uint64_t>& event_bytes) {
    std::string warning;
    const uint64_t needed = std::accumulate(event_bytes.begin(), event_bytes.end(), uint64_t{0});
    if (needed > space.free_bytes) {
        warning += "The target directory has " + format_bytes(space.free_bytes) +
                   " free, but the selected events need about " + format_bytes(needed) + ".\n\n";
    }
    const bool large = std::any_of(event_bytes.begin(), event_bytes.end(),
                                   [](uint64_t bytes) { return bytes >= kFatFileLimit; });
    if (space.small_files && large) {
        warning += "The target file system (" + space.file_system +
                   ") cannot hold files of 4 GB or more, and a selected event may reach that size.\n\n";
    }
    if (!warning.empty()) {
        warning += "Download anyway?";
    }
    return warning;
}

}  // namespace tapelift::engine
