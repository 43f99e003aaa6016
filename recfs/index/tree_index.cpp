/*
 * Serves a second-generation stream index from three levels of blocks: the header with per-range
 * duration sums, level-1 blocks with per-leaf sums, and leaves with one entry per data block
 * carrying its stream number and duration. open reads the header or, when it is blank, creates
 * one, and sets up separate caches for leaf and level-1 blocks. read walks leaf entries in runs of
 * one stream and copies their data blocks through a read-ahead buffer or straight into the
 * caller's buffer. The time conversions add durations from header to level 1 to leaf. Public
 * operations hold lock_, and the helpers they call run under it.
 */
#include "recfs/index/tree_index.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "recfs/filesys/on_disk.h"
#include "recfs/pool/memory_pool.h"

namespace tapelift::recfs {

namespace {

uint32_t entry_word(const uint8_t* block, uint32_t position) {
    return disk::load_u32_le(block, size_t{position} * kTreeEntryBytes);
}

}  // namespace

std::unique_ptr<TreeIndex> TreeIndex::open(IndexBlockIo& io, FileHandle stream, uint64_t capacity_sectors,
                                           std::string& why, uint32_t read_ahead_blocks) {
    // Held by unique_ptr so each early return frees the object and, through the destructor, any
    // pool buffer already taken.
    std::unique_ptr<TreeIndex> index(new TreeIndex(io, stream));
    index->ahead_blocks_ = std::max(read_ahead_blocks, 1u);
    index->scratch_ = static_cast<uint8_t*>(PoolAllocZeroed(1, kIndexBlockBytes));
    if (index->scratch_ == nullptr) {
        why = "no memory for the index";
        return nullptr;
    }
    uint32_t done = 0;
    // The header block is read into scratch_; anything but exactly one block read fails the open.
    if (io.IndexReadBlocks(stream, 0, index->scratch_, 1, done) != 0 || done != 1) {
        why = "header block unreadable";
        return nullptr;
    }
    const auto parsed = TreeIndexHeader::parse(std::span<const uint8_t>(index->scratch_, kIndexBlockBytes),
                                               index->header_, index->tail_, why);
    if (parsed == TreeIndexHeader::Parsed::kDamaged) {
        return nullptr;
    }
    if (parsed == TreeIndexHeader::Parsed::kBlank) {
        // A blank header is replaced by a new one sized for the capacity, and blocks 0 through K
        // are written as zeros.
        index->header_ = TreeIndexHeader::make_new(tree_k_for_capacity(capacity_sectors));
        // Header, level-1 blocks, EXUI block and the first leaf: blocks 0 .. K.
        const uint32_t k = index->header_.layout().k();
        if (io.IndexWriteZeroBlocks(stream, 0, k + 1) != 0) {
            why = "new index blocks could not be written";
            return nullptr;
        }
    }
    index->leaves_ = IdxCache::IdxCacheCreate(io, stream, kLeafCacheNodes);
    index->level1_ = IdxCache::IdxCacheCreate(io, stream, kLevel1CacheNodes);
    if (!index->leaves_ || !index->level1_) {
        why = "no memory for the index caches";
        return nullptr;
    }
    index->clock_.restart(tapelift::platform::monotonic_ms());
    return index;
}

TreeIndex::~TreeIndex() {
    if (scratch_ != nullptr) {
        PoolFree(scratch_);
    }
    if (ahead_ != nullptr) {
        PoolFree(ahead_);
    }
}

void TreeIndex::on_allocated() {
    std::lock_guard guard(lock_);
    // Runs on every allocation, so a second holder sharing this object also moves the first
    // holder's positions back to 0.
    read_block_ = 0;
    write_block_ = 0;
}

bool TreeIndex::load_leaf_entry(uint32_t block, uint32_t& entry) {
    const uint8_t* leaf =
        leaves_->IdxCacheGet(header_.layout().leaf_file_block(block / kLeafEntries), IdxCache::kRead);
    if (leaf == nullptr) {
        return false;
    }
    entry = entry_word(leaf, block % kLeafEntries);
    return true;
}

int32_t TreeIndex::read(uint32_t capacity, uint8_t* data, uint32_t& length, uint8_t& stream_number) {
    std::lock_guard guard(lock_);
    length = 0;
    // Set first so the end of the index and each failure report length 0 and kNoStream.
    stream_number = kNoStream;
    const uint32_t count = header_.block_count();
    if (read_block_ >= count) {
        return 0;
    }
    // Only whole blocks fit: a capacity one byte short of 3 blocks gives room 2, and one short of
    // a block gives 0 and fails.
    const uint32_t room = capacity / kIndexBlockBytes;
    if (room == 0 || data == nullptr) {
        return 1;
    }
    uint32_t first_entry = 0;
    if (!load_leaf_entry(read_block_, first_entry)) {
        return 1;
    }
    const uint8_t run_stream = leaf_entry_stream(first_entry);
    if (run_stream >= header_.stream_count()) {
        return 1;
    }
    // The reported number comes from looking the run's identifier up again in the stream table,
    // not from the entry itself.
    const int reported = header_.find_stream(header_.stream_identifier(run_stream));

    const TreeLayout layout = header_.layout();
    uint32_t position = read_block_;
    uint32_t blocks = 0;
    bool failed = false;
    while (blocks < room && position < count) {
        const uint8_t* leaf =
            leaves_->IdxCacheGet(layout.leaf_file_block(position / kLeafEntries), IdxCache::kRead);
        if (leaf == nullptr) {
            failed = true;
            break;
        }
        const uint32_t in_leaf = position % kLeafEntries;
        // Example: in_leaf = kLeafEntries - 3 with plenty of room and blocks left gives limit 3,
        // the end of this leaf.
        const uint32_t limit = std::min({kLeafEntries - in_leaf, room - blocks, count - position});
        uint32_t run = 0;
        while (run < limit && leaf_entry_stream(entry_word(leaf, in_leaf + run)) == run_stream) {
            ++run;
        }
        // Only a later pass can find no match, when the next leaf starts with another stream; on
        // the first pass the first entry always matches.
        if (run == 0) {
            break;
        }
        // The run's blocks are consecutive in the file: at most one request for all of them.
        uint32_t done = 0;
        fetch_data(position, run, room, data + size_t{blocks} * kIndexBlockBytes, done);
        // Only the durations of blocks actually delivered advance read_time_.
        for (uint32_t i = 0; i < done; ++i) {
            read_time_ += leaf_entry_duration(entry_word(leaf, in_leaf + i));
        }
        blocks += done;
        position += done;
        // A short fetch ends the call; it fails only when no block at all was delivered, so
        // partial data returns as success.
        if (done < run) {
            failed = blocks == 0;
            break;
        }
        // A run that reached the leaf's last entry goes on into the next leaf.
        if (in_leaf + run < kLeafEntries) {
            break;  // another stream, the capacity or the block count ended the run inside this leaf
        }
    }
    read_block_ = position;
    if (blocks == 0) {
        return failed ? 1 : 0;
    }
    length = blocks * kIndexBlockBytes;
    stream_number = static_cast<uint8_t>(reported);
    return 0;
}

bool TreeIndex::fill_read_ahead(uint32_t block) {
    ahead_count_ = 0;
    if (ahead_ == nullptr) {
        // Allocated on first use with ahead_blocks_ blocks and kept until the destructor frees it.
        ahead_ = static_cast<uint8_t*>(PoolAlloc(size_t{ahead_blocks_} * kIndexBlockBytes));
        if (ahead_ == nullptr) {
            return false;
        }
    }
    // Only the rest of this leaf's data: the next leaf's blocks are not adjacent in the file.
    const uint32_t count =
        std::min({ahead_blocks_, kLeafEntries - block % kLeafEntries, header_.block_count() - block});
    uint32_t done = 0;
    io_.IndexReadBlocks(stream(), header_.layout().data_file_block(block), ahead_, count, done);
    ahead_first_ = block;
    ahead_count_ = done;
    return done != 0;
}

void TreeIndex::fetch_data(uint32_t block, uint32_t count, uint32_t room, uint8_t* out, uint32_t& done) {
    done = 0;
    // Blocks served from memory still require the stream file to exist.
    if (ahead_count_ != 0 && io_.IndexFileBlocks(stream()) < 0) {
        ahead_count_ = 0;
        return;
    }
    while (done < count) {
        const uint32_t position = block + done;
        if (position >= ahead_first_ && position - ahead_first_ < ahead_count_) {
            const uint32_t held = std::min(count - done, ahead_first_ + ahead_count_ - position);
            std::memcpy(out + size_t{done} * kIndexBlockBytes,
                        ahead_ + size_t{position - ahead_first_} * kIndexBlockBytes,
                        size_t{held} * kIndexBlockBytes);
            done += held;
        } else if (count - done >= ahead_blocks_ || room >= kLargeReaderBlocks) {
            // Large requests go straight to the caller's buffer, one request for the whole run.
            uint32_t direct = 0;
            // Taken when the rest reaches a full read-ahead or the caller's room reaches
            // kLargeReaderBlocks; it returns after one request, however many blocks it delivered.
            io_.IndexReadBlocks(stream(), header_.layout().data_file_block(position),
                                out + size_t{done} * kIndexBlockBytes, count - done, direct);
            done += direct;
            return;
        } else if (!fill_read_ahead(position)) {
            // A failed fill ends the fetch with what was copied so far.
            return;
        }
    }
}

void TreeIndex::lba_info(uint32_t& write_block, uint32_t& read_block, uint32_t& block_count) {
    std::lock_guard guard(lock_);
    write_block = write_block_;
    read_block = read_block_;
    block_count = header_.block_count();
}

int32_t TreeIndex::time_info(uint32_t& write_time, uint32_t& read_time, uint32_t& total_time) {
    std::lock_guard guard(lock_);
    write_time = write_time_;
    read_time = read_time_;
    total_time = header_.total_duration();
    return 0;
}

int32_t TreeIndex::seek(uint8_t mode, uint32_t value) {
    std::lock_guard guard(lock_);
    // The value is a block number; the time counters take the same number, which is exact only at 0.
    if (is_read_side(mode)) {
        // Example: value 500 on an index of 300 blocks with total 1000 sets read_block_ to 300 and
        // read_time_ to 500.
        read_block_ = std::min(value, header_.block_count());
        read_time_ = std::min(value, header_.total_duration());
    } else if (is_write_side(mode)) {
        // The write side only moves write_time_; write_block_ stays. Other modes change nothing
        // yet return 0.
        write_time_ = std::min(value, header_.total_duration());
    }
    return 0;
}

int32_t TreeIndex::seek_by_lba(uint8_t mode, uint32_t value, uint8_t whence) {
    // whence 2 is relative to the current block of the chosen side, 0 is absolute; any other value
    // fails with 1.
    if (whence == 2) {
        std::lock_guard guard(lock_);
        uint64_t target = value;
        if (is_read_side(mode)) {
            target += read_block_;
        } else if (is_write_side(mode)) {
            target += write_block_;
        }
        // The 64-bit sum is capped at UINT32_MAX and seek then clamps it. The guard's scope ends
        // here because seek takes lock_ itself.
        value = static_cast<uint32_t>(std::min<uint64_t>(target, UINT32_MAX));
    } else if (whence != 0) {
        return 1;
    }
    return seek(mode, value);
}

int32_t TreeIndex::lba_to_time(uint32_t block, uint32_t& time) {
    std::lock_guard guard(lock_);
    return block_to_time_locked(block, time);
}

int32_t TreeIndex::block_to_time_locked(uint32_t block, uint32_t& time) {
    const uint32_t count = header_.block_count();
    // The block count itself is valid and maps to the total; anything beyond fails.
    if (block > count) {
        return 1;
    }
    if (block == 0 || block == count) {
        time = block == 0 ? 0 : header_.total_duration();
        return 0;
    }
    const TreeLayout layout = header_.layout();
    // Example: block = 2*kBlocksPerLevel1 + 3*kLeafEntries + 5 sums top entries 0 and 1, level-1
    // entries 0..2 of range 2, and leaf entries 0..4.
    const uint32_t top = block / kBlocksPerLevel1;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < top; ++i) {
        sum += header_.top_entry(i);
    }
    const uint32_t leaf_in_level1 = (block / kLeafEntries) % kLevel1Entries;
    if (leaf_in_level1 != 0) {
        const uint8_t* level1 = level1_->IdxCacheGet(layout.level1_file_block(top), IdxCache::kRead);
        if (level1 == nullptr) {
            return 1;
        }
        for (uint32_t j = 0; j < leaf_in_level1; ++j) {
            sum += entry_word(level1, j);
        }
    }
    const uint32_t in_leaf = block % kLeafEntries;
    if (in_leaf != 0) {
        const uint8_t* leaf =
            leaves_->IdxCacheGet(layout.leaf_file_block(block / kLeafEntries), IdxCache::kRead);
        if (leaf == nullptr) {
            return 1;
        }
        for (uint32_t k = 0; k < in_leaf; ++k) {
            sum += leaf_entry_duration(entry_word(leaf, k));
        }
    }
    time = sum;
    return 0;
}

