// The mailbox file API and the device description VERSION.
#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "mediadrv/driver_log.h"
#include "mediadrv/media_driver.h"
#include "platform/checksum.h"
#include "platform/direct_file.h"
#include "platform/file_io.h"

namespace tapelift::mediadrv {

namespace {

constexpr size_t kVersionReadSize = 512;
// Zeroed before anything else, so a failed or unchecked call never leaves stale description bytes.
constexpr size_t kClearedDescriptionBytes = 7;

// Byte 0 is the length L; byte L is 0xFF minus the 8-bit sum of bytes 0 .. L-2 (byte L-1 is not summed).
// A length byte of 0x80 or more is negative as a signed byte and never valid.
bool description_is_valid(const uint8_t* record) {
    int length = static_cast<int8_t>(record[0]);
    if (length < 1) {
        return false;
    }
    const uint8_t sum = platform::sum8(record, static_cast<size_t>(length - 1));
    return static_cast<uint8_t>(0xFF - sum) == record[length];
}

}  // namespace

int32_t MediaDriver::write_ctrl(uint8_t drive, int32_t count, const void* buffer) {
    current_drive_ = drive;
    const platform::Volume* volume = volume_of(drive);
    std::string name = volume != nullptr ? volume->root + "API" : std::string("API");
    platform::DirectFile file;
    if (volume == nullptr || !file.open(name, O_RDWR)) {
        log_file_error(name, volume != nullptr ? errno : ENXIO, __LINE__, LineEnd::none);
        return 0;
    }
    if (count < 0 || (buffer == nullptr && count != 0)) {
        return 0;
    }
    size_t bytes = static_cast<size_t>(count);
    return file.write_at(buffer, bytes, 0) == static_cast<ssize_t>(bytes) ? 1 : 0;
}

int32_t MediaDriver::read_ctrl(uint8_t drive, int32_t count, void* buffer) {
    current_drive_ = drive;
    const platform::Volume* volume = volume_of(drive);
    std::string name = volume != nullptr ? volume->root + "API" : std::string("API");
    platform::DirectFile file;
    if (volume == nullptr || !file.open(name, O_RDONLY)) {
        log_file_error(name, volume != nullptr ? errno : ENXIO, __LINE__, LineEnd::none);
        return 0;
    }
    if (count < 0 || (buffer == nullptr && count != 0)) {
        return 0;
    }
    // The recorder may not have written a whole reply; what arrived is what the caller gets.
    if (file.read_at(buffer, static_cast<size_t>(count), 0) < 0) {
        log_error(errno, __LINE__, LineEnd::none);
        return 0;
    }
    return 1;
}

int32_t MediaDriver::get_device_desc(uint8_t drive, uint8_t* record) {
    if (record == nullptr) {
        return 0;
    }
    std::memset(record, 0, kClearedDescriptionBytes);
    current_drive_ = drive;
    const platform::Volume* volume = volume_of(drive);
    if (volume == nullptr) {
        return 0;
    }
    platform::UniqueFd fd = platform::open_file(volume->root + "VERSION", O_RDONLY);
    if (!fd) {
        return 0;
    }
    uint8_t data[kVersionReadSize];
    ssize_t got = platform::read_full(fd.get(), data, sizeof data);
    if (got != static_cast<ssize_t>(sizeof data)) {
        log_error(got < 0 ? errno : 0, __LINE__, LineEnd::none);
        return 0;
    }
    // A record that fails its check is no error: the caller just gets nothing but the zeroed bytes.
    if (description_is_valid(data)) {
        std::memcpy(record, data, static_cast<size_t>(data[0]) + 1);
    }
    return 1;
}

}  // namespace tapelift::mediadrv
