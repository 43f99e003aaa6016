/*
 * Scripted library entry points: calls() returns function pointers whose drive walk replays
 * Script::drives in order, whose bind and mount calls are counted in the shared Script, and whose
 * refresh and stop calls succeed. One static Script and one walk cursor hold all the state;
 * reset() clears both.
 */
#include "fake_library.h"

namespace fake_library {
namespace {

size_t next_drive = 0;

int32_t find_first(const char* label, int32_t* drive) {
    script().last_marker = label != nullptr ? label : "";
    // Each new walk starts again at the first listed drive.
    next_drive = 0;
    if (script().drives.empty()) {
        return 0;
    }
    *drive = script().drives[next_drive++];
    return 1;
}

int32_t find_next(int32_t* drive) {
    if (next_drive >= script().drives.size()) {
        return 0;
    }
    *drive = script().drives[next_drive++];
    return 1;
}

int32_t sim_set_drive(uint8_t drive) {
    script().set_drive_calls.push_back(drive);
    script().bound = drive;
    return 0;
}

int32_t init_simulation(int32_t) {
    ++script().init_calls;
    return script().init_status;
}

int32_t refresh_file_system() {
    return 0;
}
int32_t stop_simulation() {
    return 0;
}

}  // namespace

Script& script() {
    static Script instance;
    return instance;
}

void reset() {
    script() = Script{};
    next_drive = 0;
}

tapelift::engine::LibraryCalls calls() {
    tapelift::engine::LibraryCalls calls;
    calls.FindFirstDrive = find_first;
    calls.FindNextDrive = find_next;
    calls.SimSetDrive = sim_set_drive;
    calls.InitSimulation = init_simulation;
    calls.RefreshFileSystem = refresh_file_system;
    calls.StopSimulation = stop_simulation;
    return calls;
}

}  // namespace fake_library
