// Cluster chains: walking, allocation from the free list, freeing, and the free and back-link lists.
// Every link read from the FAT is checked against the partition's clusters before it is followed.

#include <climits>
#include <cstring>

#include "recfs/filesys/fs_internal.h"

namespace tapelift::recfs::fs {

// Follows FAT links from first. count is the number of clusters visited and last is the final one;
// for example, the chain 5→9→end gives count 2 and last 9. A first cluster of 0 returns the
// default walk. An invalid cluster, or a link into a free cell, ends the walk as kBroken, and a
// cluster linking to itself ends it as kSelfLink. In each case bad_cluster names where the walk
// stopped.
ChainWalk walk_chain(const PartitionState& partition, uint16_t first) {
    ChainWalk walk;
    if (first == 0) {
        return walk;
    }
    uint16_t cluster = first;
    while (true) {
        // A chain cannot visit more clusters than the partition has without revisiting one, so
        // this count guard also stops loops that run through several clusters.
        if (!partition.valid_cluster(cluster) || walk.count >= partition.clusters()) {
            walk.state = ChainState::kBroken;
            walk.bad_cluster = cluster;
            return walk;
        }
        const uint16_t link = partition.fat_get(cluster);
        ++walk.count;
        walk.last = cluster;
        if (link == disk::kFatEnd) {
            return walk;
        }
        if (link == cluster) {
            walk.state = ChainState::kSelfLink;
            walk.bad_cluster = cluster;
            walk.bad_link = link;
            return walk;
        }
        if (link == disk::kFatFree) {
            walk.state = ChainState::kBroken;
            walk.bad_cluster = cluster;
            walk.bad_link = link;
            return walk;
        }
        cluster = link;
    }
}

// The free list is threaded through free_cells: cell 0 is the head, each cell names the next free
// cluster, and kFatEnd ends the list. On failure this returns 0 and sets partition status 34 (list
// empty), 36 (head is 0), 37 (head beyond the partition) or 35 (FAT cell not free). The FAT itself
// is not marked here.
uint16_t allocate_cluster(PartitionState& partition, int position, AllocPurpose purpose) {
    uint16_t* free_cells = partition.free_cells();
    const uint16_t cluster = free_cells[0];
    if (cluster == disk::kFatEnd) {
        log_line(purpose == AllocPurpose::kCreate ? "Error: Alloc Fail \n\r"
                                                  : "Error: Read File end of disk \n\r");
        set_partition_status(position, 34);
        RECFS_FS_ERROR(fs_error::kNoFreeCluster);
        return 0;
    }
    int damage = 0;
    if (cluster == 0) {
        damage = 36;
    } else if (cluster >= partition.clusters()) {
        damage = 37;
    } else {
        // The head moves on before the FAT check, so a cluster found damaged with status 35 is
        // already off the list and is not offered again.
        free_cells[0] = free_cells[cluster];
        if (partition.fat_get(cluster) != disk::kFatFree) {
            damage = 35;
        }
    }
    if (damage != 0) {
        set_partition_status(position, damage);
        if (purpose == AllocPurpose::kCreate) {
            log_line("Error: Alloc Fail \n\r");
        } else {
            log_line("Error: Alloc cluster Damage type(%d)  \n\r", damage);
        }
        RECFS_FS_ERROR(fs_error::kNoFreeCluster);
        return 0;
    }
    return cluster;
}

// If last is 7 and cluster is 12, then FAT[7] becomes 12, FAT[12] becomes end, back[12] becomes 7,
// the count rises by one and last becomes 12. When last is not a valid cluster, nothing is linked
// to the new cluster and its back cell receives that value.
void append_cluster(PartitionState& partition, EntryRef entry, uint16_t cluster) {
    const uint16_t last = entry.last_cluster();
    if (partition.valid_cluster(last)) {
        partition.fat_set(last, cluster);
    }
    partition.fat_set(cluster, disk::kFatEnd);
    partition.back_cells()[cluster] = last;
    entry.set_cluster_count(static_cast<uint16_t>(entry.cluster_count() + 1));
    entry.set_last_cluster(cluster);
}

// Returns -1 at an invalid cluster, or at a self-link after freeing that cell; otherwise it
// returns 0 at end or 0. Only the FAT changes here: free_cells keeps its old list, and
// rebuild_lists is what threads the freed cells into it.
int32_t free_chain(PartitionState& partition, uint16_t first) {
    uint16_t cluster = first;
    // Each visited entry becomes 0, so a loop ends at its second visit.
    while (cluster != 0 && cluster != disk::kFatEnd) {
        if (!partition.valid_cluster(cluster)) {
            return -1;
        }
        const uint16_t link = partition.fat_get(cluster);
        partition.fat_set(cluster, disk::kFatFree);
        if (link == cluster) {
            return -1;
        }
        cluster = link;
    }
    return 0;
}

// The free list is rebuilt in ascending cluster order. With free cells 3 and 8, free[0]=3,
// free[3]=8 and free[8]=kFatEnd; with none, free[0]=kFatEnd. Each link also sets back_cells[link]
// to the cluster that points to it.
void rebuild_lists(PartitionState& partition) {
    const uint32_t clusters = partition.clusters();
    uint16_t* free_cells = partition.free_cells();
    uint16_t* back_cells = partition.back_cells();
    std::memset(back_cells, 0, (size_t{clusters} + 1) * sizeof(uint16_t));
    // One pass over the FAT for both lists: every mount and truncation runs this over every cluster.
    const uint8_t* fat = partition.fat.data();
    uint32_t previous = 0;  // cluster 0 only serves as the head
    for (uint32_t cluster = 1; cluster < clusters; ++cluster) {
        const uint16_t link = disk::fat_entry(fat, cluster);
        if (link == disk::kFatFree) {
            free_cells[previous] = static_cast<uint16_t>(cluster);
            previous = cluster;
        } else if (link != disk::kFatEnd && link < clusters) {
            back_cells[link] = static_cast<uint16_t>(cluster);
        }
    }
    free_cells[previous] = disk::kFatEnd;
}

// Follows steps FAT links and returns 0 if any cluster on the way, or the final one, is invalid.
// With steps 0 it returns from itself when from is valid.
uint16_t step_forward(const PartitionState& partition, uint16_t from, uint32_t steps) {
    uint16_t cluster = from;
    for (uint32_t i = 0; i < steps; ++i) {
        if (!partition.valid_cluster(cluster)) {
            return 0;
        }
        cluster = partition.fat_get(cluster);
    }
    return partition.valid_cluster(cluster) ? cluster : 0;
}

// This mirrors step_forward through back_cells, so it depends on rebuild_lists or append_cluster
// having filled those cells.
uint16_t step_backward(PartitionState& partition, uint16_t from, uint32_t steps) {
    uint16_t cluster = from;
    for (uint32_t i = 0; i < steps; ++i) {
        if (!partition.valid_cluster(cluster)) {
            return 0;
        }
        cluster = partition.back_cells()[cluster];
    }
    return partition.valid_cluster(cluster) ? cluster : 0;
}

}  // namespace tapelift::recfs::fs

