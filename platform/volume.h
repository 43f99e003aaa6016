#pragma once
// A volume as the media driver sees it: a root directory plus label, 32-bit serial number and kind.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tapelift::platform {

enum class VolumeKind { fixed, removable, cdrom };

// The Windows drive-string buffer (210 characters, 4 per root) becomes a limit on the number of roots.
inline constexpr size_t kMaxVolumeRoots = 52;

struct Volume {
    std::string root;  // directory with exactly one trailing '/': the "%s" of the driver's file names
    std::string label;
    uint32_t serial = 0;
    VolumeKind kind = VolumeKind::fixed;
    bool info_readable = true;  // label and serial could be read (the root is reachable)

    std::string device;      // system volumes: the block device mounted at the root
    std::string fs_type;     // system volumes: the mounted file-system type
    std::string table_path;  // volumes from a volume table: that table file
};

// The directory with all trailing '/' replaced by exactly one ("/" stays "/").
std::string normalize_root(std::string_view directory);

}  // namespace tapelift::platform
