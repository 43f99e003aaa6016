#include "mediadrv/media_driver.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mediadrv/driver_log.h"
#include "platform/byte_order.h"
#include "platform/file_io.h"
#include "platform/volume_list.h"

namespace tapelift::mediadrv {

namespace {

// Field offsets of the DriveParams record at the start of CONFIG.
constexpr size_t kLengthOffset = 0;
constexpr size_t kBaseLbaOffset = 4;
constexpr size_t kParam2Offset = 8;
constexpr size_t kParam3Offset = 12;
constexpr size_t kConfigReadSize = 512;
// The shortest record that still holds the base LBA.
constexpr int32_t kMinimumRecordLength = 8;

DriveParams decode_params(const std::array<uint8_t, kDriveParamsSize>& record) {
    DriveParams params;
    params.length = platform::load_i32_le(record.data(), kLengthOffset);
    params.baseLba = platform::load_i32_le(record.data(), kBaseLbaOffset);
    params.param2 = platform::load_i32_le(record.data(), kParam2Offset);
    params.param3 = platform::load_i32_le(record.data(), kParam3Offset);
    return params;
}

}  // namespace

MediaDriver::MediaDriver() {
    reset();
}

MediaDriver& MediaDriver::instance() {
    // Never destroyed: recfs's unload still closes the window through it.
    static MediaDriver* driver = new MediaDriver;
    return *driver;
}

void MediaDriver::reset() {
    window_ = Window{};
    drives_.clear();
    drives_loaded_ = false;
    cursor_ = 0;
    wanted_label_.clear();
    // An empty cache must read as empty: a zeroed slot would pass for a record with base LBA 0.
    for (ParamRecord& slot : param_cache_) {
        slot.fill(0xFF);
    }
    current_drive_ = -1;
    stats_ = WindowStats{};
    eject_policy_ = platform::EjectPolicy{};
}

bool MediaDriver::refresh_drive_list() {
    std::vector<platform::Volume> volumes;
    std::string error;
    if (!platform::list_volumes(volumes, error)) {
        log_message(error);
        return false;
    }
    if (volumes.size() > platform::kMaxVolumeRoots) {
        log_message("more than " + std::to_string(platform::kMaxVolumeRoots) + " volume roots");
        return false;
    }
    drives_ = std::move(volumes);
    drives_loaded_ = true;
    return true;
}

const platform::Volume* MediaDriver::volume_of(int drive) {
    if (!drives_loaded_) {
        refresh_drive_list();
    }
    if (drive < 0 || static_cast<size_t>(drive) >= drives_.size()) {
        return nullptr;
    }
    return &drives_[static_cast<size_t>(drive)];
}

bool MediaDriver::cache_slot_filled(uint8_t drive) const {
    return drive < kParamCacheSlots &&
           platform::load_i32_le(param_cache_[drive].data(), kBaseLbaOffset) != -1;
}

bool MediaDriver::read_config(uint8_t drive, ParamRecord& record) {
    const platform::Volume* volume = volume_of(drive);
    if (volume == nullptr) {
        log_file_error("CONFIG", ENXIO, __LINE__, LineEnd::newline);
        return false;
    }
    std::string name = volume->root + "CONFIG";
    platform::UniqueFd fd = platform::open_file(name, O_RDONLY);
    if (!fd) {
        log_file_error(name, errno, __LINE__, LineEnd::newline);
        return false;
    }
    uint8_t data[kConfigReadSize];
    ssize_t got = platform::read_full(fd.get(), data, sizeof data);
    if (got != static_cast<ssize_t>(sizeof data)) {
        log_error(got < 0 ? errno : 0, __LINE__, LineEnd::newline);
        return false;
    }
    int32_t length = platform::load_i32_le(data, kLengthOffset);
    if (length < kMinimumRecordLength) {
        log_error(EINVAL, __LINE__, LineEnd::newline);
        return false;
    }
    // The record holds 16 bytes whatever the length field claims; bytes a short record lacks stay 0xFF,
    // so a fresh and a cached answer are the same.
    size_t copied = std::min(static_cast<size_t>(length), kDriveParamsSize);
    record.fill(0xFF);
    std::memcpy(record.data(), data, copied);
    return true;
}

int32_t MediaDriver::get_drive_params(uint8_t drive, DriveParams* params) {
    if (params == nullptr) {
        return 0;
    }
    if (cache_slot_filled(drive)) {
        *params = decode_params(param_cache_[drive]);
        return 1;
    }
    current_drive_ = drive;
    ParamRecord record;
    if (!read_config(drive, record)) {
        return 0;
    }
    // Drives past the cache's 26 slots are read afresh each time.
    if (drive < kParamCacheSlots) {
        param_cache_[drive] = record;
    }
    *params = decode_params(record);
    return 1;
}

}  // namespace tapelift::mediadrv
