#pragma once
// The kernel's mount table (/proc/self/mountinfo) and the choice of which mounts are volumes.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tapelift::platform {

struct MountEntry {
    std::string fs_root;  // the part of the file system mounted here ("/" unless a bind mount of a subtree)
    std::string mount_point;  // octal escapes (\040 for a blank) decoded
    std::string fs_type;
    std::string source;  // the device or pseudo name
};

// Parses mountinfo text; malformed lines are skipped.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// The volume mounts in drive order: "/" first (always, even when its source is no block device, then with
// an empty source), then every mount of a whole file system from a block device, in table order, each
// mount point once (a later mount over the same point supplies the device, the first keeps the position).
// Pseudo file systems have no block-device source and so never appear.
std::vector<MountEntry> select_volume_mounts(const std::vector<MountEntry>& entries,
                                             const std::function<bool(const std::string&)>& is_block_device,
                                             const std::function<bool(const std::string&)>& is_directory);

}  // namespace tapelift::platform
