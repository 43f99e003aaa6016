// Agreement of a partition's FAT and file table after loading, and the repair of stale positions.
//
// A stop between a FAT write and the entry write (the write-back order is FAT, entry, FAT, entry) leaves a
// copy whose chains run into free clusters or whose allocated clusters no file reaches. Such a copy loads
// with clean CRCs, so the mount asks this check and runs recovery when it fails; otherwise a later
// allocation would hand one file's clusters to another.

#include "recfs/filesys/fs_internal.h"
#include "recfs/filesys/mount.h"

namespace tapelift::recfs {

ChainAnalysis analyse_chains(PartitionState& partition) {
    ChainAnalysis analysis;
    // Per cluster, 1 + the index of the entry whose chain holds it; 0 for none.
    PoolBuffer holders;
    if (!holders.allocate(static_cast<size_t>(partition.clusters()) * 4)) {
        return analysis;
    }
    uint8_t* held = holders.data();
    auto holder_of = [&](uint32_t cluster) { return disk::load_u32_le(held, size_t{cluster} * 4); };
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t index = 0; index < partition.descriptor.entry_count; ++index) {
            EntryRef entry(partition.entry(index));
            if (!entry.in_use() || (entry.not_closed() != 0) != (pass == 1)) {
                continue;
            }
            uint16_t cluster = entry.first_cluster();
            while (cluster != 0) {
                ChainProblem problem;
                problem.entry = index;
                problem.cluster = cluster;
                if (!partition.valid_cluster(cluster)) {
                    problem.kind = ChainProblem::Kind::kBeyondPartition;
                } else if (holder_of(cluster) == index + 1) {
                    problem.kind = ChainProblem::Kind::kLoop;
                } else if (holder_of(cluster) != 0) {
                    problem.kind = ChainProblem::Kind::kShared;
                    problem.holder = holder_of(cluster) - 1;
                } else if (partition.fat_get(cluster) == disk::kFatFree) {
                    problem.kind = ChainProblem::Kind::kIntoFree;
                } else {
                    disk::store_u32_le(held, size_t{cluster} * 4, index + 1);
                    const uint16_t link = partition.fat_get(cluster);
                    cluster = link == disk::kFatEnd ? 0 : link;
                    continue;
                }
                analysis.problems.push_back(problem);
                break;
            }
        }
    }
    // Cluster 0 is never given to a file; a formatter may mark it taken so that it never reaches the free
    // list.
    for (uint32_t cluster = 1; cluster < partition.clusters(); ++cluster) {
        if (partition.fat_get(cluster) != disk::kFatFree && holder_of(cluster) == 0) {
            analysis.unreachable.push_back(static_cast<uint16_t>(cluster));
        }
    }
    analysis.complete = true;
    return analysis;
}

ConsistencyReport check_partition_consistency(uint8_t slot, int position) {
    ConsistencyReport report;
    PartitionState* partition = fs::partition_at(slot, position);
    if (partition == nullptr) {
        return report;
    }
    // Without memory for the walk the partition loads as it is.
    const ChainAnalysis analysis = analyse_chains(*partition);
    report.damaged_chains = static_cast<int>(analysis.problems.size());
    report.unreachable_clusters = static_cast<int>(analysis.unreachable.size());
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
