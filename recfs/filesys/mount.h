#pragma once
// Mount of a drive slot: the partition table and every partition's FAT and file table. Called by the frame
// with the file-system lock held.

#include <cstdint>
#include <vector>

#include "recfs/frame/simulation.h"

namespace tapelift::recfs {

// 0 when at least one partition was loaded, -1 otherwise.
int32_t FS_Mount(uint8_t slot, uint32_t base_lba, MountRecord* record);
int32_t LoadPartitionFromDisk(uint8_t slot, uint32_t partition_id);
// 0 clean, 1 FAT unusable, 2 file table loaded with bad entries.
int32_t FS_LoadPartitionCopy(uint8_t slot, int position, int copy, int* good_entries, int* bad_entries);

// Cheap check that a loaded FAT and file table agree: every in-use entry's chain walks only allocated
// clusters of the partition, no cluster is in two chains (or twice in one), and every allocated cluster is
// reached by some chain. Counts what disagrees.
struct ConsistencyReport {
    int damaged_chains = 0;
    int unreachable_clusters = 0;
    bool consistent() const { return damaged_chains == 0 && unreachable_clusters == 0; }
};
ConsistencyReport check_partition_consistency(uint8_t slot, int position);

struct PartitionState;

// What the check above finds, one problem per damaged chain. Chains are walked as recovery claims them:
// closed files first, then files never closed, each in table order; the first file to reach a cluster holds
// it.
struct ChainProblem {
    enum class Kind { kBeyondPartition, kIntoFree, kShared, kLoop };
    Kind kind = Kind::kBeyondPartition;
    uint32_t entry = 0;    // the file whose chain is damaged
    uint16_t cluster = 0;  // where: the link's target, or the free or shared cluster
    uint32_t holder = 0;   // kShared: the file that holds the cluster
};
struct ChainAnalysis {
    bool complete = false;  // false when there was no memory for the walk
    std::vector<ChainProblem> problems;
    std::vector<uint16_t> unreachable;  // allocated clusters that no chain reaches
};
ChainAnalysis analyse_chains(PartitionState& partition);

}  // namespace tapelift::recfs
