/*
 * Ties the library's single current drive to an advisory flock for each module, so that two
 * programs do not work on one module at once. Candidates come from FindFirstDrive and
 * FindNextDrive with marker_, and each one is joined by index to the platform volume list to get
 * its root and label. bind takes the lock named after the root's device and inode, then selects
 * the drive. bind_and_mount and remount add InitSimulation on top of that. lock_, bound_drive_,
 * bound_root_ and mounted_ change together, and release clears all four. MountResult::result turns
 * an outcome into the sentence shown to the user.
 */
#include "tapelift/engine/module_session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/file_io.h"
#include "platform/named_lock.h"
#include "platform/volume_list.h"
#include "tapelift/engine/status_sentences.h"

namespace tapelift::engine {

namespace {

// More candidates than the driver can ever list: only a faulty library would get here.
constexpr size_t kMaxCandidates = 256;

// The driver's drive index is by definition the volume's position in the volume list.
const platform::Volume* volume_at(const std::vector<platform::Volume>& volumes, int32_t drive_id) {
    // A negative index, or one past the end of the list, gives nullptr, so such a drive gets no
    // root or label.
    if (drive_id < 0 || static_cast<size_t>(drive_id) >= volumes.size()) {
        return nullptr;
    }
    return &volumes[static_cast<size_t>(drive_id)];
}

// Reads the volume list again on every call. A list that cannot be read and an index out of range
// both give nullopt.
std::optional<platform::Volume> volume_of(int32_t drive_id) {
    std::vector<platform::Volume> volumes;
    std::string error;
    if (!platform::list_volumes(volumes, error)) {
        return std::nullopt;
    }
    const platform::Volume* volume = volume_at(volumes, drive_id);
    return volume != nullptr ? std::optional<platform::Volume>(*volume) : std::nullopt;
}

// Retries only when a signal interrupts the call. Any other failure is returned with errno still
// set.
int flock_retrying(int fd, int operation) {
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result < 0 && errno == EINTR);
    return result;
}

}  // namespace

// An flock on a file outside the module (the module itself is never written for this), named after the
// module's root directory. The kernel drops it when the holder dies. The holder writes its pid and program
// name into the file, so that the program refused can say who has the module.
class ModuleSession::ModuleLock {
  public:
    // taken means the lock is now this session's. held means another open file holds it, and the
    // holder's note has been read. unusable means the lock file cannot be opened or flock failed
    // for another reason.
    enum class Take { taken, held, unusable };

    // Device and inode of the root: every path to one module names one lock. Empty when the root cannot
    // be read.
    static std::string name_for(const std::string& root) {
        struct stat info {};
        if (root.empty() || ::stat(root.c_str(), &info) != 0) {
            return {};
        }
        char name[64];
        // Example: st_dev 0x803 and st_ino 0x2 give "module-803-2". 64 bytes hold the prefix plus
        // two 16-digit hex values.
        std::snprintf(name, sizeof name, "module-%llx-%llx", static_cast<unsigned long long>(info.st_dev),
                      static_cast<unsigned long long>(info.st_ino));
        return name;
    }

    static Take take(const std::string& name, const std::string& program, std::unique_ptr<ModuleLock>& lock,
                     ModuleHolder& holder) {
        // The file is created on first use and left in place afterwards. Ownership is marked by
        // the flock, not by the file existing.
        platform::UniqueFd fd =
            platform::open_file(platform::NamedLock::path_for(name), O_RDWR | O_CREAT, 0600);
        if (!fd) {
            return Take::unusable;
        }
        // LOCK_NB makes the call return at once instead of waiting for the holder.
        if (flock_retrying(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) {
                return Take::unusable;
            }
            holder = read_holder(fd.get());
            return Take::held;
        }
        // The note has the form "<pid> <program>\n". Truncating first removes the tail of any
        // longer note left by an earlier holder.
        std::string note = std::to_string(::getpid()) + " " + program + "\n";
        bool noted =
            ::ftruncate(fd.get(), 0) == 0 &&
            platform::pwrite_full(fd.get(), note.data(), note.size(), 0) == static_cast<ssize_t>(note.size());
        (void)noted;  // without the note the lock holds all the same; a refused program just cannot name us
        // The constructor is private, so only take creates a lock. The descriptor moves into the
        // lock, and the lock keeps the flock for as long as it lives.
        lock.reset(new ModuleLock(name, std::move(fd)));
        return Take::taken;
    }

