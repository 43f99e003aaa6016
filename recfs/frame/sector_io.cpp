/*
 * The single path for sector reads and writes. transfer refuses writes in read-only mode. Under
 * io_lock it counts the call and its sectors and lets the fault hook fail it. It then hands the
 * call to the installed backend or, when none is installed and the backend flag is nonzero, to the
 * raw media driver. Results are 0 for success and 1 for failure.
 */
#include "recfs/frame/sector_io.h"

#include "recfs/frame/frame_state.h"
#include "recfs/frame/last_error.h"
#include "recfs/frame/log.h"
#include "recfs/frame/read_only.h"

namespace tapelift::recfs {

std::shared_ptr<SectorBackend> current_backend() {
    FrameState& ctx = frame_state();
    std::lock_guard guard(ctx.io_lock);
    return ctx.backend ? ctx.backend : mediadrv_backend();
}

void set_sector_backend(std::shared_ptr<SectorBackend> backend) {
    FrameState& ctx = frame_state();
    std::lock_guard guard(ctx.io_lock);
    ctx.backend = std::move(backend);
}

void set_sector_fault_hook(SectorFaultHook hook) {
    FrameState& ctx = frame_state();
    std::lock_guard guard(ctx.io_lock);
    ctx.fault_hook = std::move(hook);
    // Ordinals restart, so the new hook sees the first read and the first write as ordinal 1.
    ctx.read_ordinal = 0;
    ctx.write_ordinal = 0;
}

namespace {

// With backend flag 0 no sector backend is defined: every access fails (unless a test installed its own).
int32_t transfer(SectorOp op, uint32_t count, uint8_t slot, void* read_buffer, const void* write_buffer,
                 uint32_t lba) {
    FrameState& ctx = frame_state();
    // Checked before the lock and the counters, so a refused write reaches neither the hook nor
    // the totals.
    if (op == SectorOp::kWrite && read_only()) {
        log_line("Write refused, read-only: slot(%d) LBA(%u) count(%u)\n\r", slot, lba, count);
        set_last_error(fs_error::kWriteFailed);
        return 1;
    }
    const uint8_t drive = drive_for_slot(slot);
    std::lock_guard guard(ctx.io_lock);
    uint64_t& ordinal = op == SectorOp::kRead ? ctx.read_ordinal : ctx.write_ordinal;
    // Counts calls, not sectors.
    ++ordinal;
    if (op == SectorOp::kRead) {
        // Sectors are counted even when the hook, a missing drive or the backend fails the call.
        ctx.sectors_read += count;
    } else {
        ctx.sectors_written += count;
    }
    // A hook returning true fails the call before the backend is reached.
    if (ctx.fault_hook && ctx.fault_hook(op, ordinal, slot, lba, count)) {
        return 1;
    }
    if (drive == 0) {
        return 1;  // drive index 0 means no drive to the file system
    }
    // A local copy of the pointer keeps the backend alive for this transfer even if another is
    // installed meanwhile.
    std::shared_ptr<SectorBackend> backend = ctx.backend;
    if (!backend) {
        if (ctx.backend_flag == 0) {
            return 1;
        }
        backend = mediadrv_backend();
    }
    const bool ok = op == SectorOp::kRead ? backend->read(drive, lba, count, read_buffer)
                                          : backend->write(drive, lba, count, write_buffer);
    return ok ? 0 : 1;
}

}  // namespace

int32_t FS_ReadSectors(uint32_t count, uint8_t slot, void* buffer, uint32_t lba) {
    return transfer(SectorOp::kRead, count, slot, buffer, nullptr, lba);
}

int32_t FS_WriteSectors(uint32_t count, uint8_t slot, const void* buffer, uint32_t lba) {
    return transfer(SectorOp::kWrite, count, slot, nullptr, buffer, lba);
}

uint64_t sectors_read_total() {
    return frame_state().sectors_read.load();
}

uint64_t sectors_written_total() {
    return frame_state().sectors_written.load();
}

}  // namespace tapelift::recfs
