#pragma once
// The one module a program works on: the candidate drives the media driver finds for the marker, the drive
// bound to the file system's slot and mounted there, and the lock that keeps a second program off that
// module while this one has it bound (each program keeps its own copy of the module's tables, so two
// writers would undo each other's work). Used by tapelift-cli and the desktop program alike.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tapelift/engine/library_calls.h"
#include "tapelift/engine/outcome.h"

namespace tapelift::engine {

struct DriveCandidate {
    int32_t drive_id = 0;  // as FindFirstDrive/FindNextDrive return it
    std::string root;      // the volume's root directory, empty when the volume list does not name it
    std::string label;
};

// Who holds a module's lock.
struct ModuleHolder {
    pid_t pid = 0;  // 0 when the holder has not named itself (yet)
    std::string program;
};

enum class MountOutcome {
    mounted,
    bound,         // bind(): locked and bound to the slot, not mounted
    no_drive,      // drive id 0 (or none): the file system cannot bind it
    locked,        // another program has the module; see holder
    lock_failed,   // the lock file cannot be made, so the module is left alone
    mount_failed,  // InitSimulation reported an error; see status (the module stays bound and locked)
};

struct MountResult {
    MountOutcome outcome = MountOutcome::no_drive;
    int32_t status = 0;  // InitSimulation's result when it failed
    ModuleHolder holder;

    explicit operator bool() const {
        return outcome == MountOutcome::mounted || outcome == MountOutcome::bound;
    }
    // Success, or the failure with one plain sentence for the user (naming the holder of a locked module)
    // and InitSimulation's status as its code (0 for a refusal before the library was asked).
    Result<void> result(int32_t drive_id) const;
    // The failure's sentence, empty on success.
    std::string sentence(int32_t drive_id) const { return result(drive_id).error().sentence; }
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
    const std::string& program() const { return program_; }

    void set_marker(std::string marker) { marker_ = std::move(marker); }
    const std::string& marker() const { return marker_; }

    // The candidates in the driver's order, walked afresh with FindFirstDrive/FindNextDrive; root and label
    // come from the volume at the drive's position in the volume list. `volume_error` (when given) gets
    // the reason the volume list could not be read, or stays empty.
    std::vector<DriveCandidate> find_candidates(std::string* volume_error = nullptr) const;

    // Takes the module's lock, then SimSetDrive(drive). A module already bound here keeps its lock; the
    // lock of a module bound before is released once another one is bound. Refused (nothing changes) for
    // drive 0 and for a module another program holds.
    MountResult bind(int32_t drive_id);
    // bind, then InitSimulation(1). A module already bound here is mounted again.
    MountResult bind_and_mount(int32_t drive_id);
    // InitSimulation(1) on the bound drive (after a format, a firmware backup and so on); keeps the lock.
    MountResult remount();

    bool is_bound() const { return bound_drive_ != 0; }
    bool is_mounted() const { return mounted_; }
    int32_t bound_drive() const { return bound_drive_; }
    const std::string& bound_root() const { return bound_root_; }

    // Reload: RefreshFileSystem once per candidate drive.
    void reload();
    // Stops the file system on the bound drive, which has the media driver eject it, and releases the lock.
    // Fails when nothing is bound or the module's volume is still mounted afterwards.
    Result<void> eject();
    // Eject of every candidate in turn (SimSetDrive + StopSimulation each), except drive 0 and the modules
    // another program holds. Returns how many were stopped.
    int eject_all();
    // Drops the lock and forgets the binding without touching the module. (The library's unload still
    // stops the file system unless TAPELIFT_RECFS_UNLOAD=keep.)
    void release();

    // The holder of the module at `root`, if a program holds its lock.
    static std::optional<ModuleHolder> holder_of(const std::string& root);

  private:
    class ModuleLock;

    // Points the driver's device operations at `drive` and stops the file system there.
    void stop_and_eject(int32_t drive);

    const LibraryCalls& calls_;
    std::string program_;
    std::string marker_ = "QUORAX";
    int32_t bound_drive_ = 0;
    std::string bound_root_;
    bool mounted_ = false;
    std::unique_ptr<ModuleLock> lock_;
};

}  // namespace tapelift::engine
