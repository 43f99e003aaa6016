/*
 * Manages the fixed array of open stream indexes under one mutex: each slot holds the shared index
 * object, its handle, a reference count and the drive slot of its stream file. allocate reuses a
 * slot already open for the same stream; otherwise it reads the stream's attribute area to open a
 * BitmapIndex (generation 0) or TreeIndex (generation 1) into a free slot. release, drop_all and
 * drop_slot move removed objects into locals that outlive the lock, so their destructors run after
 * the mutex is released.
 */
#include "recfs/index/index_table.h"

#include <algorithm>
#include <utility>

#include "recfs/frame/log.h"
#include "recfs/index/bitmap_index.h"
#include "recfs/public/stream_attributes.h"

namespace tapelift::recfs {

namespace {

// Handle layout: serial number in bits 4..31, slot position + 1 in bits 0..3.
constexpr uint32_t kPositionBits = 4;
// With 4 position bits the mask is 0xF; positions 0..11 are stored as 1..12, so low bits 0 never
// name a slot.
constexpr uint32_t kPositionMask = (1u << kPositionBits) - 1;
constexpr uint32_t kSerialMask = 0x0FFFFFFF;

// The storage a new second-generation index is sized for: the largest drive the file system knows.
uint64_t storage_capacity_sectors() {
    uint64_t largest = 0;
    const int32_t drives = FS_GetDriveCount();
    for (int32_t drive = 0; drive < drives; ++drive) {
        largest = std::max<uint64_t>(largest, FS_GetDriveSectors(static_cast<uint32_t>(drive)));
    }
    return largest;
}

}  // namespace

IndexHandle IndexTable::next_handle_locked(size_t position) {
    // The serial wraps within 28 bits and skips 0, so 0x0FFFFFFF is followed by 1. Example: serial
    // 5 for position 2 gives (5 << 4) | 3 = 0x53.
    serial_ = (serial_ + 1) & kSerialMask;
    if (serial_ == 0) {
        serial_ = 1;
    }
    return (serial_ << kPositionBits) | static_cast<uint32_t>(position + 1);
}

IndexTable::Slot* IndexTable::find_locked(IndexHandle handle) {
    // Low bits 0 would wrap position to 0xFFFFFFFF, and low bits 13..15 pass the mask but not
    // kSlots; both give null. The whole handle must then match, so an old serial for a reused slot
    // fails.
    const uint32_t position = (handle & kPositionMask) - 1;
    if ((handle & kPositionMask) == 0 || position >= kSlots) {
        return nullptr;
    }
    Slot& slot = slots_[position];
    return slot.index != nullptr && slot.handle == handle ? &slot : nullptr;
}

int32_t IndexTable::allocate(FileHandle stream, IndexHandle& handle) {
    handle = kNoIndex;
    std::lock_guard guard(lock_);
    for (Slot& slot : slots_) {
        // Sharing matches by file handle. on_allocated runs on each share, and TreeIndex's version
        // resets the read and write positions every holder sees.
        if (slot.index != nullptr && slot.index->stream() == stream) {
            ++slot.references;
            slot.index->on_allocated();
            handle = slot.handle;
            return 0;
        }
    }

    // A stream whose attributes cannot be read is taken for a second-generation one, which then fails.
    uint8_t area[kStreamAttributesBytes] = {};
    // Without a file or a readable area, the area stays zeroed.
    const bool has_attributes = stream != kNoFile && FS_ReadFileInfoArea(stream, 0, area, sizeof area) == 0;
    const StreamAttributes attributes = decode_stream_attributes(area);
    const bool bitmap = has_attributes && attributes.index_generation() == 0;

    auto free_slot =
        std::find_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.index == nullptr; });
    // A full table fails for either generation, with a log line only for a first-generation
    // stream.
    if (free_slot == slots_.end()) {
        if (bitmap) {
            log_line("Error No Free idx database found\n\r");
        }
        return 1;
    }
    // Unreadable attributes and generations other than 0 and 1 fail here, leaving the free slot
    // untouched.
    if (!has_attributes || (!bitmap && attributes.index_generation() != 1)) {
        return 1;
    }

    std::string why;
    std::shared_ptr<StreamIndex> index;
    if (bitmap) {
        BitmapTiming timing;
        timing.audio_frame_bytes = attributes.audio_frame_bytes;
        timing.sample_rate_code = static_cast<uint8_t>(attributes.audio_sample_rate_code());
        timing.audio_rate_code = attributes.audio_rate_code;
        index = BitmapIndex::open(io_, stream, timing, why, read_ahead_blocks_);
    } else {
        index = TreeIndex::open(io_, stream, storage_capacity_sectors(), why, read_ahead_blocks_);
    }
    if (index == nullptr) {
        return 1;
    }
    const size_t position = static_cast<size_t>(free_slot - slots_.begin());
    free_slot->index = std::move(index);
    free_slot->handle = next_handle_locked(position);
    free_slot->references = 1;
    // Recorded so drop_slot can find the indexes of one drive slot.
    free_slot->drive_slot = FS_GetFileSlot(stream);
    handle = free_slot->handle;
    return 0;
}

int32_t IndexTable::release(IndexHandle handle) {
    std::shared_ptr<StreamIndex> last;  // destroyed after the table lock is released
    std::lock_guard guard(lock_);
    Slot* slot = find_locked(handle);
    if (slot == nullptr) {
        return 1;
    }
    // The last reference empties the slot; its object goes to `last` and is destroyed after the
    // guard, declared later, has unlocked.
    if (--slot->references <= 0) {
        last = std::move(slot->index);
        *slot = Slot{};
    }
    return 0;
}

std::shared_ptr<StreamIndex> IndexTable::resolve(IndexHandle handle) {
    std::lock_guard guard(lock_);
    Slot* slot = find_locked(handle);
    return slot != nullptr ? slot->index : nullptr;
}

std::shared_ptr<TreeIndex> IndexTable::resolve_tree(IndexHandle handle) {
    std::shared_ptr<StreamIndex> index = resolve(handle);
    // The generation is checked first, so only objects reporting kTree are cast.
    if (index == nullptr || index->generation() != IndexGeneration::kTree) {
        return nullptr;
    }
    return std::static_pointer_cast<TreeIndex>(index);
}

void IndexTable::drop_all() {
    std::array<Slot, kSlots> dropped;
    {
        std::lock_guard guard(lock_);
        dropped = std::exchange(slots_, {});
    }
}

void IndexTable::drop_slot(uint8_t drive_slot) {
    std::array<std::shared_ptr<StreamIndex>, kSlots> dropped;
    std::lock_guard guard(lock_);
    for (size_t i = 0; i < kSlots; ++i) {
        if (slots_[i].index != nullptr && slots_[i].drive_slot == drive_slot) {
            dropped[i] = std::move(slots_[i].index);
            slots_[i] = Slot{};
        }
    }
}

size_t IndexTable::open_count() {
    std::lock_guard guard(lock_);
    return static_cast<size_t>(
        std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.index != nullptr; }));
}

void IndexTable::set_read_ahead_blocks(uint32_t blocks) {
    std::lock_guard guard(lock_);
    // A 0 becomes 1; indexes already open keep their read-ahead.
    read_ahead_blocks_ = std::max(blocks, 1u);
}

int32_t IndexTable::reference_count(IndexHandle handle) {
    std::lock_guard guard(lock_);
    const Slot* slot = find_locked(handle);
    return slot != nullptr ? slot->references : 0;
}

}  // namespace tapelift::recfs
