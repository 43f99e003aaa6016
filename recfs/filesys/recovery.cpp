// Recovery: rebuild a partition's FAT from the chains its valid entries describe, drop the files whose
// chains are damaged or collide, and rewrite both on-disk copies.

#include <cstring>

#include "recfs/filesys/fs_internal.h"

namespace tapelift::recfs::fs {

namespace {

// Claims the chain of one entry in the temporary FAT. False when the chain is damaged: it leaves the
// partition, reaches a cluster the loaded FAT marks free, or one already claimed (by another file, or by
// itself in a loop); the clusters it had claimed are then released again.
bool claim_chain(PartitionState& partition, EntryRef entry, uint8_t* temporary) {
    const uint16_t first = entry.first_cluster();
    entry.set_last_cluster(first);
    entry.set_cluster_count(0);
    uint32_t claimed = 0;
    uint16_t cluster = first;
    bool damaged = false;
    while (cluster != 0 && cluster != disk::kFatEnd) {
        if (!partition.valid_cluster(cluster) || disk::fat_entry(temporary, cluster) != 0 ||
            partition.fat_get(cluster) == disk::kFatFree) {
            damaged = true;
            break;
        }
        const uint16_t link = partition.fat_get(cluster);
        disk::set_fat_entry(temporary, cluster, link);
        ++claimed;
        entry.set_cluster_count(static_cast<uint16_t>(claimed));
        entry.set_last_cluster(cluster);
        cluster = link;
    }
    if (!damaged) {
        return true;
    }
    cluster = first;
    for (uint32_t i = 0; i < claimed; ++i) {
        const uint16_t link = disk::fat_entry(temporary, cluster);
        disk::set_fat_entry(temporary, cluster, 0);
        cluster = link;
    }
    return false;
}

}  // namespace

int32_t recover_partition(uint8_t slot, uint32_t partition_id) {
    log_line("++++++++  recovery Partition(%d) +++++++++\n\r", static_cast<int>(partition_id));
    const int position = find_partition(slot, partition_id);
    if (position < 0) {
        log_line("Invalid Partition ID(%d) \n\r", static_cast<int>(partition_id));
        return -1;
    }
    PartitionState& partition = *partition_at(slot, position);
    const uint32_t fat_bytes = partition.descriptor.fat_bytes;
    // The temporary FAT has the layout of a FAT copy (CRC word first) so the same accessors serve both.
    PoolBuffer temporary;
    if (!temporary.allocate(disk::kFatEntries + fat_bytes)) {
        log_line("Temporary FAT allocation fail\n\r");
        RECFS_FS_ERROR(fs_error::kNoMemory);
        return 6;
    }
    log_line("Create new FAT from The File Table  \n\r");
    int damaged_files = 0;
    // Closed files claim their clusters before files that were never closed: those are removed after the
    // mount anyway, and must not cost a closed file its data when both chains meet.
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t index = 0; index < partition.descriptor.entry_count; ++index) {
            EntryRef entry(partition.entry(index));
            if (!entry.in_use() || (entry.not_closed() != 0) != (pass == 1)) {
                continue;
            }
            char name[disk::kNameBytes];
            entry.copy_name(name);
            log_line("Test File %s  FatEntry(%d)\n\r", name, entry.first_cluster());
            if (claim_chain(partition, entry, temporary.data())) {
                disk::seal_entry(entry.bytes(), partition.entry_size);
                continue;
            }
            entry.set_file_number(disk::kFreeFileNumber);
            entry.set_first_cluster(0);
            entry.set_magic(0);
            log_line("*** Error File %s  FatEntry(%d) Damage\n\r", name, 0);
            ++damaged_files;
        }
    }
    if (damaged_files > 0) {
        log_line("Recovery In FDT find %d damage files  \n\r", damaged_files);
    }
    int differences = 0;
    if (fat_bytes > 1) {
        for (uint32_t cluster = 0; cluster < fat_bytes / 2; ++cluster) {
            const uint16_t rebuilt = disk::fat_entry(temporary.data(), cluster);
            if (partition.fat_get(cluster) != rebuilt) {
                partition.fat_set(cluster, rebuilt);
                ++differences;
            }
        }
    }
    if (differences > 0) {
        log_line("**** Recovery Partition(%d) find FAT Diff(%d)\n\r", static_cast<int>(partition_id),
                 differences);
    }
    temporary.reset();
    rebuild_lists(partition);
    flush_partition(slot, position, 3);
    log_line("---------  Recovery File System ------------\n\r");
    return 0;
}

}  // namespace tapelift::recfs::fs

namespace tapelift::recfs {

int32_t FS_RecoverPartition(uint8_t slot, uint32_t partition_id) {
    std::lock_guard guard(file_system_lock());
    return fs::recover_partition(slot, partition_id);
}

}  // namespace tapelift::recfs
