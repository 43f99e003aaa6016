#pragma once
// The frame's part of the library context: drive slots, mounts, sector I/O configuration and lifecycle
// hooks. Internal to the frame and the file layer; the layers above use the functions of simulation.h,
// file_system.h and sector_io.h.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "mediadrv/mediadrv.h"
#include "recfs/filesys/partition_state.h"
#include "recfs/frame/sector_io.h"
#include "recfs/frame/simulation.h"
#include "recfs/pool/pool_buffer.h"

namespace tapelift::recfs {

struct SlotState {
    std::atomic<uint8_t> drive{0};  // 0: no drive
    DriveParams params{};
    uint32_t base_lba = 0;
    int32_t mount_error = 0;
    uint8_t version_low = 0;
    MountRecord record;
    PoolBuffer partition_table;  // 416 bytes
    std::array<PartitionState, disk::kMaxPartitions> partitions;
    // Mount generation carried by every handle of this slot (11 bits, never 0).
    uint32_t generation = 1;
    bool gate_open = false;

    void release_partitions() {
        partition_table.reset();
        for (auto& partition : partitions) {
            partition.release();
        }
    }
    void abandon_partitions() {
        partition_table.abandon();
        for (auto& partition : partitions) {
            partition.abandon();
        }
    }
    void next_generation() { generation = generation >= 0x7FF ? 1 : generation + 1; }
};

struct FrameState {
    std::mutex fs_lock;

    std::atomic<uint8_t> override_drive{0};
    std::atomic<int32_t> backend_flag{0};
    std::atomic<uint8_t> current_slot{0};
    std::array<SlotState, kSlotCount> slots;
    std::array<std::atomic<int32_t>, disk::kMaxPartitions> partition_status{};
    // GetDriveParams' record: after a failed call it keeps the values of the previous one (under fs_lock).
    DriveParams last_params{};

    // Sector I/O configuration, under its own lock (always taken after fs_lock).
    std::mutex io_lock;
    std::shared_ptr<SectorBackend> backend;  // null: the raw media driver
    SectorFaultHook fault_hook;
    uint64_t read_ordinal = 0;
    uint64_t write_ordinal = 0;
    std::atomic<uint64_t> sectors_read{0};
    std::atomic<uint64_t> sectors_written{0};

    std::mutex hook_lock;
    int next_hook_id = 1;
    std::map<int, std::function<void()>> started_hooks;
    std::map<int, std::function<void()>> stopping_hooks;
    std::map<int, std::function<void(uint8_t)>> remount_hooks;
};

// The library context's frame part.
FrameState& frame_state();
// Returns the frame to its load-time state (unmounted, no drives, default backend, no fault hook); the
// lifecycle hooks stay. Part of the library context's reset.
void reset_frame();

// A backend over the raw media driver (the library context holds the one in use).
std::shared_ptr<SectorBackend> make_mediadrv_backend();
// The raw media driver as a backend.
std::shared_ptr<SectorBackend> mediadrv_backend();
// The backend in force (the installed one or the raw media driver).
std::shared_ptr<SectorBackend> current_backend();

}  // namespace tapelift::recfs
