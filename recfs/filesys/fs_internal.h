#pragma once
// Shared pieces of the file layer. Everything here expects the file-system lock to be held by the caller.

#include <cstdint>
#include <optional>
#include <vector>

#include "recfs/filesys/file_entry.h"
#include "recfs/filesys/file_system.h"
#include "recfs/filesys/partition_state.h"
#include "recfs/frame/frame_state.h"

namespace tapelift::recfs::fs {

// ---- partitions and handles ----

// The loaded partition state at a position of a slot, or null.
PartitionState* partition_at(uint8_t slot, int position);
// Position of the slot's loaded partition with this id, or -1 (no last error set).
int find_partition(uint8_t slot, uint32_t partition_id);
// As find_partition, but sets last error 4 when there is none.
int partition_index_locked(uint8_t slot, uint32_t partition_id);

FileHandle make_handle(uint8_t slot, int position, uint32_t index);

struct FileRef {
    uint8_t slot = 0;
    int position = 0;
    PartitionState* partition = nullptr;
    uint32_t index = 0;
    EntryRef entry{nullptr};
};

// Decodes a token of the current mount generation to its entry, whether or not the entry is in use.
std::optional<FileRef> decode_handle(FileHandle file);

enum class Require { kMagic, kInUse };
// Resolves a token to an entry in use. Anything else is refused: last error 21 (a stale, forged or freed
// token), or 16 when kInUse is asked and the entry's file number says free.
std::optional<FileRef> resolve(FileHandle file, Require require, int line);

// ---- cluster chains ----

enum class ChainState { kOk, kSelfLink, kBroken };
struct ChainWalk {
    ChainState state = ChainState::kOk;
    uint32_t count = 0;
    uint16_t last = 0;
    uint16_t bad_cluster = 0;
    uint16_t bad_link = 0;
};
// Walks a chain from its first cluster (0: no chain). Broken: a link outside the partition, into a free
// cluster, or a chain longer than the partition (a loop).
ChainWalk walk_chain(const PartitionState& partition, uint16_t first);

enum class AllocPurpose { kCreate, kGrow };
// Takes the head of the free list. 0 on failure, with last error 13 and the partition status set.
uint16_t allocate_cluster(PartitionState& partition, int position, AllocPurpose purpose);
void append_cluster(PartitionState& partition, EntryRef entry, uint16_t cluster);
// Frees a chain from its first cluster. -1 when a cluster links to itself or a link leaves the partition.
int32_t free_chain(PartitionState& partition, uint16_t first);
void rebuild_lists(PartitionState& partition);

// The cluster `steps` links after `from` along the FAT (forward) or the back links; 0 on damage.
uint16_t step_forward(const PartitionState& partition, uint16_t from, uint32_t steps);
uint16_t step_backward(PartitionState& partition, uint16_t from, uint32_t steps);

// ---- sector and block transfers of a partition ----

// Block transfers, split so that no single request crosses a window of the module or grows too large.
int32_t read_blocks(uint8_t slot, const PartitionState& partition, uint64_t block, uint64_t count,
                    void* buffer);
int32_t write_blocks(uint8_t slot, const PartitionState& partition, uint64_t block, uint64_t count,
                     const void* buffer);

// ---- write-back ----

// FS_FlushFileEntry: FAT copy 0, entry copy 0, FAT copy 1, entry copy 1.
int32_t flush_file_entry(uint8_t slot, int position, uint32_t index);
int32_t flush_partition(uint8_t slot, int position, uint32_t flags);

// Deletes an entry in use: frees its chain, marks it free, rebuilds the lists and writes it back.
int32_t delete_entry(uint8_t slot, int position, uint32_t index);

// ---- loading a metadata copy ----

struct CopyLoad {
    enum class Fault { kNone, kFatRead, kFatCrc, kTableRead };
    int32_t result = 0;  // kCopyClean, kCopyFatUnusable or kCopyBadEntries (copy_choice.h)
    Fault fault = Fault::kNone;
    int good = 0;
    int bad = 0;
    std::vector<uint32_t> bad_entries;  // indexes of the entries that failed their CRC, now marked free
};
// FS_LoadPartitionCopy into any partition state (the mount's, or one of the read-only check's); `position`
// only names the partition in log lines.
CopyLoad load_partition_copy(uint8_t slot, int position, PartitionState& partition, int copy);

// ---- recovery ----

int32_t recover_partition(uint8_t slot, uint32_t partition_id);

}  // namespace tapelift::recfs::fs
