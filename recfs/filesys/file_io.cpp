// Block reads and writes along a file's chain, seeks, growth and truncation.
//
// Chain invariant: a file of s blocks owns floor(s / blocks per cluster) + 1 clusters, so a file that ends
// on a cluster boundary already owns the next, empty cluster. Reads and writes take the lock once per step of
// at most one cluster, and resolve the handle again at each step. The one exception: a read step joins the
// clusters that follow each other on the medium, up to kMaxReadStepBytes, into one request.

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "recfs/filesys/fs_internal.h"

namespace tapelift::recfs {

using fs::FileRef;
using fs::Require;

namespace {

// Length of the first step from a position: to the end of its cluster, or a whole cluster from a boundary.
uint32_t first_step(uint32_t position, uint32_t per_cluster, uint32_t remaining) {
    // Example with 8 blocks per cluster: position 13 has offset 5 and gives a step of 3, which
    // ends on boundary 16; position 16 gives a full step of 8; either is cut to `remaining`.
    const uint32_t offset = position % per_cluster;
    const uint32_t step = offset != 0 ? per_cluster - offset : per_cluster;
    return std::min(step, remaining);
}

// A cluster-sized request costs about as much in calls as in copying; a few adjacent clusters in one request
// read at the medium's speed, and the lock is still given up often enough for others to interleave.
constexpr uint32_t kMaxReadStepBytes = 256 * 1024;

// Blocks of the read step from `position` in `cluster`: the rest of that cluster, extended over the
// clusters that come next both in the chain and on the medium. `last` is the step's last cluster.
uint32_t read_step(const PartitionState& partition, uint16_t cluster, uint32_t position, uint32_t remaining,
                   uint16_t& last) {
    const uint32_t per_cluster = partition.blocks_per_cluster();
    // The cap is kMaxReadStepBytes worth of blocks but never less than one cluster, and the max
    // with 1 keeps a zero block size from dividing by zero; 512-byte blocks give a cap of 512
    // blocks.
    const uint32_t most =
        std::max(per_cluster, kMaxReadStepBytes / std::max<uint32_t>(partition.layout.block_bytes, 1));
    uint32_t step = first_step(position, per_cluster, remaining);
    last = cluster;
    // The step is extended only while it ends exactly on a cluster boundary, and each pass adds at
    // most one cluster: the FAT successor of the current last cluster.
    while (step < remaining && (position + step) % per_cluster == 0) {
        const uint16_t next = partition.fat_get(last);
        const uint32_t more = std::min(per_cluster, remaining - step);
        // The loop stops at a successor that is not numbered last + 1, is not valid, or would pass
        // the cap, so the joined step covers only blocks that are contiguous from
        // cluster_block(cluster).
        if (next != last + 1u || !partition.valid_cluster(next) || step + more > most) {
            break;
        }
        step += more;
        last = next;
    }
    return step;
}

// Grows the chain by one cluster when a step of f blocks from `from` reaches the end of the last cluster.
bool grow_if_needed(FileRef& ref, uint32_t from, uint32_t step) {
    const uint32_t per_cluster = ref.partition->blocks_per_cluster();
    // A cluster is added only when the step ends exactly where the owned clusters end. With 8 per
    // cluster and 2 clusters, from 10 with step 6 gives 16 / 8 = 2, which equals the count, so a
    // third cluster is added. The sum is taken in 64 bits so it cannot wrap.
    if ((static_cast<uint64_t>(from) + step) / per_cluster != ref.entry.cluster_count()) {
        return true;
    }
    const uint16_t cluster = fs::allocate_cluster(*ref.partition, ref.position, fs::AllocPurpose::kGrow);
    // A returned 0 means no cluster was allocated; the caller then returns before it advances the
    // write position.
    if (cluster == 0) {
        return false;
    }
    fs::append_cluster(*ref.partition, ref.entry, cluster);
    return true;
}

}  // namespace

// Validation runs once under the lock with only the magic check. Each later step takes the lock
// again and resolves the handle requiring it to be in use, so the handle can change or close
// between steps.
int32_t FS_WriteFile(FileHandle file, const void* buffer, int32_t blocks) {
    uint32_t per_cluster = 0;
    uint32_t block_bytes = 0;
    uint32_t step = 0;
    {
        std::lock_guard guard(file_system_lock());
        std::optional<FileRef> ref = fs::resolve(file, Require::kMagic, __LINE__);
        if (!ref) {
            return -1;
        }
        if (blocks <= 0 || buffer == nullptr) {
            RECFS_FS_ERROR(fs_error::kInvalidArgument);
            return -1;
        }
        // A free file number, or a file whose chain has no first cluster, cannot be written.
        if (ref->entry.file_number() == disk::kFreeFileNumber) {
            RECFS_FS_ERROR(fs_error::kNoSuchFile);
            return -1;
        }
        if (ref->entry.first_cluster() == 0) {
            RECFS_FS_ERROR(fs_error::kWriteNoCluster);
            return -1;
        }
        per_cluster = ref->partition->blocks_per_cluster();
        block_bytes = ref->partition->layout.block_bytes;
        step = first_step(ref->entry.write_pos(), per_cluster, static_cast<uint32_t>(blocks));
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    auto remaining = static_cast<uint32_t>(blocks);
    while (remaining > 0) {
        std::lock_guard guard(file_system_lock());
        std::optional<FileRef> ref = fs::resolve(file, Require::kInUse, __LINE__);
        if (!ref) {
            return -1;
        }
        PartitionState& partition = *ref->partition;
        const uint32_t position = ref->entry.write_pos();
        const uint16_t cluster = ref->entry.write_cluster();
        // Besides the cluster check, this keeps position + step at or below 0x7FFFFFFF, so the new
        // write position stays within the positive int32_t range.
        if (!partition.valid_cluster(cluster) || position > 0x7FFFFFFFu - step) {
            RECFS_FS_ERROR(fs_error::kFatDamaged);
            return -1;
        }
        // Target block is the start of the cluster plus the offset inside it; position 13 with 8
        // per cluster lands 5 blocks into the write cluster.
        const uint64_t block = partition.layout.cluster_block(cluster) + position % per_cluster;
        if (fs::write_blocks(ref->slot, partition, block, step, bytes) != 0) {
            RECFS_FS_ERROR(fs_error::kWriteFailed);
            return -1;
        }
        // Growth follows the write so that, when the step ends on a boundary, the successor read
        // from the FAT below already exists.
        if (!grow_if_needed(*ref, position, step)) {
            return -1;
        }
        const uint32_t advanced = position + step;
        ref->entry.set_write_pos(advanced);
        // Only on a boundary does the write cluster move on; inside a cluster it stays the same.
        if (advanced % per_cluster == 0) {
            ref->entry.set_write_cluster(partition.fat_get(cluster));
        }
        // Size only grows, so overwriting inside the file leaves it unchanged.
        ref->entry.set_size(std::max(ref->entry.size(), advanced));
        remaining -= step;
        bytes += static_cast<size_t>(step) * block_bytes;
        // After the first step the position sits on a boundary, so each later step is a whole
        // cluster or the final tail.
        step = std::min(per_cluster, remaining);
    }
    return 0;
}

int32_t FS_ReadFile(FileHandle file, void* buffer, int32_t blocks) {
    // A zero count succeeds before the handle is even checked.
    if (blocks == 0) {
        return 0;
    }
    uint32_t per_cluster = 0;
    uint32_t block_bytes = 0;
    uint32_t remaining = 0;
    {
        std::lock_guard guard(file_system_lock());
        std::optional<FileRef> ref = fs::resolve(file, Require::kMagic, __LINE__);
        if (!ref) {
            return -1;
        }
        if (blocks < 0 || buffer == nullptr) {
            RECFS_FS_ERROR(fs_error::kInvalidArgument);
            return -1;
        }
        const uint32_t position = ref->entry.read_pos();
        // Reading at or past the size, or with the read cluster at the FAT end marker, is reported
        // as end of file.
        if (position >= ref->entry.size() || ref->entry.read_cluster() == disk::kFatEnd) {
            RECFS_FS_ERROR(fs_error::kEndOfFile);
            return -1;
        }
        per_cluster = ref->partition->blocks_per_cluster();
        block_bytes = ref->partition->layout.block_bytes;
        // The count is cut to the blocks left before the size, so a read near the end transfers
        // fewer blocks than requested and still returns 0.
        remaining = std::min(static_cast<uint32_t>(blocks), ref->entry.size() - position);
    }
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (remaining > 0) {
        std::lock_guard guard(file_system_lock());
        std::optional<FileRef> ref = fs::resolve(file, Require::kMagic, __LINE__);
        if (!ref) {
            return -1;
        }
        PartitionState& partition = *ref->partition;
        const uint32_t position = ref->entry.read_pos();
        const uint16_t cluster = ref->entry.read_cluster();
        if (!partition.valid_cluster(cluster)) {
            RECFS_FS_ERROR(fs_error::kFatDamaged);
            return -1;
        }
        uint16_t last = cluster;
        uint32_t step = read_step(partition, cluster, position, remaining, last);
        const uint64_t block = partition.layout.cluster_block(cluster) + position % per_cluster;
        if (fs::read_blocks(ref->slot, partition, block, step, bytes) != 0) {
            // A joined step that fails is read again cluster by cluster, so the blocks before a bad spot
            // are still delivered as they would be in single-cluster steps.
            const uint32_t single = first_step(position, per_cluster, remaining);
            // If the failing step was already a single cluster, there is nothing smaller to retry.
            if (step == single || fs::read_blocks(ref->slot, partition, block, single, bytes) != 0) {
                RECFS_FS_ERROR(fs_error::kReadFailed);
                return -1;
            }
            step = single;
            last = cluster;
        }
        const uint32_t advanced = position + step;
        ref->entry.set_read_pos(advanced);
        remaining -= step;
        bytes += static_cast<size_t>(step) * block_bytes;
        // On a boundary the read cluster becomes the successor of the last cluster read; otherwise
        // it stays on that last cluster, because a joined step may have crossed several clusters.
        if (advanced % per_cluster == 0) {
            const uint16_t next = partition.fat_get(last);
            ref->entry.set_read_cluster(next);
            // This check runs even when remaining has just reached zero, so a read that ends
            // exactly on a boundary whose successor is free or the end marker returns -1.
            if (next == disk::kFatEnd || next == disk::kFatFree) {
                RECFS_FS_ERROR(fs_error::kNothingToRead);
                return -1;
            }
        } else {
            ref->entry.set_read_cluster(last);
        }
    }
    return 0;
}

// Raises the size by `blocks` without writing any data, adding clusters as each step reaches the
// end of the owned chain, and finally moves the write side back to the start of the file.
int32_t FS_ExtendFile(FileHandle file, int32_t blocks) {
    uint32_t per_cluster = 0;
    uint32_t step = 0;
    {
        std::lock_guard guard(file_system_lock());
        std::optional<FileRef> ref = fs::resolve(file, Require::kMagic, __LINE__);
        if (!ref) {
            return -1;
        }
        // The check is safe from overflow because blocks is already known to be positive when
        // INT32_MAX - blocks is computed; it keeps the new size within INT32_MAX.
        if (blocks <= 0 || ref->entry.size() > static_cast<uint32_t>(INT32_MAX - blocks)) {
            RECFS_FS_ERROR(fs_error::kInvalidArgument);
            return -1;
        }
        if (ref->entry.file_number() == disk::kFreeFileNumber) {
            RECFS_FS_ERROR(fs_error::kNoSuchFile);
            return -1;
        }
        if (ref->entry.first_cluster() == 0) {
            RECFS_FS_ERROR(fs_error::kWriteNoCluster);
            return -1;
        }
        per_cluster = ref->partition->blocks_per_cluster();
        step = first_step(ref->entry.write_pos(), per_cluster, static_cast<uint32_t>(blocks));
    }
    auto remaining = static_cast<uint32_t>(blocks);
    while (remaining > 0) {
        std::lock_guard guard(file_system_lock());
        std::optional<FileRef> ref = fs::resolve(file, Require::kInUse, __LINE__);
        if (!ref) {
            return -1;
        }
        const uint32_t size = ref->entry.size();
        // Growth is measured from the size, not from a position, so a step that ends exactly at
        // the end of the last owned cluster adds one cluster.
        if (!grow_if_needed(*ref, size, step)) {
            return -1;
        }
        ref->entry.set_size(size + step);
        remaining -= step;
        step = std::min(per_cluster, remaining);
    }
    std::lock_guard guard(file_system_lock());
    std::optional<FileRef> ref = fs::resolve(file, Require::kInUse, __LINE__);
    if (!ref) {
        return -1;
    }
    // The write side is reset to block 0 and the first cluster, so a caller that wants to write
    // after the extension must seek first.
    ref->entry.set_write_pos(0);
    ref->entry.set_write_cluster(ref->entry.first_cluster());
    return 0;
}

// Moves the read or write position to an absolute target, where 'w' or 'W' selects the write side
// and any other value the read side. The origin argument is ignored. The cluster is found by
// walking the chain from whichever of the current, first or last cluster is the fewest links away.
int32_t FS_SeekFile(FileHandle file, int32_t target, int32_t /*origin*/, char side, int32_t* position_out) {
    const bool write_side = side == 'w' || side == 'W';
    std::unique_lock guard(file_system_lock());
    std::optional<FileRef> ref = fs::resolve(file, Require::kInUse, __LINE__);
    if (!ref) {
        return -1;
    }
    if (ref->entry.first_cluster() == 0) {
        RECFS_FS_ERROR(fs_error::kSeekNoCluster);
        return -1;
    }
    auto current_position = [&] { return write_side ? ref->entry.write_pos() : ref->entry.read_pos(); };
    auto current_cluster = [&] {
        return write_side ? ref->entry.write_cluster() : ref->entry.read_cluster();
    };
    // A zero cluster on the chosen side is logged and refused before anything moves.
    if (current_cluster() == 0) {
        log_line("Error SeekFile_%c (o(%d) c(%d) to(%d)\n\r", side, static_cast<int>(current_position()),
                 current_cluster(), target);
        RECFS_FS_ERROR(fs_error::kSeekNoCluster);
        return -1;
    }
    // Seeking to the current position returns 0 without touching the entry or position_out.
    if (target >= 0 && static_cast<uint32_t>(target) == current_position()) {
        return 0;
    }
    if (target < 0) {
        RECFS_FS_ERROR(fs_error::kInvalidArgument);
        return -1;
    }
    const auto wanted = static_cast<uint32_t>(target);
    // Past the size only the write side may seek, and it extends the file by the difference first.
    if (wanted > ref->entry.size()) {
        if (!write_side) {
            log_line("Error: Seek out of size to(%d)  > Size(%d)\n\r", target,
                     static_cast<int>(ref->entry.size()));
            RECFS_FS_ERROR(fs_error::kInvalidArgument);
            return -1;
        }
        const auto growth = static_cast<int32_t>(wanted - ref->entry.size());
        // The lock is released around FS_ExtendFile, which takes the lock itself, and the handle
        // is resolved again afterward because the entry may have changed in between.
        guard.unlock();
        const int32_t extended = FS_ExtendFile(file, growth);
        guard.lock();
        if (extended != 0) {
            return -1;
        }
        ref = fs::resolve(file, Require::kInUse, __LINE__);
        if (!ref) {
            return -1;
        }
        if (wanted == current_position()) {
            if (position_out != nullptr) {
                *position_out = target;
            }
            return 0;
        }
    }
    PartitionState& partition = *ref->partition;
    const uint32_t per_cluster = partition.blocks_per_cluster();
    // t, u and e are chain indices of the target, the current position and the size. Example with
    // 8 per cluster: target 50, current 10 and size 70 give t 6, u 1 and e 8; from_current is 5,
    // from_first 6 and from_last 2, so the walk goes back 2 links from the last cluster.
    const uint32_t t = wanted / per_cluster;
    const uint32_t u = current_position() / per_cluster;
    const uint32_t e = ref->entry.size() / per_cluster;
    uint16_t cluster = current_cluster();
    if (t == u) {
        // same cluster
    } else if (t == 0) {
        cluster = ref->entry.first_cluster();
    } else {
        const uint32_t from_current = t > u ? t - u : u - t;
        const uint32_t from_first = t;
        // A target beyond e cannot be reached backward from the last cluster, so its distance is
        // given the largest value.
        const uint32_t from_last = e >= t ? e - t : UINT32_MAX;
        // On equal distances the current cluster is preferred, then the first cluster.
        if (from_current <= from_first && from_current <= from_last) {
            cluster = t > u ? fs::step_forward(partition, cluster, from_current)
                            : fs::step_backward(partition, cluster, from_current);
        } else if (from_first <= from_last) {
            cluster = fs::step_forward(partition, ref->entry.first_cluster(), from_first);
        } else {
            cluster = fs::step_backward(partition, ref->entry.last_cluster(), from_last);
        }
    }
    if (!partition.valid_cluster(cluster)) {
        RECFS_FS_ERROR(fs_error::kFatDamaged);
        return -1;
    }
    if (write_side) {
        ref->entry.set_write_pos(wanted);
        ref->entry.set_write_cluster(cluster);
    } else {
        ref->entry.set_read_pos(wanted);
        ref->entry.set_read_cluster(cluster);
    }
    if (position_out != nullptr) {
        *position_out = target;
    }
    return 0;
}

// Growing is passed to FS_ExtendFile with the lock released. Shrinking keeps floor(blocks / per
// cluster) + 1 clusters, which matches the chain invariant, frees the rest and rewinds both
// positions to 0.
int32_t FS_SetFileSize(FileHandle file, int32_t blocks) {
    std::unique_lock guard(file_system_lock());
    std::optional<FileRef> ref = fs::resolve(file, Require::kInUse, __LINE__);
    if (!ref) {
        return -1;
    }
    if (blocks < 0) {
        RECFS_FS_ERROR(fs_error::kInvalidArgument);
        return -1;
    }
    const auto wanted = static_cast<uint32_t>(blocks);
    const uint32_t size = ref->entry.size();
    if (wanted > size) {
        guard.unlock();
        return FS_ExtendFile(file, static_cast<int32_t>(wanted - size));
    }
    if (wanted == size) {
        return 0;
    }
    PartitionState& partition = *ref->partition;
    const uint32_t keep = wanted / partition.blocks_per_cluster();
    uint16_t cluster = ref->entry.first_cluster();
    uint32_t walked = 0;
    // The walk stops early at a damaged or short chain; walked then counts the links actually
    // followed, and that many plus one become the kept clusters.
    while (walked < keep) {
        if (!partition.valid_cluster(cluster)) {
            break;
        }
        const uint16_t next = partition.fat_get(cluster);
        if (next == disk::kFatFree || next == disk::kFatEnd || !partition.valid_cluster(next)) {
            break;
        }
        cluster = next;
        ++walked;
    }
    if (!partition.valid_cluster(cluster)) {
        RECFS_FS_ERROR(fs_error::kFatDamaged);
        return -1;
    }
    // The kept cluster is marked as the chain end before its old tail is freed.
    const uint16_t rest = partition.fat_get(cluster);
    partition.fat_set(cluster, disk::kFatEnd);
    // A nonzero free_chain result is reported as FAT damage but does not stop the truncation.
    const int32_t freed = rest == disk::kFatEnd ? 0 : fs::free_chain(partition, rest);
    ref->entry.set_last_cluster(cluster);
    ref->entry.set_cluster_count(static_cast<uint16_t>(walked + 1));
    ref->entry.set_read_cluster(ref->entry.first_cluster());
    ref->entry.set_write_cluster(ref->entry.first_cluster());
    ref->entry.set_read_pos(0);
    ref->entry.set_write_pos(0);
    ref->entry.set_size(wanted);
    fs::rebuild_lists(partition);
    if (freed != 0) {
        RECFS_FS_ERROR(fs_error::kFatDamaged);
    }
    // The function's result is the result of writing the entry back to the file table.
    return fs::flush_file_entry(ref->slot, ref->position, ref->index);
}

// Fills the file from its start with blocks set to value, with text stamps placed at fixed byte
// offsets.
int32_t FS_FillFile(FileHandle file, uint8_t value, uint32_t byte_count) {
    char name[disk::kNameBytes] = {};
    uint32_t file_number = 0;
    uint32_t not_closed = 0;
    uint32_t write_position = 0;
    uint32_t block_bytes = 0;
    {
        std::lock_guard guard(file_system_lock());
        std::optional<FileRef> ref = fs::resolve(file, Require::kMagic, __LINE__);
        if (!ref) {
            return -1;
        }
        if (fs::find_partition(ref->slot, ref->partition->descriptor.id) < 0) {
            RECFS_FS_ERROR(fs_error::kNoPartition);
            return -1;
        }
        std::memcpy(name, ref->entry.bytes() + disk::kEntryName, disk::kNameBytes);
        file_number = ref->entry.file_number();
        not_closed = ref->entry.not_closed();
        write_position = ref->entry.write_pos();
        block_bytes = ref->partition->layout.block_bytes;
    }
    // Rounds up in 512-byte units, so 1000 bytes give 2 blocks; the buffer is then sized at blocks
    // times the partition's block_bytes.
    const uint32_t blocks = static_cast<uint32_t>((static_cast<uint64_t>(byte_count) + 511) / 512);
    if (blocks == 0) {
        return 0;
    }
    PoolBuffer buffer;
    if (static_cast<uint64_t>(blocks) * block_bytes > 0x7FFFFFF0u ||
        !buffer.allocate(static_cast<size_t>(blocks) * block_bytes, false)) {
        RECFS_FS_ERROR(fs_error::kNoMemory);
        return -1;
    }
    std::memset(buffer.data(), value, buffer.size());
    // The stamps reach byte 1580; a smaller buffer carries those that fit.
    const uint32_t clock = 0;  // the library clock is never started on the PC
    char stamp[21];
    // A stamp that would run past the end of the buffer is dropped whole, not cut short.
    auto place = [&](size_t offset, const void* bytes, size_t length) {
        if (offset + length <= buffer.size()) {
            std::memcpy(buffer.data() + offset, bytes, length);
        }
    };
    std::memset(stamp, 0, sizeof stamp);
    // With clock at 0 the time stamp always reads 00:00:00.
    std::snprintf(stamp, sizeof stamp, "****%02u:%02u:%02u****", (clock % 86400) / 3600, (clock % 3600) / 60,
                  clock % 60);
    place(1524, stamp, 20);
    place(1544, name, disk::kNameBytes);
    std::memset(stamp, 0, sizeof stamp);
    // The stamp array holds 20 characters plus the terminator that snprintf writes, and place
    // copies only the 20.
    std::snprintf(stamp, sizeof stamp, "**%03u**%02u**%04u**", file_number, not_closed, write_position);
    place(1560, stamp, 20);
    // The seek to 0 makes the fill start at block 0 whatever the write position was; a failed seek
    // stops before anything is written.
    if (FS_SeekFile(file, 0, 0, 'w', nullptr) != 0) {
        return -1;
    }
    return FS_WriteFile(file, buffer.data(), static_cast<int32_t>(blocks));
}

}  // namespace tapelift::recfs
