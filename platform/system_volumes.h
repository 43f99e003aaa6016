#pragma once
// The system's volumes: "/" first, then the block-device mounts, with label, serial and kind from libblkid
// and sysfs.

#include <string>
#include <string_view>
#include <vector>

#include "platform/volume.h"

namespace tapelift::platform {

std::vector<Volume> list_system_volumes();

// A volume serial from the UUID blkid reports: FAT/exFAT "XXXX-XXXX" as one 32-bit number, NTFS's
// 16 hex digits by their low 32 bits (as Windows shows them); 0 for anything else.
uint32_t serial_from_uuid(std::string_view uuid);

}  // namespace tapelift::platform
