#pragma once
// Read-only mode (held by the library context): every sector write is refused at the sector path, before
// the fault hook and the backend (last error 1, nothing counted), so no layer above can reach the module;
// reads go on as usual and the layers keep their changes in memory only. Set before a mount; the
// InitSimulation export takes it from the environment at every call.

namespace tapelift::recfs {

void set_read_only(bool on);
bool read_only();

}  // namespace tapelift::recfs
