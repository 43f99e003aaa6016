// Sector reads and writes through the window files, keeping one window open between calls.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "mediadrv/driver_log.h"
#include "mediadrv/media_driver.h"
#include "mediadrv/window_map.h"
#include "platform/file_io.h"

namespace tapelift::mediadrv {

namespace {
constexpr uint32_t kWriteCountMask = 0xFFFFFF;
}

bool MediaDriver::open_window(const std::string& name, uint32_t window, int flags) {
    SectorLocation first = locate_sector(uint64_t{window} * kWindowSectors);
    window_.start = first.window_start();
    window_.end = first.window_end();
    close_window();
    window_.name.clear();
    window_.fd = platform::open_file(name, flags);
    ++stats_.opens;
    if (!window_.fd) {
        return false;
    }
    window_.name = name;
    window_.position = 0;
    return true;
}

bool MediaDriver::position_window(uint64_t byte_offset) {
    if (window_.position == byte_offset) {
        return true;
    }
    ++stats_.seeks;
    if (::lseek(window_.fd.get(), static_cast<off_t>(byte_offset), SEEK_SET) < 0) {
        return false;
    }
    window_.position = byte_offset;
    return true;
}

int MediaDriver::close_window() {
    return window_.fd.reset();
}

int32_t MediaDriver::close_drive() {
    if (!window_.fd) {
        return 0;
    }
    // The name and range stay: a later read of the same window reopens it by name.
    return close_window() == 0 ? 1 : 0;
}

int32_t MediaDriver::extended_read(uint8_t drive, uint32_t lba, uint32_t count, void* buffer) {
    DriveParams params;
    if (!get_drive_params(drive, &params)) {
        return 0;
    }
    current_drive_ = drive;
    const platform::Volume* volume = volume_of(drive);
    if (volume == nullptr || (buffer == nullptr && count != 0)) {
        return 0;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t sector = relative_sector_of(lba, params.baseLba);
    uint64_t remaining = count;
    // One pass per window the read touches; a read that runs past a window's end continues at the start
    // of the next window file.
    do {
        SectorLocation where = locate_sector(sector);
        std::string name = window_file_name(volume->root, where.window);
        bool reusable = window_.fd && sector >= window_.start && sector < window_.end && window_.name == name;
        if (!reusable && !open_window(name, where.window, O_RDONLY)) {
            log_error(errno, __LINE__, LineEnd::none);
            return 0;
        }
        if (!position_window(where.byte_offset())) {
            log_error(errno, __LINE__, LineEnd::none);
            close_window();
            return 0;
        }
        uint64_t sectors = std::min(remaining, where.sectors_left_in_window());
        size_t bytes = static_cast<size_t>(sectors * kSectorSize);
        ssize_t got = platform::read_full(window_.fd.get(), out, bytes);
        if (got != static_cast<ssize_t>(bytes)) {
            log_error(got < 0 ? errno : 0, __LINE__, LineEnd::newline);
            close_window();
            return 0;
        }
        window_.position += bytes;
        out += bytes;
        sector += sectors;
        remaining -= sectors;
    } while (remaining > 0);
    return 1;
}

int32_t MediaDriver::extended_write(uint8_t drive, uint32_t lba, uint32_t count, const void* buffer) {
    DriveParams params;
    if (!get_drive_params(drive, &params)) {
        return 0;
    }
    current_drive_ = drive;
    count &= kWriteCountMask;
    const platform::Volume* volume = volume_of(drive);
    if (volume == nullptr || (buffer == nullptr && count != 0)) {
        return 0;
    }
    const auto* in = static_cast<const uint8_t*>(buffer);
    uint64_t sector = relative_sector_of(lba, params.baseLba);
    uint64_t remaining = count;
    // A write that crosses a window boundary is split over both window files as a read is; it never
    // runs on past the end of the first one.
    do {
        SectorLocation where = locate_sector(sector);
        std::string name = window_file_name(volume->root, where.window);
        // Writes always reopen the window for writing.
        if (!open_window(name, where.window, O_RDWR)) {
            return 0;
        }
        if (!position_window(where.byte_offset())) {
            log_error(errno, __LINE__, LineEnd::none);
            close_window();
            return 0;
        }
        uint64_t sectors = std::min(remaining, where.sectors_left_in_window());
        size_t bytes = static_cast<size_t>(sectors * kSectorSize);
        // Write-through: the data is on the medium before the call returns.
        if (platform::write_full(window_.fd.get(), in, bytes) != static_cast<ssize_t>(bytes) ||
            !platform::sync_data(window_.fd.get())) {
            log_error(errno, __LINE__, LineEnd::none);
            close_window();
            return 0;
        }
        window_.position += bytes;
        in += bytes;
        sector += sectors;
        remaining -= sectors;
    } while (remaining > 0);
    return 1;
}

}  // namespace tapelift::mediadrv
