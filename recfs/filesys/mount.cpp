// Mount: read the partition table at the slot's base LBA and load every partition, choosing between the two
// metadata copies, removing files that were never closed and recovering damaged tables.

#include "recfs/filesys/mount.h"

#include <cstring>

#include "recfs/filesys/copy_choice.h"
#include "recfs/filesys/fs_internal.h"

namespace tapelift::recfs {

namespace fs {
// This is defined elsewhere in fs and is called as the last step of loading a partition.
void repair_positions(PartitionState& partition);
}

namespace {

void release_slot_tables(SlotState& slot_state) {
    slot_state.release_partitions();
}

}  // namespace

namespace fs {

CopyLoad load_partition_copy(uint8_t slot, int position, PartitionState& partition, int copy) {
    CopyLoad load;
    const disk::PartitionLayout& layout = partition.layout;
    if (read_blocks(slot, partition, layout.fat_copy_block(copy), layout.fat_blocks, partition.fat.data()) !=
        0) {
        log_line("Read FAT (%d) Fail LBA(%x) block(%d)\n\r", position,
                 static_cast<unsigned>(layout.fat_copy_block(copy)), static_cast<int>(layout.fat_blocks));
        RECFS_FS_ERROR(fs_error::kReadFailed);
        // On a FAT read failure both buffers are zeroed, so nothing from an earlier copy's load
        // survives. A CRC failure or a table read failure leaves whatever was read.
        std::memset(partition.fat.data(), 0, partition.fat.size());
        std::memset(partition.table.data(), 0,
                    static_cast<size_t>(partition.descriptor.entry_count) * partition.entry_size);
        load.result = kCopyFatUnusable;
        load.fault = CopyLoad::Fault::kFatRead;
        return load;
    }
    // The CRC covers descriptor.fat_bytes, not the whole allocated buffer.
    if (!disk::fat_crc_ok(partition.fat.data(), partition.descriptor.fat_bytes)) {
        RECFS_FS_ERROR(fs_error::kFatDamaged);
        load.result = kCopyFatUnusable;
        load.fault = CopyLoad::Fault::kFatCrc;
        return load;
    }
    if (read_blocks(slot, partition, layout.table_copy_block(copy), layout.table_blocks,
                    partition.table.data()) != 0) {
        log_line("****** Error Load FDT Fail *****\n\r");
        RECFS_FS_ERROR(fs_error::kReadFailed);
        load.result = kCopyFatUnusable;
        load.fault = CopyLoad::Fault::kTableRead;
        return load;
    }
    for (uint32_t index = 0; index < partition.descriptor.entry_count; ++index) {
        EntryRef entry(partition.entry(index));
        if (!entry.in_use()) {
            continue;
        }
        if (!disk::entry_crc_ok(entry.bytes(), partition.entry_size)) {
            log_line("File(%d) CRC Error fd(%d) crc(%x) != crc(%x) FSize(%d) \n\r", static_cast<int>(index),
                     entry.file_number(), disk::entry_crc(entry.bytes(), partition.entry_size),
                     disk::load_u32_le(entry.bytes(), disk::kEntryCrc),
                     static_cast<int>(partition.entry_size));
            // A failing entry is freed in memory only. Its clusters stay marked in the FAT,
            // because no chain is freed here.
            entry.set_file_number(disk::kFreeFileNumber);
            entry.set_magic(0);
            ++load.bad;
            load.bad_entries.push_back(index);
        } else {
            ++load.good;
        }
    }
    // Example: 10 good and 1 bad entries give kCopyBadEntries.
    load.result = load.bad > 0 ? kCopyBadEntries : kCopyClean;
    return load;
}

}  // namespace fs

int32_t FS_LoadPartitionCopy(uint8_t slot, int position, int copy, int* good_entries, int* bad_entries) {
    const fs::CopyLoad load =
        fs::load_partition_copy(slot, position, *fs::partition_at(slot, position), copy);
    // The counters are written only when the load had no fault. After a fault, the caller's
    // variables keep their previous values, which is why the mount initialises them to 0.
    if (load.fault == fs::CopyLoad::Fault::kNone) {
        if (good_entries != nullptr) {
            *good_entries = load.good;
        }
        if (bad_entries != nullptr) {
            *bad_entries = load.bad;
        }
    }
    return load.result;
}

int32_t LoadPartitionFromDisk(uint8_t slot, uint32_t partition_id) {
    SlotState& slot_state = frame_state().slots[slot];
    const uint8_t* table = slot_state.partition_table.data();
    int position = -1;
    // The descriptor is found by id in the raw table, and the first match wins.
    for (int p = 0; p < disk::kMaxPartitions; ++p) {
        if (disk::load_u32_le(table, disk::descriptor_offset(p) + disk::kDescId) == partition_id) {
            position = p;
            break;
        }
    }
    if (position < 0) {
        RECFS_FS_ERROR(fs_error::kNoPartition);
        log_line("***** Error Load Partition: Partion not exist %d\n\r", static_cast<int>(partition_id));
        return -1;
    }
    PartitionState& partition = slot_state.partitions[static_cast<size_t>(position)];
    // Releasing first makes a remount start from empty buffers rather than the previous mount's
    // tables.
    partition.release();
    std::memcpy(partition.raw_descriptor, table + disk::descriptor_offset(position), disk::kDescriptorBytes);
    partition.descriptor = disk::decode_descriptor(partition.raw_descriptor);
    const std::string problem = disk::check_descriptor(partition.descriptor);
    // placed_after_table reads slot_state.base_lba, which FS_Mount sets before it loads any
    // partition.
    if (!problem.empty() || !disk::placed_after_table(partition.descriptor, slot_state.base_lba)) {
        log_line("Bad partition descriptor p(%d): %s\n\r", position,
                 problem.empty() ? "placed over the partition table" : problem.c_str());
        RECFS_FS_ERROR(fs_error::kBadPartitionTable);
        return -1;
    }
    partition.layout = disk::layout_of(partition.descriptor);
    partition.entry_size = disk::entry_bytes(partition.descriptor);
    if (!partition.fat.allocate(partition.layout.fat_buffer_bytes(), false)) {
        log_line("Error FAT Alloc of %d\n\r", static_cast<int>(partition.descriptor.fat_bytes));
        RECFS_FS_ERROR(fs_error::kNoMemory);
        return -1;
    }
    // The lists get clusters() + 1 cells, so they can be indexed directly by cluster number up to
    // clusters() inclusive, as create does with back_cells()[cluster].
    const size_t list_bytes = (static_cast<size_t>(partition.clusters()) + 1) * sizeof(uint16_t);
    bool allocated = partition.table.allocate(partition.layout.table_buffer_bytes());
    if (!allocated) {
        log_line("Error FDT Alloc of %d\n\r", static_cast<int>(partition.descriptor.table_bytes));
    } else {
        // The free list is allocated only after the table succeeds, and the back links only after
        // the free list does.
        allocated = partition.free_list.allocate(list_bytes) && partition.back_links.allocate(list_bytes);
    }
    if (!allocated) {
        RECFS_FS_ERROR(fs_error::kNoMemory);
        log_line("Error: LoadPartitionFromDisk \n\r");
        set_partition_status(position, 6);
        partition.release();
        return -1;
    }
    // `loaded` must be set before the copies are read, because FS_LoadPartitionCopy reaches the
    // partition through partition_at, which returns null for unloaded ones.
    partition.loaded = true;

    set_partition_status(position, 0);
    bool recover = false;
    int good0 = 0, bad0 = 0, good1 = 0, bad1 = 0;
    const int32_t g0 = FS_LoadPartitionCopy(slot, position, 0, &good0, &bad0);
    if (g0 != kCopyClean) {
        // Copy 1 is read only when copy 0 is not clean. Its load overwrites the same buffers, so
        // keeping copy 0 needs the reload below. Any unclean copy 0 forces recovery, which
        // rewrites both copies.
        const int32_t g1 = FS_LoadPartitionCopy(slot, position, 1, &good1, &bad1);
        log_line("Series problem loading File System\n\r");
        recover = true;
        const CopyChoice choice = choose_metadata_copy(g0, g1, bad0, bad1);
        if (choice.reload_copy0) {
            FS_LoadPartitionCopy(slot, position, 0, &good0, &bad0);
        }
        set_partition_status(position, choice.status);
        if (choice.kept < 0) {
            // Neither FAT is usable. Rebuilding from an empty table would rewrite both copies as an empty
            // partition; leave the disk alone and the partition out of the mount instead.
            log_line("No usable FAT copy in partition(%d)\n\r", static_cast<int>(partition_id));
            RECFS_FS_ERROR(fs_error::kFatDamaged);
            partition.release();
            return -1;
        }
    }
    // The lists are rebuilt from the loaded FAT before the consistency check uses them.
    fs::rebuild_lists(partition);

    // Agreement of FAT and file table, and recovery, come before the removal of never-closed files, which
    // frees their chains and must not free clusters that another file holds.
    const ConsistencyReport report = check_partition_consistency(slot, position);
    if (!report.consistent()) {
        log_line("FAT and file table disagree: %d damaged chains, %d unreachable clusters\n\r",
                 report.damaged_chains, report.unreachable_clusters);
        recover = true;
    }
    if (recover) {
        fs::recover_partition(slot, partition_id);
    }

    // Every never-closed file is deleted, and each deletion is written back to both copies. This
    // runs after recovery so that no cluster is freed twice.
    for (uint32_t index = 0; index < partition.descriptor.entry_count; ++index) {
        EntryRef entry(partition.entry(index));
        if (entry.in_use() && entry.not_closed() == 1) {
            fs::delete_entry(slot, position, index);
        }
    }
    // Open modes are cleared on every entry, including free ones, since the stored entry still
    // carries the open mode it had when it was last written.
    for (uint32_t index = 0; index < partition.descriptor.entry_count; ++index) {
        EntryRef(partition.entry(index)).set_open_mode(0);
    }
    // Recovery and the deletions may have changed the FAT, so the lists are rebuilt again before
    // positions are repaired.
    fs::rebuild_lists(partition);
    fs::repair_positions(partition);
    log_line("LoadPart Exit OK\n\r");
    return 0;
}

int32_t FS_Mount(uint8_t slot, uint32_t base_lba, MountRecord* record) {
    SlotState& slot_state = frame_state().slots[slot];
    PoolBuffer scratch;
    if (!scratch.allocate(8192)) {
        RECFS_FS_ERROR(fs_error::kNoMemory);
        return -1;
    }
    *record = MountRecord{};
    if (!slot_state.partition_table.allocate(disk::kPartitionTableBytes)) {
        RECFS_FS_ERROR(fs_error::kBadPartitionTable);
        return -1;
    }
    // A failed read only sets kReadFailed. The scratch contents are still copied, and the CRC and
    // magic check below decides whether the table is usable.
    if (FS_ReadSectors(disk::kPartitionTableReadSectors, slot, scratch.data(), base_lba) != 0) {
        RECFS_FS_ERROR(fs_error::kReadFailed);
    }
    uint8_t* table = slot_state.partition_table.data();
    std::memcpy(table, scratch.data(), disk::kPartitionTableBytes);
    scratch.reset();

    bool usable = true;
    const disk::TableProblem problem = disk::check_partition_table(table);
    // The version is read only after the CRC and magic pass. For a bad version, record->version is
    // still filled in before the mount is refused.
    if (problem == disk::TableProblem::kCrc || problem == disk::TableProblem::kMagic) {
        RECFS_FS_ERROR(fs_error::kBadPartitionTable);
        usable = false;
    } else {
        record->version = static_cast<int32_t>(disk::load_u32_le(table, disk::kTableVersion));
        slot_state.version_low = static_cast<uint8_t>(record->version);
        if (problem == disk::TableProblem::kVersion) {
            record->state = 1;
            RECFS_FS_ERROR(fs_error::kBadVersion);
            usable = false;
        }
    }
    if (!usable) {
        release_slot_tables(slot_state);
        return -1;
    }

    record->state = 3;
    slot_state.base_lba = base_lba;  // placement checks of the partitions need it now
    for (int position = 0; position < disk::kMaxPartitions; ++position) {
        const uint8_t* descriptor = table + disk::descriptor_offset(position);
        const uint32_t id = disk::load_u32_le(descriptor, disk::kDescId);
        // Descriptors carrying kUnusedPartitionId are skipped without any log line.
        if (id == disk::kUnusedPartitionId) {
            continue;
        }
        log_line("Load par p(%d) parId(%d) FDTSize(%d),FATSize(%d) offsetB(%d) \n\r", position,
                 static_cast<int>(id), static_cast<int>(disk::load_u32_le(descriptor, disk::kDescTableBytes)),
                 static_cast<int>(disk::load_u32_le(descriptor, disk::kDescFatBytes)),
                 static_cast<int>(disk::load_u32_le(descriptor, disk::kDescDataOffset)));
        // A partition that fails to load is left out while the others still mount.
        if (LoadPartitionFromDisk(slot, id) != 0) {
            continue;
        }
        // Summaries are packed by loaded_count, so summary i need not describe partition position
        // i.
        MountedPartitionSummary& summary = record->partitions[record->loaded_count];
        std::memcpy(summary.descriptor_head, descriptor, sizeof summary.descriptor_head);
        summary.kind = 3;
        summary.status = partition_status(position);
        ++record->loaded_count;
    }
    // At least one partition must load. Otherwise the slot's tables are released and the mount
    // fails.
    if (record->loaded_count == 0) {
        release_slot_tables(slot_state);
        return -1;
    }
    return 0;
}

}  // namespace tapelift::recfs
