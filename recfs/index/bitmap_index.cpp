/*
 * Reads a first-generation stream index through IndexBlockIo. open() checks the header and sets
 * the block count, and allocates an eight-entry pool-backed cache of bitmap blocks kept in
 * most-recently-used order. is_audio(), time_of_position() and block_at_time() walk the bitmap
 * through that cache, while read() hands out one data block per call from a lazily allocated
 * read-ahead window. read(), lba_info(), time_info() and seek() hold the index's mutex; the bitmap
 * walkers do not take it themselves.
 */
#include "recfs/index/bitmap_index.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "recfs/frame/log.h"
#include "recfs/pool/memory_pool.h"

namespace tapelift::recfs {

std::unique_ptr<BitmapIndex> BitmapIndex::open(IndexBlockIo& io, FileHandle stream,
                                               const BitmapTiming& timing, std::string& why,
                                               uint32_t read_ahead_blocks) {
    const int32_t file_blocks = io.IndexFileBlocks(stream);
    log_line("Load File header length(%d)\n\r", file_blocks);
    if (file_blocks < 2) {
        why = "stream file too short for an index";
        return nullptr;
    }
    std::unique_ptr<BitmapIndex> index(new BitmapIndex(io, stream, timing));
    // A read-ahead of 0 is raised to 1, so every window refill reads at least one block.
    index->ahead_blocks_ = std::max(read_ahead_blocks, 1u);
    index->cache_.resize(kCachedBitmapBlocks);
    for (CachedBitmap& entry : index->cache_) {
        entry.buffer = static_cast<uint8_t*>(PoolAllocZeroed(1, kIndexBlockBytes));
        if (entry.buffer == nullptr) {
            why = "no memory for the bitmap cache";
            // Returning null destroys the half-built index, and its destructor frees the buffers
            // taken so far and skips the null ones.
            return nullptr;
        }
    }
    // The header is read into the cache's last buffer; that entry stays empty.
    uint8_t* header_block = index->cache_.back().buffer;
    uint32_t done = 0;
    if (io.IndexReadBlocks(stream, 0, header_block, 1, done) != 0 || done != 1) {
        why = "header block unreadable";
        return nullptr;
    }
    const BitmapHeader header = parse_bitmap_header(std::span<const uint8_t>(header_block, kIndexBlockBytes));
    // A damaged header is not refused: its state leaves block_count 0, so the index opens empty.
    if (header.state == BitmapHeaderState::kTooLarge) {
        why = "block count beyond the bitmap";
        return nullptr;
    }
    index->block_count_ = header.block_count;
    return index;
}

BitmapIndex::~BitmapIndex() {
    for (CachedBitmap& entry : cache_) {
        if (entry.buffer != nullptr) {
            PoolFree(entry.buffer);
        }
    }
    if (ahead_ != nullptr) {
        PoolFree(ahead_);
    }
}

const uint8_t* BitmapIndex::bitmap(uint32_t bitmap_block) {
    auto hit = std::find_if(cache_.begin(), cache_.end(),
                            [&](const CachedBitmap& entry) { return entry.bitmap_block == bitmap_block; });
    // On a miss, the last entry (the least recently used) is reused. Its number is cleared first
    // so a failed read leaves no stale match. The returned buffer stays valid until a later miss
    // reuses that entry.
    if (hit == cache_.end()) {
        hit = cache_.end() - 1;
        hit->bitmap_block = -1;
        uint32_t done = 0;
        if (io_.IndexReadBlocks(stream(), bitmap_file_block(bitmap_block), hit->buffer, 1, done) != 0 ||
            done != 1) {
            return nullptr;
        }
        hit->bitmap_block = bitmap_block;
    }
    // Moves the entry that was found or just filled to the front, keeping the cache in
    // most-recently-used order.
    std::rotate(cache_.begin(), hit, hit + 1);
    return cache_.front().buffer;
}

bool BitmapIndex::is_audio(uint32_t block) {
    if (block >= block_count_) {
        return false;
    }
    const uint8_t* bits = bitmap(block / kBitmapBitsPerBlock);
    if (bits == nullptr) {
        return false;
    }
    const uint32_t bit = block % kBitmapBitsPerBlock;
    // Bits run from the lowest bit of each byte. Example: block 65546 is bitmap block 1, bit 10,
    // which is byte 1, bit 2.
    return ((bits[bit / 8] >> (bit % 8)) & 1) != 0;
}

uint32_t BitmapIndex::audio_blocks_before(uint32_t position) {
    position = std::min(position, block_count_);
    uint32_t audio = 0;
    // Counts set bits in blocks [0, position). A bitmap block that cannot be read adds nothing;
    // in_block is computed before that check so the loop still steps through every bitmap block.
    for (uint32_t first = 0; first < position; first += kBitmapBitsPerBlock) {
        const uint8_t* bits = bitmap(first / kBitmapBitsPerBlock);
        const uint32_t in_block = std::min(position - first, kBitmapBitsPerBlock);
        if (bits == nullptr) {
            continue;
        }
        uint32_t bit = 0;
        // Whole bytes are counted with popcount, and the tail of fewer than 8 bits bit by bit.
        // Example: a position 13 within a bitmap block counts byte 0 whole, then bits 8 to 12.
        for (; bit + 8 <= in_block; bit += 8) {
            audio += static_cast<uint32_t>(std::popcount(bits[bit / 8]));
        }
        for (; bit < in_block; ++bit) {
            audio += (bits[bit / 8] >> (bit % 8)) & 1;
        }
    }
    return audio;
}

uint32_t BitmapIndex::time_of_position(uint32_t position) {
    return bitmap_time_of_audio_blocks(timing_, audio_blocks_before(position));
}

uint32_t BitmapIndex::block_at_time(uint32_t time) {
    // A wanted count of 0 means the time falls before the first audio block, so the search returns
    // block 0.
    const uint32_t wanted = bitmap_audio_blocks_at_time(timing_, time);
    if (wanted == 0) {
        return 0;
    }
    // Count set bits from block 1 on; whole bytes are skipped while they cannot hold the wanted bit.
    uint32_t seen = 0;
    uint32_t block = 1;
    while (block < block_count_) {
        const uint32_t bitmap_block = block / kBitmapBitsPerBlock;
        const uint8_t* bits = bitmap(bitmap_block);
        const uint32_t block_end = std::min((bitmap_block + 1) * kBitmapBitsPerBlock, block_count_);
        if (bits == nullptr) {
            // An unreadable bitmap block is skipped as if it held no audio blocks.
            block = block_end;
            continue;
        }
        while (block < block_end) {
            const uint32_t bit = block % kBitmapBitsPerBlock;
            // A byte is skipped whole only when the walk stands at its first bit and all 8 blocks
            // lie before block_end. Otherwise, or when the wanted bit is inside it, the byte is
            // walked bit by bit.
            if (bit % 8 == 0 && block + 8 <= block_end) {
                const uint32_t ones = static_cast<uint32_t>(std::popcount(bits[bit / 8]));
                if (seen + ones < wanted) {
                    seen += ones;
                    block += 8;
                    continue;
                }
            }
            if (((bits[bit / 8] >> (bit % 8)) & 1) != 0 && ++seen == wanted) {
                return block;
            }
            ++block;
        }
    }
    // Fewer audio blocks than wanted: the search lands at the end of the index.
    return block_count_;
}

int32_t BitmapIndex::read(uint32_t capacity, uint8_t* data, uint32_t& length, uint8_t& stream_number) {
    std::lock_guard guard(lock_);
    length = 0;
    stream_number = kNoStream;
    // One whole block per call, whatever the capacity says, so a smaller buffer is refused.
    if (capacity < kIndexBlockBytes || data == nullptr || read_block_ > UINT32_MAX - kBitmapFirstDataBlock) {
        return 1;
    }
    if (!fetch_data_block(read_block_, data)) {
        return 1;
    }
    stream_number = is_audio(read_block_) ? 1 : 0;
    // read_block_ advances only when a block was actually delivered, so a failed read can be
    // retried at the same place.
    ++read_block_;
    length = kIndexBlockBytes;
    return 0;
}

bool BitmapIndex::fetch_data_block(uint32_t block, uint8_t* out) {
    // Checked on every call, so that blocks held ahead are never served from a deleted file.
    const int32_t file_blocks = io_.IndexFileBlocks(stream());
    const uint32_t file_block = bitmap_data_file_block(block);
    if (file_blocks < 0 || file_block >= static_cast<uint32_t>(file_blocks)) {
        return false;
    }
    // Unsigned subtraction makes any block before ahead_first_ fail the first test, and any block
    // past the window fail the second. Either case refills the window starting at this block.
    if (block < ahead_first_ || block - ahead_first_ >= ahead_count_) {
        ahead_count_ = 0;
        if (ahead_ == nullptr) {
            ahead_ = static_cast<uint8_t*>(PoolAlloc(size_t{ahead_blocks_} * kIndexBlockBytes));
            if (ahead_ == nullptr) {
                return false;
            }
        }
        // The data runs to the end of the file, whatever the header's count says.
        const uint32_t count = std::min(ahead_blocks_, static_cast<uint32_t>(file_blocks) - file_block);
        uint32_t done = 0;
        io_.IndexReadBlocks(stream(), file_block, ahead_, count, done);
        ahead_first_ = block;
        // A short read shrinks the window to the blocks actually read; later blocks trigger a
        // fresh refill.
        ahead_count_ = done;
        if (done == 0) {
            return false;
        }
    }
    std::memcpy(out, ahead_ + size_t{block - ahead_first_} * kIndexBlockBytes, kIndexBlockBytes);
    return true;
}

void BitmapIndex::lba_info(uint32_t& write_block, uint32_t& read_block, uint32_t& block_count) {
    std::lock_guard guard(lock_);
    write_block = write_block_;
    read_block = read_block_;
    block_count = block_count_;
}

int32_t BitmapIndex::time_info(uint32_t& write_time, uint32_t& read_time, uint32_t& total_time) {
    std::lock_guard guard(lock_);
    write_time = time_of_position(write_block_);
    read_time = time_of_position(read_block_);
    // The total is the time before the last data block, that is, the audio blocks in [0,
    // block_count_ - 1).
    total_time = time_of_position(block_count_ == 0 ? 0 : block_count_ - 1);
    return 0;
}

int32_t BitmapIndex::seek(uint8_t mode, uint32_t value) {
    std::lock_guard guard(lock_);
    // write_block_ changes only here. A mode on neither side changes nothing, and the call still
    // returns 0.
    if (is_read_side(mode)) {
        read_block_ = block_at_time(value);
    } else if (is_write_side(mode)) {
        write_block_ = block_at_time(value);
    }
    return 0;
}

}  // namespace tapelift::recfs
