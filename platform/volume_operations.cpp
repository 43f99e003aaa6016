/*
 * Carries out eject and label erase. Table volumes are handed to the volume-table helpers. Real
 * volumes go through external tools started by run_program, udisksctl first and the classic tools
 * as fall-back. The mount state is re-read from /proc/self/mountinfo before each unmount attempt.
 */
#include "platform/volume_operations.h"

#include <sys/stat.h>

#include <thread>

#include "platform/file_io.h"
#include "platform/mount_table.h"
#include "platform/process.h"
#include "platform/volume_table.h"

namespace tapelift::platform {

namespace {

bool is_block_device(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISBLK(info.st_mode);
}

bool is_mounted(const std::string& device) {
    std::string text;
    if (!read_text_file("/proc/self/mountinfo", text)) {
        return false;
    }
    for (const MountEntry& entry : parse_mountinfo(text)) {
        // An exact string match on the mount source, so the device must be given in the same form
        // the mount table shows.
        if (entry.source == device) {
            return true;
        }
    }
    return false;
}

bool unmount_once(const std::string& device) {
    int result = run_program({"udisksctl", "unmount", "-b", device});
    // umount is tried only when udisksctl could not be started; a udisksctl that ran and failed is
    // not retried with umount.
    if (result < 0) {
        result = run_program({"umount", device});
    }
    return result == 0;
}

bool eject_device(const std::string& device) {
    if (run_program({"udisksctl", "power-off", "-b", device}) == 0) {
        return true;
    }
    // Any non-zero power-off result, including a udisksctl that could not start, falls through to
    // eject.
    return run_program({"eject", device}) == 0;
}

}  // namespace

bool eject_volume(const Volume& volume, const EjectPolicy& policy) {
    if (!volume.table_path.empty()) {
        return mark_table_volume_ejected(volume);
    }
    // The system's own root is never a module to take away, whatever list it came from.
    if (volume.root == "/" || volume.device.empty() || !is_block_device(volume.device)) {
        return false;
    }
    // A busy volume refuses to unmount; the eject is still attempted when it never frees up.
    for (int attempt = 1; attempt <= policy.unmount_attempts && is_mounted(volume.device); ++attempt) {
        if (unmount_once(volume.device)) {
            break;
        }
        if (attempt < policy.unmount_attempts) {
            std::this_thread::sleep_for(policy.retry_wait);
        }
    }
    return eject_device(volume.device);
}

bool erase_volume_label(const Volume& volume, std::string& error) {
    if (!volume.table_path.empty()) {
        return erase_table_label(volume.table_path, volume.root, error);
    }
    if (volume.device.empty() || !is_block_device(volume.device)) {
        error = "no block device for volume " + volume.root;
        return false;
    }
    int result;
    // Each tool is given an empty string as the new label; the "ext" prefix test covers every
    // fs_type that begins with ext.
    if (volume.fs_type == "vfat" || volume.fs_type == "msdos") {
        result = run_program({"fatlabel", volume.device, ""});
    } else if (volume.fs_type == "exfat") {
        result = run_program({"exfatlabel", volume.device, ""});
    } else if (volume.fs_type.rfind("ext", 0) == 0) {
        result = run_program({"e2label", volume.device, ""});
    } else {
        error = "no label tool for file system " + volume.fs_type;
        return false;
    }
    if (result != 0) {
        error = result < 0 ? "label tool not available" : "label tool failed";
        return false;
    }
    return true;
}

}  // namespace tapelift::platform
