// File handles are tokens: bits 0-15 entry index + 1, bits 16-19 partition position, bit 20 slot, bits 21-31
// the slot's mount generation. Nothing in a token is trusted until it matches the tables.

#include "recfs/filesys/fs_internal.h"

namespace tapelift::recfs::fs {

namespace {
// The low 16 bits hold index + 1, so the token 0 (kNoFile) never decodes to an entry.
constexpr uint32_t kIndexMask = 0xFFFF;
constexpr int kPositionShift = 16;
constexpr int kSlotShift = 20;
constexpr int kGenerationShift = 21;
}  // namespace

// Unloaded positions return null as well, so callers treat null as "no such partition".
PartitionState* partition_at(uint8_t slot, int position) {
    if (slot >= kSlotCount || position < 0 || position >= disk::kMaxPartitions) {
        return nullptr;
    }
    PartitionState& partition = frame_state().slots[slot].partitions[static_cast<size_t>(position)];
    return partition.loaded ? &partition : nullptr;
}

int find_partition(uint8_t slot, uint32_t partition_id) {
    if (slot >= kSlotCount) {
        return -1;
    }
    for (int position = 0; position < disk::kMaxPartitions; ++position) {
        const PartitionState* partition = partition_at(slot, position);
        if (partition != nullptr && partition->descriptor.id == partition_id) {
            return position;
        }
    }
    return -1;
}

int partition_index_locked(uint8_t slot, uint32_t partition_id) {
    const int position = find_partition(slot, partition_id);
    if (position < 0) {
        RECFS_FS_ERROR(fs_error::kNoPartition);
    }
    return position;
}

// Example: generation 3, slot 1, position 2 and index 4 give 0x600000 | 0x100000 | 0x20000 | 5 =
// 0x720005.
FileHandle make_handle(uint8_t slot, int position, uint32_t index) {
    const uint32_t generation = frame_state().slots[slot].generation;
    return (generation << kGenerationShift) | (static_cast<uint32_t>(slot) << kSlotShift) |
           (static_cast<uint32_t>(position) << kPositionShift) | (index + 1);
}

std::optional<FileRef> decode_handle(FileHandle file) {
    const uint32_t index_plus_one = file & kIndexMask;
    // Four bits can encode positions 10 to 15; partition_at refuses those.
    const int position = static_cast<int>((file >> kPositionShift) & 0xF);
    const uint8_t slot = static_cast<uint8_t>((file >> kSlotShift) & 1);
    const uint32_t generation = file >> kGenerationShift;
    // A zero index field rejects kNoFile. Comparing the generation with the slot's current one
    // rejects tokens from an earlier mount.
    if (index_plus_one == 0 || generation != frame_state().slots[slot].generation) {
        return std::nullopt;
    }
    PartitionState* partition = partition_at(slot, position);
    // The check `index_plus_one <= entry_count` is the same as `index < entry_count`, which keeps
    // the entry pointer inside the table.
    if (partition == nullptr || index_plus_one > partition->descriptor.entry_count) {
        return std::nullopt;
    }
    FileRef ref;
    ref.slot = slot;
    ref.position = position;
    ref.partition = partition;
    ref.index = index_plus_one - 1;
    ref.entry = EntryRef(partition->entry(ref.index));
    return ref;
}

std::optional<FileRef> resolve(FileHandle file, Require require, int line) {
    std::optional<FileRef> ref = decode_handle(file);
    // decode_handle alone accepts free entries; the magic check here is what refuses deleted
    // files.
    if (!ref || ref->entry.magic() != disk::kEntryMagicInUse) {
        report_fs_error(fs_error::kInvalidArgument, "filesys", line);
        return std::nullopt;
    }
    if (require == Require::kInUse && ref->entry.file_number() == disk::kFreeFileNumber) {
        report_fs_error(fs_error::kNoSuchFile, "filesys", line);
        return std::nullopt;
    }
    return ref;
}

}  // namespace tapelift::recfs::fs
