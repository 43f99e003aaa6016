// Files by name: open, create, close, delete, rename, look-up and enumeration in file-table order.

#include <cstring>

#include "recfs/filesys/fs_internal.h"

namespace tapelift::recfs {

using fs::FileRef;
using fs::Require;

namespace {

// Open and create wait for the slot's gate, which the first mount opens. Nothing else would ever open it,
// so a closed gate refuses at once instead of blocking forever.
bool gate_open(uint8_t slot) {
    // The slot is range-checked before `slots` is indexed, so an out-of-range slot is refused with
    // kNoPartition, just like a slot whose gate is still closed.
    if (slot >= kSlotCount || !frame_state().slots[slot].gate_open) {
        RECFS_FS_ERROR(fs_error::kNoPartition);
        return false;
    }
    return true;
}

// Index of the first entry in use with this name, or -1.
int64_t find_entry(PartitionState& partition, const StoredName& name) {
    // The scan covers every table slot, free ones included, and returns on the first match. If two
    // in-use entries ever shared a name, only the lower index could be reached by name.
    for (uint32_t index = 0; index < partition.descriptor.entry_count; ++index) {
        EntryRef entry(partition.entry(index));
        if (entry.in_use() && entry.has_name(name)) {
            return index;
        }
    }
    return -1;
}

// Callers treat a null or empty name as matching nothing and skip the table scan. Open, find and
// delete then report kNoSuchFile, while create and rename refuse such a name with
// kInvalidArgument.
bool name_empty(const char* name) {
    return name == nullptr || name[0] == '\0';
}

}  // namespace

FileHandle FS_OpenFile(uint8_t slot, uint32_t partition_id, const char* name, uint8_t mode) {
    std::lock_guard guard(file_system_lock());
    if (!gate_open(slot)) {
        return kNoFile;
    }
    // This uses find_partition rather than partition_index_locked, so this function logs the
    // unknown partition and sets kNoPartition itself.
    const int position = fs::find_partition(slot, partition_id);
    if (position < 0) {
        log_line("Undefine Partition \n\r");
        RECFS_FS_ERROR(fs_error::kNoPartition);
        return kNoFile;
    }
    PartitionState& partition = *fs::partition_at(slot, position);
    const StoredName wanted = stored_name(name);
    const int64_t index = name_empty(name) ? -1 : find_entry(partition, wanted);
    if (index < 0) {
        RECFS_FS_ERROR(fs_error::kNoSuchFile);
        return kNoFile;
    }
    EntryRef entry(partition.entry(static_cast<uint32_t>(index)));
    // Only the sides named in `mode` are rewound to block 0 and the first cluster. For example,
    // mode 1 leaves the write position and write cluster where an earlier open left them, while
    // mode 3 rewinds both.
    if (mode & kModeRead) {
        entry.set_read_pos(0);
        entry.set_read_cluster(entry.first_cluster());
    }
    if (mode & kModeWrite) {
        entry.set_write_pos(0);
        entry.set_write_cluster(entry.first_cluster());
    }
    // Open mode accumulates: opening for read an entry already open for write gives 1 | 2 = 3.
    // Bits are removed only by FS_CloseFile.
    entry.set_open_mode(static_cast<uint8_t>(entry.open_mode() | mode));
    // The cached cluster count and last cluster are recomputed from the FAT on every open rather
    // than taken from the stored entry. A broken or looping chain refuses the open.
    const fs::ChainWalk walk = fs::walk_chain(partition, entry.first_cluster());
    if (walk.state != fs::ChainState::kOk) {
        log_line("**** ERROR FAT Damage Line(%d) [(cl(%x),lp(%x)] ****\n\r", __LINE__, walk.bad_cluster,
                 walk.bad_link);
        RECFS_FS_ERROR(fs_error::kFatDamaged);
        return kNoFile;
    }
    entry.set_cluster_count(static_cast<uint16_t>(walk.count));
    entry.set_last_cluster(walk.last);
    char printable[disk::kNameBytes];
    entry.copy_name(printable);
    log_line("OpenFile(%s) rw(%d) ro(%d),wo(%d) fs(%d) rc(%d) wc(%d) lc(%d)\n\r", printable, mode,
             static_cast<int>(entry.read_pos()), static_cast<int>(entry.write_pos()),
             static_cast<int>(entry.size()), entry.read_cluster(), entry.write_cluster(),
             entry.last_cluster());
    // The slot is recorded in memory only; opening writes nothing back to the disk.
    entry.set_slot(slot);
    // The handle carries the slot's current mount generation, so a remount makes it stale.
    return fs::make_handle(slot, position, static_cast<uint32_t>(index));
}

FileHandle FS_CreateFile(uint8_t slot, uint32_t partition_id, const char* name) {
    std::lock_guard guard(file_system_lock());
    if (!gate_open(slot)) {
        return kNoFile;
    }
    // Unlike open, this sets kNoPartition through partition_index_locked and logs nothing of its
    // own.
    const int position = fs::partition_index_locked(slot, partition_id);
    if (position < 0) {
        return kNoFile;
    }
    if (name_empty(name)) {
        RECFS_FS_ERROR(fs_error::kInvalidArgument);
        return kNoFile;
    }
    PartitionState& partition = *fs::partition_at(slot, position);
    const StoredName wanted = stored_name(name);
    const int64_t existing = find_entry(partition, wanted);
    // An existing name still returns a handle, with kFileExists left as the last error. Both sides
    // are rewound and open mode is set to exactly read|write, replacing earlier bits. A damaged
    // chain is only logged here, and the walk's count and last cluster are stored anyway.
    if (existing >= 0) {
        RECFS_FS_ERROR(fs_error::kFileExists);
        EntryRef entry(partition.entry(static_cast<uint32_t>(existing)));
        entry.set_read_pos(0);
        entry.set_write_pos(0);
        entry.set_read_cluster(entry.first_cluster());
        entry.set_write_cluster(entry.first_cluster());
        entry.set_open_mode(kModeRead | kModeWrite);
        const fs::ChainWalk walk = fs::walk_chain(partition, entry.first_cluster());
        if (walk.state != fs::ChainState::kOk) {
            log_line("**** ERROR FAT Damage Line(%d) ****\n\r", __LINE__);
        }
        entry.set_cluster_count(static_cast<uint16_t>(walk.count));
        entry.set_last_cluster(walk.last);
        return fs::make_handle(slot, position, static_cast<uint32_t>(existing));
    }
    int64_t free_index = -1;
    // The new entry takes the first free table slot, and its file number is set to that index
    // below, so the file number equals the table position.
    for (uint32_t index = 0; index < partition.descriptor.entry_count; ++index) {
        if (!disk::entry_in_use(partition.entry(index))) {
            free_index = index;
            break;
        }
    }
    if (free_index < 0) {
        RECFS_FS_ERROR(fs_error::kTableFull);
        log_line("FDT Full (%d)\n\r", static_cast<int>(partition.descriptor.entry_count));
        return kNoFile;
    }
    // The cluster is taken before any entry field is written, so a failed allocation (last error
    // 13) leaves the table unchanged.
    const uint16_t cluster = fs::allocate_cluster(partition, position, fs::AllocPurpose::kCreate);
    if (cluster == 0) {
        return kNoFile;
    }
    const auto index = static_cast<uint32_t>(free_index);
    EntryRef entry(partition.entry(index));
    entry.set_name(wanted);
    entry.set_first_cluster(cluster);
    entry.set_write_cluster(cluster);
    entry.set_read_cluster(cluster);
    entry.set_last_cluster(cluster);
    entry.set_cluster_count(1);
    entry.set_size(0);
    entry.set_read_pos(0);
    entry.set_write_pos(0);
    entry.set_partition_id(static_cast<uint8_t>(partition_id));
    entry.set_partition_pos(static_cast<uint8_t>(position));
    entry.set_slot(slot);
    entry.set_file_number(static_cast<uint16_t>(index));
    entry.set_open_mode(kModeRead | kModeWrite);
    // The not-closed flag stays 1 until FS_CloseFile clears it. The mount deletes any in-use entry
    // that still carries it.
    entry.set_not_closed(1);
    entry.set_magic(disk::kEntryMagicInUse);
    // A one-cluster chain: the FAT cell marks the end and the back link 0 means no predecessor.
    partition.fat_set(cluster, disk::kFatEnd);
    partition.back_cells()[cluster] = 0;
    // A failed write-back leaves the file in memory as never closed (the next mount removes it), but the
    // caller learns that it did not reach the disk.
    if (fs::flush_file_entry(slot, position, index) != 0) {
        return kNoFile;
    }
    return fs::make_handle(slot, position, index);
}

int32_t FS_CloseFile(FileHandle file, uint8_t mode_bits) {
    std::lock_guard guard(file_system_lock());
    // Only the magic is required, so an entry whose file number reads free but whose magic is in
    // use can still be closed.
    std::optional<FileRef> ref = fs::resolve(file, Require::kMagic, __LINE__);
    if (!ref) {
        return -1;
    }
    // Only the given bits are cleared: open mode 3 closed with 2 leaves 1. The not-closed flag is
    // cleared whatever bits are passed, so any close makes the file survive the next mount.
    ref->entry.set_open_mode(static_cast<uint8_t>(ref->entry.open_mode() & ~mode_bits));
    ref->entry.set_not_closed(0);
    return fs::flush_file_entry(ref->slot, ref->position, ref->index);
}

namespace fs {

int32_t delete_entry(uint8_t slot, int position, uint32_t index) {
    PartitionState& partition = *partition_at(slot, position);
    EntryRef entry(partition.entry(index));
    // A chain that fails to free (self-link or a link outside the partition) makes free_chain
    // return nonzero. The entry is still marked free and the lists rebuilt in memory, but it is
    // then not written back and -1 is returned.
    const int32_t freed = free_chain(partition, entry.first_cluster());
    entry.set_file_number(disk::kFreeFileNumber);
    entry.set_first_cluster(0);
    entry.set_open_mode(0);
    // Clearing the magic makes resolve refuse every outstanding handle to this index with last
    // error 21.
    entry.set_magic(0);
    entry.set_slot(slot);
    rebuild_lists(partition);
    if (freed != 0) {
        RECFS_FS_ERROR(fs_error::kFatDamaged);
        return -1;
    }
    return flush_file_entry(slot, position, index);
}

}  // namespace fs

// Deletion neither waits for the gate nor looks at the entry's open mode. Handles still held to
// the file fail afterwards because the magic is cleared.
int32_t FS_DeleteFile(uint8_t slot, uint32_t partition_id, const char* name) {
    std::lock_guard guard(file_system_lock());
    const int position = fs::partition_index_locked(slot, partition_id);
    if (position < 0) {
        return -1;
    }
    PartitionState& partition = *fs::partition_at(slot, position);
    const int64_t index = name_empty(name) ? -1 : find_entry(partition, stored_name(name));
    if (index < 0) {
        RECFS_FS_ERROR(fs_error::kNoSuchFile);
        return -1;
    }
    return fs::delete_entry(slot, position, static_cast<uint32_t>(index));
}

int32_t FS_RenameFile(uint8_t slot, uint32_t partition_id, const char* old_name, const char* new_name) {
    std::lock_guard guard(file_system_lock());
    const int position = fs::partition_index_locked(slot, partition_id);
    if (position < 0) {
        return -1;
    }
    if (name_empty(new_name)) {
        RECFS_FS_ERROR(fs_error::kInvalidArgument);
        return -1;
    }
    PartitionState& partition = *fs::partition_at(slot, position);
    const StoredName wanted = stored_name(new_name);
    // The new name is checked before the old one is looked up, so renaming a file to its own name
    // fails with kFileExists.
    if (find_entry(partition, wanted) >= 0) {
        RECFS_FS_ERROR(fs_error::kFileExists);
        return -1;
    }
    const int64_t index = name_empty(old_name) ? -1 : find_entry(partition, stored_name(old_name));
    if (index < 0) {
        RECFS_FS_ERROR(fs_error::kNoSuchFile);
        return -1;
    }
    // Only the name and slot change; the chain, size and positions stay as they are.
    EntryRef entry(partition.entry(static_cast<uint32_t>(index)));
    entry.set_name(wanted);
    entry.set_slot(slot);
    return fs::flush_file_entry(slot, position, static_cast<uint32_t>(index));
}

// The look-up leaves positions, open mode and the chain untouched and does not wait for the gate.
FileHandle FS_FindFile(uint8_t slot, uint32_t partition_id, const char* name) {
    std::lock_guard guard(file_system_lock());
    const int position = fs::find_partition(slot, partition_id);
    if (position < 0) {
        log_line("Undefine Partition \n\r");
        RECFS_FS_ERROR(fs_error::kNoPartition);
        return kNoFile;
    }
    PartitionState& partition = *fs::partition_at(slot, position);
    const int64_t index = name_empty(name) ? -1 : find_entry(partition, stored_name(name));
    if (index < 0) {
        RECFS_FS_ERROR(fs_error::kNoSuchFile);
        return kNoFile;
    }
    return fs::make_handle(slot, position, static_cast<uint32_t>(index));
}

namespace {

// The first entry in use at or after `from`, as a handle.
FileHandle first_in_use_from(uint8_t slot, int position, uint32_t from) {
    PartitionState& partition = *fs::partition_at(slot, position);
    // A `from` equal to entry_count skips the loop and returns kNoFile without setting a last
    // error.
    for (uint32_t index = from; index < partition.descriptor.entry_count; ++index) {
        if (disk::entry_in_use(partition.entry(index))) {
            return fs::make_handle(slot, position, index);
        }
    }
    return kNoFile;
}

}  // namespace

int32_t FS_CountFiles(uint8_t slot, uint32_t partition_id) {
    std::lock_guard guard(file_system_lock());
    const int position = fs::find_partition(slot, partition_id);
    // An unknown partition gives 0 without a last error, so the result alone cannot tell an empty
    // partition from a missing one.
    if (position < 0) {
        return 0;
    }
    PartitionState& partition = *fs::partition_at(slot, position);
    int32_t count = 0;
    for (uint32_t index = 0; index < partition.descriptor.entry_count; ++index) {
        if (disk::entry_in_use(partition.entry(index))) {
            ++count;
        }
    }
    return count;
}

FileHandle FS_FirstFile(uint8_t slot, uint32_t partition_id) {
    std::lock_guard guard(file_system_lock());
    const int position = fs::partition_index_locked(slot, partition_id);
    if (position < 0) {
        return kNoFile;
    }
    // kNoFile here means the partition has no file in use, and no last error is set for that.
    return first_in_use_from(slot, position, 0);
}

FileHandle FS_NextFile(uint8_t slot, uint32_t partition_id, FileHandle after) {
    std::lock_guard guard(file_system_lock());
    const int position = fs::partition_index_locked(slot, partition_id);
    if (position < 0) {
        return kNoFile;
    }
    // The cursor need not name a file in use any more (it may have been deleted since), only this
    // partition's table under the current mount.
    std::optional<FileRef> ref = fs::decode_handle(after);
    // A cursor from another slot or partition is refused with kInvalidArgument. A cursor at index
    // 4 resumes the scan at index 5.
    if (!ref || ref->slot != slot || ref->position != position) {
        RECFS_FS_ERROR(fs_error::kInvalidArgument);
        return kNoFile;
    }
    return first_in_use_from(slot, position, ref->index + 1);
}

FileHandle FS_FileByOrdinal(uint8_t slot, uint32_t partition_id, uint32_t ordinal) {
    std::lock_guard guard(file_system_lock());
    const int position = fs::partition_index_locked(slot, partition_id);
    if (position < 0) {
        return kNoFile;
    }
    PartitionState& partition = *fs::partition_at(slot, position);
    // Ordinals count in-use entries from 0 in table order. With entries in use at indexes 0, 3 and
    // 7, ordinal 2 gives index 7 and ordinal 3 fails with kNoSuchFile. Each call rescans from the
    // start.
    uint32_t seen = 0;
    for (uint32_t index = 0; index < partition.descriptor.entry_count; ++index) {
        if (disk::entry_in_use(partition.entry(index))) {
            if (seen == ordinal) {
                return fs::make_handle(slot, position, index);
            }
            ++seen;
        }
    }
    RECFS_FS_ERROR(fs_error::kNoSuchFile);
    return kNoFile;
}

int32_t FS_PartitionIndex(uint8_t slot, uint32_t partition_id) {
    std::lock_guard guard(file_system_lock());
    return fs::partition_index_locked(slot, partition_id);
}

int32_t FS_GetPartitionBlockBytes(uint8_t slot, uint32_t partition_id) {
    std::lock_guard guard(file_system_lock());
    const int position = fs::partition_index_locked(slot, partition_id);
    if (position < 0) {
        return -1;
    }
    return static_cast<int32_t>(fs::partition_at(slot, position)->layout.block_bytes);
}

}  // namespace tapelift::recfs
