// Agreement of a partition's FAT and file table after loading, and the repair of stale positions.
//
// A stop between a FAT write and the entry write (the write-back order is FAT, entry, FAT, entry) leaves a
// copy whose chains run into free clusters or whose allocated clusters no file reaches. Such a copy loads
// with clean CRCs, so the mount asks this check and runs recovery when it fails; otherwise a later
// allocation would hand one file's clusters to another.

#include "recfs/filesys/fs_internal.h"
#include "recfs/filesys/mount.h"

namespace tapelift::recfs {

ConsistencyReport check_partition_consistency(uint8_t slot, int position) {
    ConsistencyReport report;
    PartitionState* partition = fs::partition_at(slot, position);
    if (partition == nullptr) {
        return report;
    }
    PoolBuffer claimed;
    if (!claimed.allocate(partition->clusters())) {
        return report;  // no memory for the check: the partition loads as it is
    }
    uint8_t* owner = claimed.data();
    for (uint32_t index = 0; index < partition->descriptor.entry_count; ++index) {
        EntryRef entry(partition->entry(index));
        if (!entry.in_use()) {
            continue;
        }
        uint16_t cluster = entry.first_cluster();
        while (cluster != 0) {
            if (!partition->valid_cluster(cluster) || owner[cluster] != 0) {
                ++report.damaged_chains;
                break;
            }
            const uint16_t link = partition->fat_get(cluster);
            if (link == disk::kFatFree) {
                ++report.damaged_chains;
                break;
            }
            owner[cluster] = 1;
            if (link == disk::kFatEnd) {
                break;
            }
            cluster = link;
        }
    }
    // Cluster 0 is never given to a file; a formatter may mark it taken so that it never reaches the free
    // list.
    for (uint32_t cluster = 1; cluster < partition->clusters(); ++cluster) {
        if (partition->fat_get(cluster) != disk::kFatFree && owner[cluster] == 0) {
            ++report.unreachable_clusters;
        }
    }
    return report;
}

namespace fs {

// Positions are kept on disk but only meaningful with the cluster that holds them. A position beyond the
// size, or a cluster that is not the chain's cluster for that position, is reset to block 0 of the first
// cluster, so no later seek starts from another file's cluster.
void repair_positions(PartitionState& partition) {
    const uint32_t per_cluster = partition.blocks_per_cluster();
    for (uint32_t index = 0; index < partition.descriptor.entry_count; ++index) {
        EntryRef entry(partition.entry(index));
        if (!entry.in_use()) {
            continue;
        }
        const uint16_t first = entry.first_cluster();
        const ChainWalk walk = walk_chain(partition, first);
        // A size the chain cannot hold (with the empty cluster that follows a full one) is cut to the largest
        // size it holds: a truncation whose FAT reached the disk before its entry did.
        const uint64_t capacity = static_cast<uint64_t>(walk.count) * per_cluster;
        if (walk.state == ChainState::kOk && walk.count > 0 && entry.size() >= capacity) {
            log_line("Repair File(%d) size(%d) to chain of %d clusters\n\r", static_cast<int>(index),
                     static_cast<int>(entry.size()), static_cast<int>(walk.count));
            entry.set_size(static_cast<uint32_t>(capacity - 1));
        }
        entry.set_cluster_count(static_cast<uint16_t>(walk.count));
        entry.set_last_cluster(walk.last);
        auto holds = [&](uint32_t position, uint16_t cluster) {
            return position <= entry.size() &&
                   step_forward(partition, first, position / per_cluster) == cluster && cluster != 0;
        };
        if (!holds(entry.read_pos(), entry.read_cluster())) {
            entry.set_read_pos(0);
            entry.set_read_cluster(first);
        }
        if (!holds(entry.write_pos(), entry.write_cluster())) {
            entry.set_write_pos(0);
            entry.set_write_cluster(first);
        }
    }
}

}  // namespace fs

}  // namespace tapelift::recfs
