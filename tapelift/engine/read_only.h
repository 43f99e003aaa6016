#pragma once
// Read-only mode of a program (tapelift-cli --read-only, the desktop program's -n): the module is looked
// at, never changed. The file system enforces it at its sector path for every mount from now on; it reads
// the setting from the environment at each mount (an environment setting needs no new export, and the
// desktop program reads its switches after its libraries are loaded). The recorder's commands that would
// change the module or the recorder are refused here in the engine; queries still go through the mailbox.

#include <string_view>

namespace tapelift::engine {

inline constexpr std::string_view kReadOnlyMessage = "The module is open read-only; nothing was changed.";
inline constexpr const char* kReadOnlyVariable = "TAPELIFT_RECFS_READ_ONLY";

// Turns read-only mode on for this process (and the programs it starts). Takes effect at the next mount.
void enter_read_only_mode();
// Whether the process runs read-only, by the switch or by the environment it was started with.
bool read_only_mode();

}  // namespace tapelift::engine
