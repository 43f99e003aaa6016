// Exports of the frame, and the library's load and unload.

#include "recfs/frame/log.h"
#include "recfs/frame/simulation.h"
#include "recfs/recfs.h"

int32_t SimSetDrive(uint8_t drive) {
    return recfs::sim_set_drive(drive);
}

int32_t SimSetDrives(uint8_t slot, uint8_t drive) {
    return recfs::sim_set_drives(slot, drive);
}

int32_t InitSimulation(int32_t flag) {
    return recfs::init_simulation(flag);
}

int32_t RefreshFileSystem(void) {
    return recfs::refresh_file_system();
}

int32_t StopSimulation(void) {
    return recfs::stop_simulation();
}

namespace {

// The raw media driver is linked, so it is loaded before this library; the slots start without drives.
__attribute__((constructor)) void recfs_attach() {
    recfs::debug_line("recfs.dll attach");
}

__attribute__((destructor)) void recfs_detach() {
    recfs::stop_simulation();
    recfs::debug_line("recfs.dll detach");
}

}  // namespace
