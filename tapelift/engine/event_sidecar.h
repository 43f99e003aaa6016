#pragma once
// NAME.json beside a downloaded event's outputs: what the event was on the module, which module and
// program made the download, and each output with its size and SHA-256, so that the files can be told
// apart and checked long after the module was reused.

#include <cstdint>
#include <string>

#include "tapelift/engine/event_download.h"
#include "tapelift/engine/recorder_api.h"

namespace tapelift::engine {

inline constexpr int kSidecarVersion = 1;

// The module at `drive_id` (its volume's label and serial, left empty when the volume list does not have
// it) and this program's version.
DownloadOrigin download_origin(int32_t drive_id, std::string program_version);

// `event.outputs` must be filled in; `sectors` is the event's physical length on the module.
std::string event_sidecar_json(const StreamFileRecord& record, uint32_t sectors, const EventResult& event,
                               const DownloadOrigin& origin);

}  // namespace tapelift::engine
