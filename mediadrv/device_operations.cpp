// Ejecting the current drive's medium and erasing its label.
#include "mediadrv/driver_log.h"
#include "mediadrv/media_driver.h"
#include "platform/volume_operations.h"

namespace tapelift::mediadrv {

// Closes the open window before any check, so it is closed even when there is no current drive and
// the call returns -1; a missing volume or a failed eject also gives -1, never 0.
int32_t MediaDriver::eject_drive() {
    close_window();
    if (current_drive_ < 0) {
        return -1;
    }
    const platform::Volume* volume = volume_of(current_drive_);
    if (volume == nullptr || !platform::eject_volume(*volume, eject_policy_)) {
        return -1;
    }
    return 1;
}

// Only a missing current drive gives -1; a missing volume or a refused erase gives 0, and a
// refusal logs the platform's error text.
int32_t MediaDriver::erase_label() {
    close_window();
    if (current_drive_ < 0) {
        return -1;
    }
    const platform::Volume* volume = volume_of(current_drive_);
    if (volume == nullptr) {
        return 0;
    }
    std::string error;
    if (!platform::erase_volume_label(*volume, error)) {
        log_message("label not erased: " + error);
        return 0;
    }
    return 1;
}

}  // namespace tapelift::mediadrv
