#pragma once
// The recorder's state as JSON: what `dvrsim serve` shows in the mount's status file, for tests and users.

#include <string>

#include "dvrsim/recorder/simulated_recorder.h"

namespace tapelift::dvrsim {

// Name of the read-only status file in the root of a served module.
inline constexpr const char* kStatusFileName = ".recorder-status.json";

// One JSON object ending in a newline; "version" lets scripts rely on the layout.
std::string recorder_status_json(const SimulatedRecorder& recorder);

}  // namespace tapelift::dvrsim
