#pragma once
// Whether the target directory can take a download: its free space, and whether its file system holds
// files of 4 GiB and more (FAT does not).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tapelift::engine {

inline constexpr uint64_t kFatFileLimit = (uint64_t{1} << 32) - 1;  // largest file FAT can hold

struct TargetSpace {
    uint64_t free_bytes = 0;   // what an unprivileged writer may still use
    bool small_files = false;  // no file of 4 GiB or more
    std::string file_system;   // "vfat" when small_files, else empty
};

// Empty when the directory cannot be examined.
std::optional<TargetSpace> query_target_space(const std::string& directory);

// The warning to show before downloading events of the given sizes there, empty when nothing stands in
// the way. Sizes are the events' lengths on the module, which the outputs come close to.
std::string target_space_warning(const TargetSpace& space, const std::vector<uint64_t>& event_bytes);

// "1.5 MB", "3.2 GB": a byte count for the user.
std::string format_bytes(uint64_t bytes);

}  // namespace tapelift::engine
