/*
 * Chooses the volume source: a non-empty TAPELIFT_VOLUMES names a table that replaces the system's
 * mounts entirely, and only reading that table can fail.
 */
#include "platform/volume_list.h"

#include <cstdlib>

#include "platform/system_volumes.h"
#include "platform/volume_table.h"

namespace tapelift::platform {

bool list_volumes(std::vector<Volume>& volumes, std::string& error) {
    const char* table = std::getenv("TAPELIFT_VOLUMES");
    if (table != nullptr && *table != '\0') {
        return read_volume_table(table, volumes, error);
    }
    volumes = list_system_volumes();
    return true;
}

}  // namespace tapelift::platform
