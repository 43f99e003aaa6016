/*
 * Turns a sector count from the base LBA into its window number, and a window number into a file
 * name joined straight onto the volume root, so window 7 becomes root + "STREAM.007".
 */
#include "mediadrv/window_map.h"

#include <cstdio>

namespace tapelift::mediadrv {

SectorLocation locate_sector(uint64_t relative_sector) {
    SectorLocation location;
    location.window = static_cast<uint32_t>(relative_sector / kWindowSectors);
    location.relative_sector = relative_sector;
    return location;
}

std::string window_file_name(const std::string& root, uint32_t window) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "STREAM.%03u", window);
    return root + suffix;
}

}  // namespace tapelift::mediadrv
