// Exports of the frame, and the library's load and unload.

#include <cstdlib>
#include <cstring>

#include "recfs/frame/log.h"
#include "recfs/frame/read_only.h"
#include "recfs/frame/simulation.h"
#include "recfs/library_context.h"
#include "recfs/recfs.h"

int32_t SimSetDrive(uint8_t drive) {
    return tapelift::recfs::sim_set_drive(drive);
}

int32_t SimSetDrives(uint8_t slot, uint8_t drive) {
    return tapelift::recfs::sim_set_drives(slot, drive);
}

namespace {

// Read at every mount, not at load: the desktop program reads its switches after its libraries are loaded,
// and a setting in the environment needs no new export.
bool environment_read_only() {
    const char* value = std::getenv("TAPELIFT_RECFS_READ_ONLY");
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

}  // namespace

int32_t InitSimulation(int32_t flag) {
    tapelift::recfs::set_read_only(environment_read_only());
    return tapelift::recfs::init_simulation(flag);
}

int32_t RefreshFileSystem(void) {
    return tapelift::recfs::refresh_file_system();
}

int32_t StopSimulation(void) {
    return tapelift::recfs::stop_simulation();
}

namespace {

// The raw media driver is linked, so it is loaded before this library; the slots start without drives. The
// library context is made here at the latest (the attach line goes through its log part).
__attribute__((constructor)) void recfs_attach() {
    tapelift::recfs::LibraryContext::instance();
    tapelift::recfs::debug_line("recfs.dll attach");
}

// The unload normally stops the file system as StopSimulation does, which ejects the driver's current
// drive: right when the desktop program closes. A program that runs one command against a module and ends
// (tapelift-cli, dvrsim) must leave the module mounted on the PC, and cannot skip the unload; it says so
// in TAPELIFT_RECFS_UNLOAD=keep, read here because the unload is the only moment that matters (an
// environment setting like TAPELIFT_RECFS_LOG needs no extra export).
bool unload_keeps_module() {
    const char* value = std::getenv("TAPELIFT_RECFS_UNLOAD");
    return value != nullptr && std::strcmp(value, "keep") == 0;
}

__attribute__((destructor)) void recfs_detach() {
    if (unload_keeps_module()) {
        tapelift::recfs::stop_without_eject();
    } else {
        tapelift::recfs::stop_simulation();
    }
    tapelift::recfs::debug_line("recfs.dll detach");
}

}  // namespace
