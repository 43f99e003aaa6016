// The writing half of the second-generation index: appends, flush, stream table, mark and EXUI.

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "recfs/filesys/on_disk.h"
#include "recfs/index/tree_index.h"

namespace tapelift::recfs {

namespace {

// Entries are 8 bytes; only the first word carries a value, the second is reserved.
uint32_t entry_word(const uint8_t* block, uint32_t position) {
    return disk::load_u32_le(block, size_t{position} * kTreeEntryBytes);
}

// The reserved word is always rewritten as zero.
void set_entry(uint8_t* block, uint32_t position, uint32_t value) {
    disk::store_u32_le(block, size_t{position} * kTreeEntryBytes, value);
    disk::store_u32_le(block, size_t{position} * kTreeEntryBytes + 4, 0);
}

}  // namespace

void TreeIndex::reset_append_clock() {
    std::lock_guard guard(lock_);
    // The next timed append measures its elapsed time from this moment.
    clock_.restart(tapelift::platform::monotonic_ms());
}

int32_t TreeIndex::IndexAppendBlocks(uint16_t identifier, const uint8_t* data, uint32_t first, uint32_t count,
                                     uint32_t control, uint32_t& written) {
    std::lock_guard guard(lock_);
    written = 0;
    // A timed append splits the ticks since the previous timed append over `count` blocks; with
    // kAppendNoDuration the clock is not read.
    const std::vector<uint32_t> durations =
        (control & kAppendNoDuration) != 0
            ? std::vector<uint32_t>(count, 0)
            : spread_ticks(clock_.take_ticks(tapelift::platform::monotonic_ms()), count);
    // An unregistered identifier is not an error: its blocks are recorded with kNoStream.
    const int number = header_.find_stream(identifier);
    return append_locked(number < 0 ? kNoStream : static_cast<uint8_t>(number), data, first, durations,
                         written);
}

int32_t TreeIndex::append_blocks_with_durations(uint16_t identifier, const uint8_t* data, uint32_t first,
                                                std::span<const uint32_t> durations, uint32_t& written) {
    std::lock_guard guard(lock_);
    written = 0;
    const int number = header_.find_stream(identifier);
    return append_locked(number < 0 ? kNoStream : static_cast<uint8_t>(number), data, first, durations,
                         written);
}

int32_t TreeIndex::append_locked(uint8_t stream_number, const uint8_t* data, uint32_t first,
                                 std::span<const uint32_t> durations, uint32_t& written) {
    written = 0;
    // Any append drops the read-ahead, since blocks it holds may be overwritten.
    ahead_count_ = 0;  // blocks may change under the read-ahead
    const uint32_t total_blocks = static_cast<uint32_t>(durations.size());
    if (total_blocks == 0) {
        return 0;
    }
    const TreeLayout layout = header_.layout();
    // Blocks are appended at the end or overwritten; a gap would leave blocks without entries.
    if (data == nullptr || first > header_.block_count() ||
        uint64_t{first} + total_blocks > layout.max_data_blocks()) {
        return -1;
    }
    uint32_t position = first;
    uint32_t offset = 0;
    // Each pass stays inside one leaf: with the run starting 3 entries before a leaf's end and 10
    // blocks to go, step is 3, and the next pass begins at entry 0 of the next leaf.
    while (offset < total_blocks) {
        const uint32_t count = header_.block_count();
        const uint32_t in_leaf = position % kLeafEntries;
        const uint32_t step = std::min(kLeafEntries - in_leaf, total_blocks - offset);
        const uint32_t leaf_block = layout.leaf_file_block(position / kLeafEntries);
        const bool appending = position >= count;

        // The file length is queried again each pass because IndexEnsureBlock may have extended
        // it.
        const int32_t file_blocks = io_.IndexFileBlocks(stream());
        if (file_blocks < 0) {
            return -1;
        }
        // A leaf not yet in the file, or one an append enters at entry 0, holds no entries worth
        // keeping; it is filled with 0xFF below instead of being merged.
        const bool fresh_leaf =
            leaf_block >= static_cast<uint32_t>(file_blocks) || (appending && in_leaf == 0);
        if (leaf_block >= static_cast<uint32_t>(file_blocks) &&
            io_.IndexEnsureBlock(stream(), leaf_block, false) != 0) {
            return -1;
        }
        // Data first: the index only ever describes blocks that reached the file.
        uint32_t done = 0;
        // Data goes out before its entries; a failure here returns -1 with `written` still
        // counting the blocks of earlier passes.
        if (io_.IndexWriteBlocks(stream(), layout.data_file_block(position),
                                 data + size_t{offset} * kIndexBlockBytes, step, done) != 0 ||
            done != step) {
            return -1;
        }
        uint8_t* leaf = leaves_->IdxCacheGet(leaf_block, IdxCache::kWrite);
        if (leaf == nullptr) {
            return -1;
        }
        const uint32_t top = position / kBlocksPerLevel1;
        uint8_t* level1 = level1_->IdxCacheGet(layout.level1_file_block(top), IdxCache::kWrite);
        if (level1 == nullptr) {
            return -1;
        }
        if (fresh_leaf) {
            std::memset(leaf, 0xFF, kIndexBlockBytes);
        }
        // Sums are kept modulo 2^32, so an overwritten block adds the difference from its old duration.
        uint32_t step_total = 0;
        for (uint32_t s = 0; s < step; ++s) {
            // Durations are capped at kMaxBlockDuration so they fit the leaf entry beside the
            // stream number.
            const uint32_t duration = std::min(durations[offset + s], kMaxBlockDuration);
            if (position + s >= count) {
                step_total += duration;
            } else {
                // With old duration 5 and new 3, the difference is 0xFFFFFFFE, and adding it to
                // the sums lowers each by 2 modulo 2^32.
                step_total += duration - leaf_entry_duration(entry_word(leaf, in_leaf + s));
            }
            set_entry(leaf, in_leaf + s, make_leaf_entry(duration, stream_number));
            write_time_ += duration;
        }
        // The index of this leaf's entry inside its level-1 block.
        const uint32_t leaf_in_level1 = (position / kLeafEntries) % kLevel1Entries;
        const bool fresh_level1_entry = appending && in_leaf == 0;
        // A leaf an append enters at entry 0 starts its level-1 sum at 0 rather than at the stale
        // word in that slot.
        const uint32_t level1_sum = fresh_level1_entry ? 0 : entry_word(level1, leaf_in_level1);
        set_entry(level1, leaf_in_level1, level1_sum + step_total);
        const bool fresh_top_entry = appending && position % kBlocksPerLevel1 == 0;
        // The top entry is reset the same way when an append starts a new level-1 span.
        header_.set_top_entry(top, (fresh_top_entry ? 0 : header_.top_entry(top)) + step_total);
        header_.set_total_duration(header_.total_duration() + step_total);
        // The count only grows; overwrites inside the recorded range leave it as it is.
        if (position + step > count) {
            header_.set_block_count(position + step);
        }
        position += step;
        offset += step;
        // `written` advances per completed pass, so a later failure still reports the blocks
        // already in place.
        written = offset;
    }
    return 0;
}

int32_t TreeIndex::IndexFlush() {
    std::lock_guard guard(lock_);
    return flush_locked();
}

int32_t TreeIndex::flush_locked() {
    // Leaves and level-1 blocks go first: a header on disk never counts blocks whose entries are not there.
    const bool leaves_failed = leaves_->IdxCacheFlush() != 0;
    const bool level1_failed = level1_->IdxCacheFlush() != 0;
    if (level1_failed) {
        return flush_result::kLevel1CacheFailed;
    }
    if (leaves_failed) {
        return flush_result::kLeafCacheFailed;
    }
    // `scratch_` serves both the header and the EXUI, so the EXUI is copied in only after the
    // header write returns.
    header_.encode_block0(std::span<uint8_t>(scratch_, kIndexBlockBytes), tail_);
    uint32_t done = 0;
    if (io_.IndexWriteBlocks(stream(), 0, scratch_, 1, done) != 0) {
        return flush_result::kWriteFailed;
    }
    if (done != 1) {
        return flush_result::kShortWrite;
    }
    const uint32_t exui_bytes = std::min<uint32_t>(header_.exui_length(), kIndexBlockBytes);
    // The EXUI block is written only while the area is held in memory; an area never loaded stays
    // as it is on disk.
    if (exui_held_ && exui_bytes != 0) {
        std::memset(scratch_, 0, kIndexBlockBytes);
        // The copy is limited to the held bytes; the rest of the block stays zero.
        std::memcpy(scratch_, exui_.data(), std::min<size_t>(exui_bytes, exui_.size()));
        if (io_.IndexWriteBlocks(stream(), header_.layout().exui_file_block(), scratch_, 1, done) != 0) {
            return flush_result::kWriteFailed;
        }
        if (done != 1) {
            return flush_result::kShortWrite;
        }
    }
    // `dirty_` is cleared only when every write succeeded.
    dirty_ = false;
    return flush_result::kOk;
}

int TreeIndex::IndexRegisterStream(uint16_t identifier, uint8_t attribute) {
    std::lock_guard guard(lock_);
    // The stream table change reaches disk with the next flush of the header.
    return header_.register_stream(identifier, attribute);
}

int32_t TreeIndex::IndexSelectStream(uint16_t identifier) {
    std::lock_guard guard(lock_);
    const int number = header_.find_stream(identifier);
    if (number < 0) {
        return -1;
    }
    // The current stream is kept only in the header and is written by the next flush.
    header_.set_current_stream(number);
    return 0;
}

void TreeIndex::IndexSetMark(uint32_t block) {
    std::lock_guard guard(lock_);
    const uint32_t mark = header_.mark();
    // A set, nonzero mark is kept unless the new block lies beyond it: mark 40 with block 30 stays
    // 40, with block 50 becomes 50. A mark of 0 or none is always replaced.
    if (mark != 0 && mark != TreeIndexHeader::kNoMark && mark >= block) {
        return;
    }
    header_.set_mark(block);
    dirty_ = true;
}

int32_t TreeIndex::prepare_exui(uint32_t need) {
    // An area already held and large enough needs no work.
    if (exui_held_ && exui_.size() >= need) {
        return 0;
    }
    const uint32_t length = header_.exui_length();
    // The area is the larger of `need` and the current length, new bytes zero: need 100 with
    // length 40 gives 100 bytes, 40 of them loaded.
    std::vector<uint8_t> area(std::max(need, length), 0);
    if (exui_held_) {
        std::copy(exui_.begin(), exui_.end(), area.begin());
    } else if (length != 0) {
        uint32_t done = 0;
        // An area not yet held is read from its own block once, then kept in memory.
        if (io_.IndexReadBlocks(stream(), header_.layout().exui_file_block(), scratch_, 1, done) != 0 ||
            done != 1) {
            return -1;
        }
        std::memcpy(area.data(), scratch_, length);
    }
    exui_ = std::move(area);
    exui_held_ = true;
    // The header length follows the held size, so the next flush writes the grown length.
    header_.set_exui_length(static_cast<uint32_t>(exui_.size()));
    return 0;
}

uint32_t TreeIndex::exui_length() {
    std::lock_guard guard(lock_);
    return header_.exui_length();
}

int32_t TreeIndex::exui_read(uint32_t offset, std::span<uint8_t> out) {
    std::lock_guard guard(lock_);
    // The range must fit inside one block; the 64-bit sum keeps a large offset from wrapping past
    // the check. A read also grows the area to cover the range.
    if (uint64_t{offset} + out.size() > kIndexBlockBytes ||
        prepare_exui(offset + static_cast<uint32_t>(out.size())) != 0) {
        return -1;
    }
    std::memcpy(out.data(), exui_.data() + offset, out.size());
    return 0;
}

int32_t TreeIndex::exui_write(uint32_t offset, std::span<const uint8_t> in) {
    std::lock_guard guard(lock_);
    if (uint64_t{offset} + in.size() > kIndexBlockBytes ||
        prepare_exui(offset + static_cast<uint32_t>(in.size())) != 0) {
        return -1;
    }
    std::memcpy(exui_.data() + offset, in.data(), in.size());
    // Each write flushes the whole index, leaves and level-1 blocks included, not just the EXUI.
    return flush_locked();
}

void TreeIndex::exui_clear() {
    std::lock_guard guard(lock_);
    // Only memory and the header change; the old block stays on disk, and the zero length reaches
    // disk with the next flush.
    exui_.clear();
    exui_held_ = false;
    header_.set_exui_length(0);
}

uint32_t TreeIndex::block_count() {
    std::lock_guard guard(lock_);
    return header_.block_count();
}

uint32_t TreeIndex::total_duration() {
    std::lock_guard guard(lock_);
    return header_.total_duration();
}

int32_t TreeIndex::mark() {
    std::lock_guard guard(lock_);
    return static_cast<int32_t>(header_.mark());
}

bool TreeIndex::dirty() {
    std::lock_guard guard(lock_);
    return dirty_;
}

uint32_t TreeIndex::used_file_blocks() {
    std::lock_guard guard(lock_);
    // The layout derives the end of the used file from the data block count.
    return header_.layout().used_file_blocks(header_.block_count());
}

TreeIndexHeader TreeIndex::header_copy() {
    std::lock_guard guard(lock_);
    // The copy is taken under the lock, so it reflects one consistent state of the header.
    return header_;
}

}  // namespace tapelift::recfs
