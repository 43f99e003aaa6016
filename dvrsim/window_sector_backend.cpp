/*
 * Serves sector reads and writes from the window files in a module directory. The first transfer
 * reads the CONFIG record to learn the base LBA. Each LBA is made relative to that base and split
 * by locate_sector into runs that stay inside one window file. Window files are opened on first
 * use and stay open in windows_ until close_drive. close_drive also drops the cached parameters,
 * so the next transfer reads CONFIG again.
 */
#include "dvrsim/window_sector_backend.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "dvrsim/module_volume.h"
#include "platform/byte_order.h"

namespace tapelift::dvrsim {

using tapelift::platform::load_i32_le;

bool read_config_record(const std::filesystem::path& dir, DriveParams& params) {
    const int fd = ::open((dir / "CONFIG").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    uint8_t record[512];
    const ssize_t got = ::pread(fd, record, sizeof record, 0);
    ::close(fd);
    // Only a full 512-byte record whose first field is 16 is accepted, and that field also becomes
    // params.length.
    if (got != static_cast<ssize_t>(sizeof record) || load_i32_le(record, 0) != 16) {
        return false;
    }
    params.length = load_i32_le(record, 0);
    params.baseLba = load_i32_le(record, 4);
    params.param2 = load_i32_le(record, 8);
    params.param3 = load_i32_le(record, 12);
    return true;
}

WindowSectorBackend::~WindowSectorBackend() {
    close_drive();
}

bool WindowSectorBackend::get_drive_params(uint8_t, DriveParams& params) {
    return read_config_record(dir_, params);
}

void WindowSectorBackend::close_drive() {
    for (const auto& [window, fd] : windows_) {
        ::close(fd);
    }
    windows_.clear();
    params_.reset();
}

int WindowSectorBackend::window_fd(uint32_t window) {
    if (const auto it = windows_.find(window); it != windows_.end()) {
        return it->second;
    }
    // A failed open is not cached, so a later transfer tries the file again.
    const int fd = ::open((dir_ / window_file_name(window)).c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        windows_[window] = fd;
    }
    return fd;
}

bool WindowSectorBackend::read(uint8_t, uint32_t lba, uint32_t count, void* buffer) {
    return transfer(lba, count, static_cast<uint8_t*>(buffer), false);
}

bool WindowSectorBackend::write(uint8_t, uint32_t lba, uint32_t count, const void* buffer) {
    return transfer(lba, count, static_cast<uint8_t*>(const_cast<void*>(buffer)), true);
}

bool WindowSectorBackend::transfer(uint32_t lba, uint32_t count, uint8_t* buffer, bool writing) {
    // The parameters are cached from the first transfer until close_drive resets them.
    if (!params_) {
        DriveParams params{};
        if (!read_config_record(dir_, params)) {
            return false;
        }
        params_ = params;
    }
    // The subtraction is done in 32 bits, so an LBA below baseLba wraps to a large value instead
    // of going negative; for example, base 100 and lba 103 give relative sector 3.
    uint64_t rel = static_cast<uint32_t>(lba - static_cast<uint32_t>(params_->baseLba));
    while (count > 0) {
        const auto where = tapelift::mediadrv::locate_sector(rel);
        // Each pass stops at the end of its window, so a transfer that crosses a window boundary
        // takes one pass per window file.
        const auto sectors = static_cast<uint32_t>(std::min<uint64_t>(count, where.sectors_left_in_window()));
        const int fd = window_fd(where.window);
        if (fd < 0) {
            return false;
        }
        const size_t bytes = size_t{sectors} * 512;
        const auto offset = static_cast<off_t>(where.byte_offset());
        const ssize_t done =
            writing ? ::pwrite(fd, buffer, bytes, offset) : ::pread(fd, buffer, bytes, offset);
        // A short read or write fails the whole transfer, while sectors moved by earlier passes
        // stay moved.
        if (done != static_cast<ssize_t>(bytes)) {
            return false;
        }
        buffer += bytes;
        rel += sectors;
        count -= sectors;
    }
    return true;
}

}  // namespace tapelift::dvrsim
