#pragma once
// The frame of the file system: two drive slots, the single-drive override, mount (InitSimulation), refresh,
// stop, the current slot used by the plain exports, the file-system lock and the lifecycle hooks that the
// layers above use to drop their own state.

#include <cstdint>
#include <functional>
#include <mutex>

#include "mediadrv/mediadrv.h"
#include "recfs/public/simulation.h"

namespace tapelift::recfs {

constexpr int kSlotCount = 2;

// MountRecord: the mount's summary for a slot.
struct MountedPartitionSummary {
    uint8_t descriptor_head[28] = {};  // the descriptor's first 28 bytes
    int32_t kind = 3;
    int32_t status = 0;
};
struct MountRecord {
    int32_t state = 0;  // 0 nothing read, 1 wrong version, 3 table loaded
    int32_t version = 0;
    int32_t loaded_count = 0;
    MountedPartitionSummary partitions[10];
};

int32_t sim_set_drive(uint8_t drive);
int32_t sim_set_drives(uint8_t slot, uint8_t drive);
int32_t init_simulation(int32_t flag);
int32_t refresh_file_system();
int32_t stop_simulation();

// The drive a slot's sector I/O goes to: the override when set, else the slot's drive.
uint8_t drive_for_slot(uint8_t slot);
int32_t backend_flag();

// current_slot() and stop_without_eject() are in recfs/public/simulation.h.
void set_current_slot(uint8_t slot);

// Copy of the slot's last mount summary, its mount error (the last error of a failed mount) and the
// status code of a descriptor position (0..9) from the last mount.
MountRecord mount_record(uint8_t slot);
int32_t mount_error(uint8_t slot);
int32_t partition_status(int position);
void set_partition_status(int position, int32_t status);

// The process-wide file-system lock (not recursive).
std::mutex& file_system_lock();

// Lifecycle hooks. Started: after every successful init_simulation (the remote API and the index lock are
// set up here). Stopping: at stop_simulation before the memory pool is released. Remounted: when a slot is
// about to be mounted afresh (its handles become stale). Each returns an id for remove_hook.
int add_started_hook(std::function<void()> hook);
int add_stopping_hook(std::function<void()> hook);
int add_remount_hook(std::function<void(uint8_t slot)> hook);
void remove_hook(int id);

// Returns the whole library to its load-time state: LibraryContext::reset() (library_context.h). For tests.
void reset_library_state();

}  // namespace tapelift::recfs
