// The frame: drive slots, mount of the slots (InitSimulation), refresh and stop.

#include "recfs/frame/simulation.h"

#include <vector>

#include "recfs/filesys/file_system.h"
#include "recfs/filesys/mount.h"
#include "recfs/frame/frame_state.h"
#include "recfs/pool/memory_pool.h"

namespace tapelift::recfs {

std::mutex& file_system_lock() {
    return frame_state().fs_lock;
}

namespace {

// Copies the hooks under hook_lock and runs them after releasing it. A hook that adds or removes
// hooks therefore affects only later runs.
template <typename Hook>
std::vector<Hook> copy_hooks(const std::map<int, Hook>& hooks) {
    std::lock_guard guard(frame_state().hook_lock);
    std::vector<Hook> copies;
    for (const auto& [id, hook] : hooks) {
        copies.push_back(hook);
    }
    return copies;
}

void run_remount_hooks(uint8_t slot) {
    for (const auto& hook : copy_hooks(frame_state().remount_hooks)) {
        hook(slot);
    }
}

// Mount of one slot with a parameter record.
int32_t mount_slot(uint8_t slot, const DriveParams& params) {
    FrameState& ctx = frame_state();
    // The remount hooks run before fs_lock is taken, so a hook may take the non-recursive
    // file-system lock itself. mount_drive releases that lock before calling here for the same
    // reason.
    run_remount_hooks(slot);
    std::lock_guard guard(ctx.fs_lock);
    SlotState& slot_state = ctx.slots[slot];
    slot_state.params = params;
    // Releases the slot's partitions and starts a new generation before FS_Mount reloads them.
    slot_state.release_partitions();
    slot_state.next_generation();
    // The partition status codes are shared, not per slot, so mounting any slot clears all ten.
    for (auto& status : ctx.partition_status) {
        status = 0;
    }
    slot_state.base_lba = 0;
    slot_state.mount_error = 0;
    // Every slot's gate is opened, not just the one being mounted.
    for (auto& each : ctx.slots) {
        each.gate_open = true;
    }
    const int32_t result = FS_Mount(slot, static_cast<uint32_t>(params.baseLba), &slot_state.record);
    if (result != 0) {
        // mount_error records the last error only for a failed mount; a success leaves it 0.
        slot_state.mount_error = get_last_error();
    }
    // Only the low byte of the record's version is kept.
    slot_state.version_low = static_cast<uint8_t>(slot_state.record.version);
    return result;
}

int32_t mount_drive(uint8_t slot, uint8_t drive) {
    FrameState& ctx = frame_state();
    DriveParams params;
    {
        std::lock_guard guard(ctx.fs_lock);
        // The backend's parameters are kept in last_params, then copied so the mount uses them
        // after the lock is dropped.
        current_backend()->get_drive_params(drive, ctx.last_params);
        params = ctx.last_params;
    }
    return mount_slot(slot, params);
}

}  // namespace

int32_t sim_set_drive(uint8_t drive) {
    frame_state().override_drive = drive;
    // Returns the drive that was passed, not a status. A value of 0 clears the override.
    return drive;
}

int32_t sim_set_drives(uint8_t slot, uint8_t drive) {
    if (slot < kSlotCount) {
        // An out-of-range slot is ignored, and the drive is still returned.
        frame_state().slots[slot].drive = drive;
    }
    return drive;
}

uint8_t drive_for_slot(uint8_t slot) {
    FrameState& ctx = frame_state();
    const uint8_t override_drive = ctx.override_drive;
    // A non-zero override wins for every slot; otherwise an out-of-range slot maps to drive 0.
    if (override_drive != 0) {
        return override_drive;
    }
    return slot < kSlotCount ? ctx.slots[slot].drive.load() : 0;
}

int32_t backend_flag() {
    return frame_state().backend_flag;
}

int32_t init_simulation(int32_t flag) {
    FrameState& ctx = frame_state();
    ctx.backend_flag = flag;
    const uint8_t override_drive = ctx.override_drive;
    // With an override, only slot 0 is mounted, on the override drive. Otherwise each slot with a
    // non-zero drive is mounted in order.
    if (override_drive != 0) {
        const int32_t result = mount_drive(0, override_drive);
        if (result != 0) {
            // The first failed mount ends the call with its code, and the started hooks are not
            // run.
            return result;
        }
    } else {
        for (uint8_t slot = 0; slot < kSlotCount; ++slot) {
            const uint8_t drive = ctx.slots[slot].drive;
            if (drive == 0) {
                continue;
            }
            const int32_t result = mount_drive(slot, drive);
            if (result != 0) {
                return result;
            }
        }
    }
    // The remote API's tables and the index lock are set up by the layers that own them.
    for (const auto& hook : copy_hooks(ctx.started_hooks)) {
        // Started hooks run only after every mount has succeeded.
        hook();
    }
    return 0;
}

int32_t refresh_file_system() {
    std::lock_guard guard(frame_state().fs_lock);
    // Refresh only closes the backend's drive under the lock; it mounts nothing.
    current_backend()->close_drive();
    return 0;
}

namespace {

// Forgets every mount: tables released, handles stale, gates closed.
void unmount_all(bool pool_released) {
    FrameState& ctx = frame_state();
    for (auto& slot_state : ctx.slots) {
        // When the pool is already gone, partitions are abandoned instead of released.
        if (pool_released) {
            slot_state.abandon_partitions();
        } else {
            slot_state.release_partitions();
        }
        slot_state.next_generation();
        slot_state.gate_open = false;
        slot_state.base_lba = 0;
    }
}

int32_t stop(bool eject) {
    FrameState& ctx = frame_state();
    {
        std::lock_guard guard(ctx.fs_lock);
        std::shared_ptr<SectorBackend> backend = current_backend();
        backend->close_drive();
        if (eject) {
            backend->eject_drive();
        }
    }
    // The stopping hooks run with fs_lock released, after the drive is closed and before
    // unmount_all and PoolFreeAll, so the layers above can free their own pool memory first.
    for (const auto& hook : copy_hooks(ctx.stopping_hooks)) {
        hook();
    }
    std::lock_guard guard(ctx.fs_lock);
    unmount_all(false);
    PoolFreeAll();
    return 0;
}

}  // namespace

int32_t stop_simulation() {
    return stop(true);
}

int32_t stop_without_eject() {
    return stop(false);
}

uint8_t current_slot() {
    return frame_state().current_slot;
}

void set_current_slot(uint8_t slot) {
    frame_state().current_slot = slot;
}

MountRecord mount_record(uint8_t slot) {
    std::lock_guard guard(frame_state().fs_lock);
    // A copy taken under the lock. An out-of-range slot gives a default record, with state 0.
    return slot < kSlotCount ? frame_state().slots[slot].record : MountRecord{};
}

int32_t mount_error(uint8_t slot) {
    std::lock_guard guard(frame_state().fs_lock);
    return slot < kSlotCount ? frame_state().slots[slot].mount_error : 0;
}

int32_t partition_status(int position) {
    // An out-of-range position reads as 0, and set_partition_status ignores it; neither takes
    // fs_lock.
    if (position < 0 || position >= disk::kMaxPartitions) {
        return 0;
    }
    return frame_state().partition_status[static_cast<size_t>(position)];
}

void set_partition_status(int position, int32_t status) {
    if (position >= 0 && position < disk::kMaxPartitions) {
        frame_state().partition_status[static_cast<size_t>(position)] = status;
    }
}

int add_started_hook(std::function<void()> hook) {
    FrameState& ctx = frame_state();
    std::lock_guard guard(ctx.hook_lock);
    // All three kinds share one counter, so each id is unique and remove_hook can erase it from
    // every map without knowing its kind.
    const int id = ctx.next_hook_id++;
    ctx.started_hooks[id] = std::move(hook);
    return id;
}

int add_stopping_hook(std::function<void()> hook) {
    FrameState& ctx = frame_state();
    std::lock_guard guard(ctx.hook_lock);
    const int id = ctx.next_hook_id++;
    ctx.stopping_hooks[id] = std::move(hook);
    return id;
}

int add_remount_hook(std::function<void(uint8_t)> hook) {
    FrameState& ctx = frame_state();
    std::lock_guard guard(ctx.hook_lock);
    const int id = ctx.next_hook_id++;
    ctx.remount_hooks[id] = std::move(hook);
    return id;
}

void remove_hook(int id) {
    FrameState& ctx = frame_state();
    std::lock_guard guard(ctx.hook_lock);
    ctx.started_hooks.erase(id);
    ctx.stopping_hooks.erase(id);
    ctx.remount_hooks.erase(id);
}

void reset_frame() {
    FrameState& ctx = frame_state();
    {
        std::lock_guard guard(ctx.fs_lock);
        // Registered hooks are kept. The backend and the fault hook are cleared after fs_lock is
        // released.
        unmount_all(false);
        for (auto& slot_state : ctx.slots) {
            slot_state.drive = 0;
            slot_state.params = DriveParams{};
            slot_state.record = MountRecord{};
            slot_state.mount_error = 0;
            slot_state.version_low = 0;
        }
        for (auto& status : ctx.partition_status) {
            status = 0;
        }
        ctx.override_drive = 0;
        ctx.backend_flag = 0;
        ctx.current_slot = 0;
        ctx.last_params = DriveParams{};
    }
    set_sector_backend(nullptr);
    set_sector_fault_hook(nullptr);
}

}  // namespace tapelift::recfs

namespace tapelift::recfs {

int32_t FS_GetDriveCount() {
    return 1;
}

uint32_t FS_GetDriveSectors(uint32_t slot) {
    std::lock_guard guard(frame_state().fs_lock);
    if (slot >= kSlotCount) {
        return 0;
    }
    uint64_t end = 0;
    // The drive's size is the largest end among the slot's loaded partitions: the LBA its layout
    // gives for cluster index clusters(). A slot with nothing loaded reports 0.
    for (const PartitionState& partition : frame_state().slots[slot].partitions) {
        if (partition.loaded) {
            const uint64_t lba =
                partition.layout.block_lba(partition.layout.cluster_block(partition.clusters()));
            end = lba > end ? lba : end;
        }
    }
    // The size saturates. Example: an end of 0x100000000 is reported as 0xFFFFFFFF.
    return end > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(end);
}

}  // namespace tapelift::recfs
