#pragma once
// The list of volume roots the media driver enumerates: the volume table named by TAPELIFT_VOLUMES when set,
// the system's mounts otherwise.

#include <string>
#include <vector>

#include "platform/volume.h"

namespace tapelift::platform {

// False with a message when the volume table cannot be read or parsed. The list may be longer than
// kMaxVolumeRoots; the caller decides what that means.
bool list_volumes(std::vector<Volume>& volumes, std::string& error);

}  // namespace tapelift::platform