    // The note of the program that holds the lock on `fd`'s file.
    static ModuleHolder read_holder(int fd) {
        // A holder that has just taken the lock may not have written its note yet.
        for (int attempt = 0; attempt < 10; ++attempt) {
            char text[256] = {};
            // Reads at most 255 bytes from offset 0 into a zeroed buffer, so strtol always meets a
            // terminator.
            ssize_t got = platform::pread_full(fd, text, sizeof text - 1, 0);
            if (got > 0) {
                std::string note(text, static_cast<size_t>(got));
                size_t blank = note.find(' ');
                ModuleHolder holder;
                long pid = std::strtol(note.c_str(), nullptr, 10);
                // Example: "1234 viewer\n" gives pid 1234 and program "viewer". A note with no
                // blank, or a pid of 0 or below, gives a holder whose pid is 0.
                if (blank == std::string::npos || pid <= 0) {
                    return {};
                }
                holder.pid = static_cast<pid_t>(pid);
                size_t end = note.find('\n', blank);
                holder.program =
                    note.substr(blank + 1, end == std::string::npos ? std::string::npos : end - blank - 1);
                return holder;
            }
            // Up to ten tries 2 ms apart: about 20 ms in all before giving up with an empty
            // holder.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return {};
    }

    const std::string& name() const { return name_; }

  private:
    ModuleLock(std::string name, platform::UniqueFd fd) : name_(std::move(name)), fd_(std::move(fd)) {}

    std::string name_;
    platform::UniqueFd fd_;  // closing it releases the lock
};

// mounted and bound count as success. Every refusal is a Failure with code 0. mount_failed instead
// carries the library's status through status_failure.
Result<void> MountResult::result(int32_t drive_id) const {
    const std::string drive = std::to_string(drive_id);
    auto refused = [](std::string sentence) { return Failure{0, std::move(sentence)}; };
    switch (outcome) {
        case MountOutcome::mounted:
        case MountOutcome::bound:
            return {};
        case MountOutcome::no_drive:
            // bind rejects drive 0 before any lookup, so drive 0 gets its own explanation.
            if (drive_id == 0) {
                return refused(
                    "The module is drive 0, and the file system cannot bind drive 0; list another volume "
                    "before it.");
            }
            return refused("There is no drive " + drive + " for the file system to bind.");
        case MountOutcome::locked:
            // A pid of 0 means the holder's note could not be read, so the sentence names no
            // process.
            if (holder.pid == 0) {
                return refused("The module on drive " + drive +
                               " is in use by another program; close it there first.");
            }
            return refused("The module on drive " + drive + " is in use by " +
                           (holder.program.empty() ? std::string("another program") : holder.program) +
                           " (process " + std::to_string(holder.pid) + "); close it there first.");
        case MountOutcome::lock_failed:
            return refused(
                "The module on drive " + drive +
                " cannot be locked for this program (its lock file cannot be made), so it was left "
                "alone.");
        case MountOutcome::mount_failed:
            return status_failure(StatusSource::recfs_mount, status,
                                  "The module on drive " + drive + " could not be mounted");
    }
    // Reached only for a value outside the enum's named outcomes.
    return {};
}

ModuleSession::ModuleSession(const LibraryCalls& calls, std::string program)
    : calls_(calls), program_(std::move(program)) {}

ModuleSession::~ModuleSession() = default;

// A volume list that cannot be read does not stop the walk. Candidates are still listed, but
// without a root or label, and the error is handed back only when a pointer is given.
std::vector<DriveCandidate> ModuleSession::find_candidates(std::string* volume_error) const {
    std::vector<platform::Volume> volumes;
    std::string error;
    if (!platform::list_volumes(volumes, error)) {
        volumes.clear();
        if (volume_error != nullptr) {
            *volume_error = error.empty() ? "The volume list cannot be read." : error;
        }
    }
    std::vector<DriveCandidate> candidates;
    int32_t id = 0;
    // The walk stops when either call returns anything but 1, or when it reaches kMaxCandidates.
    for (bool found = calls_.FindFirstDrive(marker_.c_str(), &id) == 1;
         found && candidates.size() < kMaxCandidates; found = calls_.FindNextDrive(&id) == 1) {
        DriveCandidate candidate;
        candidate.drive_id = id;
        if (const platform::Volume* volume = volume_at(volumes, id)) {
            candidate.root = volume->root;
            candidate.label = volume->label;
        }
        candidates.push_back(std::move(candidate));
    }
    return candidates;
}

MountResult ModuleSession::bind(int32_t drive_id) {
    MountResult result;
    // SimSetDrive takes a uint8_t, so only drives 1 to 255 can be bound.
    if (drive_id <= 0 || drive_id > 255) {
        result.outcome = MountOutcome::no_drive;
        return result;
    }
    std::optional<platform::Volume> volume = volume_of(drive_id);
    std::string root = volume ? volume->root : std::string();
    // A drive whose root cannot be reached has no module to lock (the driver cannot reach it either).
    std::string name = ModuleLock::name_for(root);
    std::unique_ptr<ModuleLock> lock;
    // flock locks belong to open file descriptions. Taking the lock again through a new descriptor
    // would therefore clash with this session's own lock, so the existing lock is kept instead.
    bool already_held = lock_ && !name.empty() && lock_->name() == name;
    if (!name.empty() && !already_held) {
        switch (ModuleLock::take(name, program_, lock, result.holder)) {
            case ModuleLock::Take::taken:
                break;
            case ModuleLock::Take::held:
                result.outcome = MountOutcome::locked;
                return result;
            case ModuleLock::Take::unusable:
                result.outcome = MountOutcome::lock_failed;
                return result;
        }
    }
    // The drive is selected before lock_ is replaced, so a previous module's lock is held until
    // the new drive is chosen.
    calls_.SimSetDrive(static_cast<uint8_t>(drive_id));
    if (!already_held) {
        lock_ = std::move(lock);  // the module bound before is no longer this program's
    }
    bound_drive_ = drive_id;
    bound_root_ = root;
    // bind alone never mounts. Only bind_and_mount or remount set mounted_.
    mounted_ = false;
    result.outcome = MountOutcome::bound;
    return result;
}

MountResult ModuleSession::bind_and_mount(int32_t drive_id) {
    MountResult result = bind(drive_id);
    // When bind refuses, its result goes back unchanged and InitSimulation is never called.
    if (!result) {
        return result;
    }
    // Only status 0 counts as mounted. Any other status stays in the result so that result() can
    // report it.
    result.status = calls_.InitSimulation(1);
    mounted_ = result.status == 0;
    result.outcome = mounted_ ? MountOutcome::mounted : MountOutcome::mount_failed;
    return result;
}

MountResult ModuleSession::remount() {
    MountResult result;
    if (!is_bound()) {
        result.outcome = MountOutcome::no_drive;
        return result;
    }
    // The bound drive is selected again so that the mount applies to it, whatever drive the
    // library selected in the meantime.
    calls_.SimSetDrive(static_cast<uint8_t>(bound_drive_));
    result.status = calls_.InitSimulation(1);
    mounted_ = result.status == 0;
    result.outcome = mounted_ ? MountOutcome::mounted : MountOutcome::mount_failed;
    return result;
}

void ModuleSession::reload() {
    int32_t id = 0;
    size_t walked = 0;
    for (bool found = calls_.FindFirstDrive(marker_.c_str(), &id) == 1; found && walked < kMaxCandidates;
         found = calls_.FindNextDrive(&id) == 1, ++walked) {
        // Calls RefreshFileSystem once for each drive the walk finds. The binding, the lock and
        // mounted_ are left as they are.
        calls_.RefreshFileSystem();
    }
}

void ModuleSession::stop_and_eject(int32_t drive) {
    // StopSimulation ejects the drive the media driver last worked on; reading the device description
    // makes that this drive.
    uint8_t description[256] = {};
    // The description's contents are not used. The call matters only for its effect on which drive
    // the driver last worked on.
    calls_.GetDeviceDesc(static_cast<uint8_t>(drive), description);
    calls_.SimSetDrive(static_cast<uint8_t>(drive));
    calls_.StopSimulation();
}

Result<void> ModuleSession::eject() {
    if (!is_bound()) {
        return Failure{0, "No module is bound, so there is nothing to eject."};
    }
    // Copied because release clears both, and the failure sentence still needs them.
    const int32_t drive = bound_drive_;
    const std::string root = bound_root_;
    std::optional<platform::Volume> before = volume_of(drive);
    stop_and_eject(drive);
    release();
    const Failure still_mounted{0, "The module on drive " + std::to_string(drive) +
                                       " could not be ejected; it is still mounted at " + root + "."};
    // Without a volume entry from before the eject, there is nothing to compare against, so the
    // module is reported as still mounted.
    if (!before) {
        return still_mounted;
    }
    if (!before->table_path.empty()) {
        return {};  // a volume-table entry is only marked ejected; it stays listed
    }
    std::vector<platform::Volume> volumes;
    std::string error;
    if (!platform::list_volumes(volumes, error)) {
        return still_mounted;
    }
    // The eject counts only when no listed volume still has both the same root and the same
    // device.
    for (const platform::Volume& volume : volumes) {
        if (volume.root == before->root && volume.device == before->device) {
            return still_mounted;
        }
    }
    return {};
}

int ModuleSession::eject_all() {
    int stopped = 0;
    // Returns how many drives were stopped. release runs at the end even if the bound drive was
    // skipped.
    for (const DriveCandidate& candidate : find_candidates()) {
        if (candidate.drive_id <= 0 || candidate.drive_id > 255) {
            continue;
        }
        std::string name = ModuleLock::name_for(candidate.root);
        // Checked before holder_of, because this session's own exclusive lock would also make
        // holder_of report a holder.
        bool ours = lock_ && !name.empty() && lock_->name() == name;
        // A module whose lock another program holds is skipped. Modules that are unlocked or have
        // no lock file are ejected.
        if (!ours && holder_of(candidate.root)) {
            continue;  // another program works on it
        }
        stop_and_eject(candidate.drive_id);
        ++stopped;
    }
    release();
    return stopped;
}

void ModuleSession::release() {
    lock_.reset();
    bound_drive_ = 0;
    bound_root_.clear();
    mounted_ = false;
}

// Probes without waiting. If a shared lock can be taken, nobody holds the exclusive lock, so the
// shared lock is dropped at once and the result is nullopt.
std::optional<ModuleHolder> ModuleSession::holder_of(const std::string& root) {
    std::string name = ModuleLock::name_for(root);
    if (name.empty()) {
        return std::nullopt;
    }
    // Opened without O_CREAT, so a module that was never locked leaves no file behind and gives
    // nullopt.
    platform::UniqueFd fd = platform::open_file(platform::NamedLock::path_for(name), O_RDONLY);
    if (!fd) {
        return std::nullopt;
    }
    if (flock_retrying(fd.get(), LOCK_SH | LOCK_NB) == 0) {
        flock_retrying(fd.get(), LOCK_UN);
        return std::nullopt;
    }
    // If the shared probe fails, the note is read even when the failure has another cause.
    return ModuleLock::read_holder(fd.get());
}

}  // namespace tapelift::engine
