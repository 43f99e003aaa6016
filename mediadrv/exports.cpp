// The exported C functions of libmediadrv.so: thin adapters over the library's one MediaDriver.
#include "mediadrv/media_driver.h"
#include "mediadrv/mediadrv.h"
#include "platform/debug_output.h"

using tapelift::mediadrv::MediaDriver;

namespace {

// Writes one debug line when the shared object loads; the text names mediadrv.dll on every
// platform.
__attribute__((constructor)) void announce_load() {
    tapelift::platform::debug_output("mediadrv.dll attach");
}

// The open window is left as it is: recfs closes it when it stops.
__attribute__((destructor)) void announce_unload() {
    tapelift::platform::debug_output("mediadrv.dll detach");
}

}  // namespace

// Every export forwards to the one instance(), so the search cursor, parameter cache and current
// drive carry over between calls. FindFirstDrive restarts the search and skips CD-ROM drives.
TAPELIFT_API int32_t FindFirstDrive(const char* label, int32_t* drive) {
    return MediaDriver::instance().find_first_drive(label, drive);
}

// Continues from the cursor FindFirstDrive left, without skipping CD-ROM drives.
TAPELIFT_API int32_t FindNextDrive(int32_t* drive) {
    return MediaDriver::instance().find_next_drive(drive);
}

// Answers from the cache once a drive below 26 has been read, and then leaves the current drive
// unchanged.
TAPELIFT_API int32_t GetDriveParams(uint8_t drive, DriveParams* params) {
    return MediaDriver::instance().get_drive_params(drive, params);
}

TAPELIFT_API int32_t ExtendedRead(uint8_t drive, uint32_t lba, uint32_t count, void* buffer) {
    return MediaDriver::instance().extended_read(drive, lba, count, buffer);
}

TAPELIFT_API int32_t ExtendedWrite(uint8_t drive, uint32_t lba, uint32_t count, const void* buffer) {
    return MediaDriver::instance().extended_write(drive, lba, count, buffer);
}

TAPELIFT_API int32_t CloseDrive(void) {
    return MediaDriver::instance().close_drive();
}

TAPELIFT_API int32_t WriteCtrl(uint8_t drive, int32_t count, const void* buffer) {
    return MediaDriver::instance().write_ctrl(drive, count, buffer);
}

TAPELIFT_API int32_t ReadCtrl(uint8_t drive, int32_t count, void* buffer) {
    return MediaDriver::instance().read_ctrl(drive, count, buffer);
}

// The first 7 bytes are zeroed even on failure, and a record that fails its check still returns 1.
TAPELIFT_API int32_t GetDeviceDesc(uint8_t drive, uint8_t* record) {
    return MediaDriver::instance().get_device_desc(drive, record);
}

// Acts on the current drive, set by the control-file calls and by an uncached GetDriveParams;
// without one it returns -1.
TAPELIFT_API int32_t EjectDrive(void) {
    return MediaDriver::instance().eject_drive();
}

TAPELIFT_API int32_t EraseLabel(void) {
    return MediaDriver::instance().erase_label();
}
