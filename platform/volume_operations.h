#pragma once
// Ejecting a volume and erasing its label. A volume from the volume table is only marked (".ejected" in its
// root; an empty label in the table); a real volume is unmounted and ejected or powered off with the
// system's tools, and its label removed with the file system's label tool.

#include <chrono>
#include <string>

#include "platform/volume.h"

namespace tapelift::platform {

struct EjectPolicy {
    // A busy volume is retried this many times, this long apart (about 200 seconds in all).
    int unmount_attempts = 20;
    std::chrono::milliseconds retry_wait{10000};
};

// True when the medium was ejected (or, for a table volume, marked ejected).
bool eject_volume(const Volume& volume, const EjectPolicy& policy = {});

// True when the label was removed.
bool erase_volume_label(const Volume& volume, std::string& error);

}  // namespace tapelift::platform