int32_t TreeIndex::time_to_lba(uint32_t& time, uint32_t& block) {
    std::lock_guard guard(lock_);
    const uint32_t count = header_.block_count();
    const uint32_t total = header_.total_duration();
    // A time at or past the total maps to the end: the block count and the total duration.
    if (time >= total) {
        time = total;
        block = count;
        return 0;
    }
    const TreeLayout layout = header_.layout();
    // Walk only over ranges that hold blocks, so sums that disagree with the total cannot lead the search
    // out of the index.
    const uint32_t ranges = (count + kBlocksPerLevel1 - 1) / kBlocksPerLevel1;
    uint32_t t = time;
    uint32_t i = 0;
    // Strict >: a time equal to a range's sum stays in that range, at its end, and the last range
    // takes whatever remains.
    while (i + 1 < ranges && t > header_.top_entry(i)) {
        t -= header_.top_entry(i);
        ++i;
    }
    const uint32_t range_first = i * kBlocksPerLevel1;
    const uint32_t leaves_in_range =
        std::min((count - range_first + kLeafEntries - 1) / kLeafEntries, kLevel1Entries);
    const uint8_t* level1 = level1_->IdxCacheGet(layout.level1_file_block(i), IdxCache::kRead);
    if (level1 == nullptr) {
        return 1;
    }
    uint32_t j = 0;
    while (j + 1 < leaves_in_range && t > entry_word(level1, j)) {
        t -= entry_word(level1, j);
        ++j;
    }
    const uint32_t leaf_first = range_first + j * kLeafEntries;
    const uint32_t in_leaf_count = std::min(count - leaf_first, kLeafEntries);
    const uint8_t* leaf =
        leaves_->IdxCacheGet(layout.leaf_file_block(leaf_first / kLeafEntries), IdxCache::kRead);
    if (leaf == nullptr) {
        return 1;
    }
    uint32_t k = 0;
    // Stops at an exact boundary (t is 0) or inside the first block longer than what is left;
    // zero-duration blocks are skipped while t is non-zero.
    while (t != 0 && k < in_leaf_count && t >= leaf_entry_duration(entry_word(leaf, k))) {
        t -= leaf_entry_duration(entry_word(leaf, k));
        ++k;
    }
    uint32_t found = time;
    if (t != 0) {
        // The time falls inside block k: go to the nearer boundary, the later one on a tie.
        found -= t;
        // When the leaf ran out of entries with time left, the result stays at the boundary after
        // its last entry.
        if (k < in_leaf_count) {
            const uint32_t duration = leaf_entry_duration(entry_word(leaf, k));
            // Example: 30 into a block of 50 gives 60 >= 50, so the later boundary; 20 in gives 40
            // < 50, the earlier one.
            if (2 * uint64_t{t} >= duration) {
                found += duration;
                ++k;
            }
        }
    }
    time = found;
    block = leaf_first + k;
    return 0;
}

}  // namespace tapelift::recfs
