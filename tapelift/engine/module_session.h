#pragma once
// The one module a program works on: the candidate drives the media driver finds for the marker, the drive
// bound to the file system's slot and mounted there, and the lock that keeps a second program off that
// module while this one has it mounted (each program keeps its own copy of the module's tables, so two
// writers would undo each other's work). Used by tapelift-cli and the desktop program alike.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tapelift/engine/library_calls.h"

namespace tapelift::engine {

struct DriveCandidate {
    int32_t drive_id = 0;  // as FindFirstDrive/FindNextDrive return it
    std::string root;      // the volume's root directory, empty when the volume list does not name it
    std::string label;
};

// Who holds a module's lock.
struct ModuleHolder {
    pid_t pid = 0;
    std::string program;
};

enum class MountOutcome {
    mounted,
    no_drive,      // drive id 0 (or none): the file system cannot bind it
    locked,        // another program has the module mounted; see holder
    mount_failed,  // InitSimulation reported an error; see status
};

struct MountResult {
    MountOutcome outcome = MountOutcome::no_drive;
    int32_t status = 0;  // InitSimulation's result when it failed
    ModuleHolder holder;

    explicit operator bool() const { return outcome == MountOutcome::mounted; }
    // One plain sentence for the user, empty when mounted. Names the holder of a locked module.
    std::string sentence(int32_t drive_id) const;
};

class ModuleSession {
  public:
    // `program` names this program in the lock, for the sentence another program shows.
    ModuleSession(const LibraryCalls& calls, std::string program);
    // Releases the lock. Leaves the binding and the module as they are: no unmount, no eject.
    ~ModuleSession();
    ModuleSession(const ModuleSession&) = delete;
    ModuleSession& operator=(const ModuleSession&) = delete;

    const LibraryCalls& calls() const { return calls_; }

    void set_marker(std::string marker) { marker_ = std::move(marker); }
    const std::string& marker() const { return marker_; }

    // The candidates in the driver's order, walked afresh with FindFirstDrive/FindNextDrive.
    std::vector<DriveCandidate> find_candidates() const;

    // Takes the module's lock, then SimSetDrive(drive) and InitSimulation(1). A module already bound here
    // is mounted again. The lock of a module bound before is released when another one is bound.
    MountResult bind_and_mount(int32_t drive_id);
    // InitSimulation(1) on the bound drive (after a format, a firmware backup and so on).
    MountResult remount();

    bool is_mounted() const { return bound_drive_ != 0; }
    int32_t bound_drive() const { return bound_drive_; }

    // Reload: RefreshFileSystem once per candidate drive.
    void reload();
    // Stops the file system on the bound drive, which has the media driver eject it, and releases the lock.
    void eject();
    // Eject of every candidate in turn (SimSetDrive + StopSimulation each).
    void eject_all();
    // Drops the lock and forgets the binding without touching the module (the library's own unload would
    // still stop it; programs that must leave the module mounted call this first).
    void release();

    // The holder of the module at `root`, if a program holds its lock.
    static std::optional<ModuleHolder> holder_of(const std::string& root);

  private:
    class ModuleLock;

    const LibraryCalls& calls_;
    std::string program_;
    std::string marker_ = "QUORAX";
    int32_t bound_drive_ = 0;
    std::unique_ptr<ModuleLock> lock_;
};

}  // namespace tapelift::engine
