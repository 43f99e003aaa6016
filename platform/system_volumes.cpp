/*
 * Builds the system volume list from the mounts in /proc/self/mountinfo. Each selected mount's
 * source is resolved to its real device path, and libblkid supplies its label and UUID, from a
 * direct probe or else from the blkid cache. The UUID becomes a 32-bit serial, and sysfs under
 * /sys/class/block decides whether the device is a CD drive, removable or fixed. The helpers in
 * the anonymous namespace serve only list_system_volumes and serial_from_uuid.
 */
#include "platform/system_volumes.h"

#include <blkid/blkid.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <memory>

#include "platform/file_io.h"
#include "platform/mount_table.h"

namespace tapelift::platform {

namespace {

// Hex digits only and not empty; the cast to unsigned char keeps isxdigit defined for bytes above
// 127.
bool is_hex(std::string_view text) {
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return !text.empty();
}

// Callers pass at most 8 hex digits, so the value fits in 32 bits; the std::string copy gives
// strtoul the terminating NUL a string_view lacks.
uint32_t hex_value(std::string_view text) {
    return static_cast<uint32_t>(std::strtoul(std::string(text).c_str(), nullptr, 16));
}

bool is_block_device(const std::string& path) {
    struct stat info {};
    // Mount sources that are not absolute paths are turned down before stat runs, so a relative
    // name is never looked up from the working directory.
    return !path.empty() && path[0] == '/' && ::stat(path.c_str(), &info) == 0 && S_ISBLK(info.st_mode);
}

std::string resolved(const std::string& path) {
    // realpath allocates with malloc, hence free as the deleter; when resolution fails the path is
    // returned as given.
    std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
    return real ? std::string(real.get()) : path;
}

std::string first_line_of(const std::string& path) {
    std::string text;
    if (!read_text_file(path, text)) {
        return {};
    }
    // Empty when the file cannot be read, so comparisons against "1" or "5" then simply fail; text
    // without a newline is returned whole.
    return text.substr(0, text.find('\n'));
}

VolumeKind kind_of(const std::string& device) {
    // For "/dev/sdb1" the name is "sdb1" and sys is "/sys/class/block/sdb1".
    std::string name = device.substr(device.find_last_of('/') + 1);
    std::string sys = "/sys/class/block/" + name;
    if (name.rfind("sr", 0) == 0 || first_line_of(sys + "/device/type") == "5") {
        return VolumeKind::cdrom;
    }
    // A partition carries no removable flag of its own; its disk is the parent directory.
    if (first_line_of(sys + "/removable") == "1" || first_line_of(resolved(sys) + "/../removable") == "1") {
        return VolumeKind::removable;
    }
    return VolumeKind::fixed;
}

struct BlkidLabels {
    std::string label;
    std::string uuid;
};

bool probe_directly(const std::string& device, BlkidLabels& out) {
    blkid_probe probe = blkid_new_probe_from_filename(device.c_str());
    if (probe == nullptr) {
        return false;
    }
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE);
    // Safe probing returns 0 only for one unambiguous result; otherwise found stays false and the
    // caller falls back to the cache.
    bool found = blkid_do_safeprobe(probe) == 0;
    if (found) {
        const char* value = nullptr;
        if (blkid_probe_lookup_value(probe, "LABEL", &value, nullptr) == 0 && value != nullptr) {
            // The looked-up value belongs to the probe, so it is copied into the string before
            // blkid_free_probe.
            out.label = value;
        }
        if (blkid_probe_lookup_value(probe, "UUID", &value, nullptr) == 0 && value != nullptr) {
            out.uuid = value;
        }
    }
    blkid_free_probe(probe);
    return found;
}

// Without read access to the device, the udev-maintained blkid cache still knows labels.
void probe_from_cache(const std::string& device, BlkidLabels& out) {
    blkid_cache cache = nullptr;
    // A null file name selects libblkid's default cache; on failure out is left as it was.
    if (blkid_get_cache(&cache, nullptr) != 0) {
        return;
    }
    // blkid_get_tag_value hands back a malloc'd copy, which the caller frees.
    if (char* label = blkid_get_tag_value(cache, "LABEL", device.c_str())) {
        out.label = label;
        ::free(label);
    }
    if (char* uuid = blkid_get_tag_value(cache, "UUID", device.c_str())) {
        out.uuid = uuid;
        ::free(uuid);
    }
    blkid_put_cache(cache);
}

}  // namespace

uint32_t serial_from_uuid(std::string_view uuid) {
    // FAT/exFAT form: "1234-ABCD" gives 0x1234 << 16 | 0xABCD = 0x1234ABCD.
    if (uuid.size() == 9 && uuid[4] == '-' && is_hex(uuid.substr(0, 4)) && is_hex(uuid.substr(5, 4))) {
        return (hex_value(uuid.substr(0, 4)) << 16) | hex_value(uuid.substr(5, 4));
    }
    if (uuid.size() == 16 && is_hex(uuid)) {
        // NTFS form: of "0123456789ABCDEF" only the last 8 digits, 0x89ABCDEF, are kept.
        return hex_value(uuid.substr(8));
    }
    return 0;
}

std::vector<Volume> list_system_volumes() {
    std::string text;
    read_text_file("/proc/self/mountinfo", text);
    // is_block_device and is_directory are passed in as the tests for a mount's source and its
    // mount point.
    std::vector<MountEntry> mounts =
        select_volume_mounts(parse_mountinfo(text), is_block_device, is_directory);
    std::vector<Volume> volumes;
    for (const MountEntry& mount : mounts) {
        Volume volume;
        volume.root = normalize_root(mount.mount_point);
        volume.fs_type = mount.fs_type;
        // A mount with no source keeps the default empty device and label, serial 0 and fixed
        // kind.
        if (!mount.source.empty()) {
            volume.device = resolved(mount.source);
            BlkidLabels labels;
            // The cache is consulted only when probing the device itself finds nothing or cannot
            // open it.
            if (!probe_directly(volume.device, labels)) {
                probe_from_cache(volume.device, labels);
            }
            volume.label = labels.label;
            volume.serial = serial_from_uuid(labels.uuid);
            volume.kind = kind_of(volume.device);
        }
        // Depends only on whether the root is a directory, not on whether a label was found.
        volume.info_readable = is_directory(volume.root);
        volumes.push_back(std::move(volume));
    }
    return volumes;
}

}  // namespace tapelift::platform