namespace tapelift::recfs {

// Counts the free list under file_system_lock and returns -1 when the slot has no such partition.
// The count stops at clusters(), or at a logged damage point (a cell beyond the partition or one
// linking to itself), so a damaged list cannot loop forever.
int32_t FS_GetFreeBlocks(uint8_t slot, uint32_t partition_id) {
    std::lock_guard guard(file_system_lock());
    const int position = fs::partition_index_locked(slot, partition_id);
    if (position < 0) {
        return -1;
    }
    PartitionState& partition = *fs::partition_at(slot, position);
    const uint16_t* free_cells = partition.free_cells();
    uint32_t count = 0;
    uint32_t cluster = free_cells[0];
    while (cluster != disk::kFatEnd && count < partition.clusters()) {
        if (cluster > partition.clusters() || free_cells[cluster] == cluster) {
            log_line("**** ERROR FAT Damage Line(%d) ****\n\r", __LINE__);
            break;
        }
        ++count;
        cluster = free_cells[cluster];
    }
    // The count is multiplied in 64 bits; for example, 100 free clusters of 64 blocks give 6400.
    // The result is clipped to INT32_MAX so that it stays positive and distinct from -1.
    const uint64_t blocks = static_cast<uint64_t>(count) * partition.blocks_per_cluster();
    return blocks > INT32_MAX ? INT32_MAX : static_cast<int32_t>(blocks);
}

}  // namespace tapelift::recfs
