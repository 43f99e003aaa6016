/*
 * Moves index blocks between memory and a stream file through the file layer's seek, read and
 * write, with positions counted in blocks. Each transfer seeks and then transfers while holding
 * `lock_`. `done` is derived from how far the read or write position moved past the start block,
 * capped at `count`. write_locked is the write path shared by IndexWriteBlocks and
 * IndexWriteZeroBlocks, which hold the lock around it. IndexEnsureBlock grows the file under the
 * lock and then zero-fills through IndexWriteBlocks.
 */
#include "recfs/index_cache/index_block_io.h"

#include <algorithm>
#include <array>
#include <limits>

#include "recfs/index/index_layout.h"

namespace tapelift::recfs {

namespace {

// Keeping block + count at or below this bound means every cast to int32_t stays non-negative.
// Example: block 0x7FFFFFFF with count 1 is rejected, while block 10 with count 5 passes.
constexpr uint32_t kMaxPosition = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());

// File positions are signed 32-bit in the file layer.
bool range_fits(uint32_t block, uint32_t count) {
    return block <= kMaxPosition && count <= kMaxPosition - block;
}

const std::array<uint8_t, kIndexBlockBytes> kZeroBlock{};

}  // namespace

int32_t IndexBlockIo::IndexReadBlocks(FileHandle stream, uint32_t block, uint8_t* buffer, uint32_t count,
                                      uint32_t& done) {
    // Reset first, so every early return reports zero blocks.
    done = 0;
    if (!range_fits(block, count)) {
        return -1;
    }
    std::lock_guard guard(lock_);
    if (FS_SeekFile(stream, static_cast<int32_t>(block), 0, 'r', nullptr) != 0) {
        return -1;
    }
    // The seek has already happened, so a zero-count call still moves the read position.
    if (count == 0) {
        return 0;
    }
    const int32_t result = FS_ReadFile(stream, buffer, static_cast<int32_t>(count));
    const int32_t position = FS_GetReadPos(stream);
    // Example: block 10, count 3, and the read stops with the position at 12 gives done 2. A
    // position at or before `block` leaves done 0.
    if (position > static_cast<int32_t>(block)) {
        done = std::min(static_cast<uint32_t>(position) - block, count);
    }
    return result == 0 ? 0 : -1;
}

int32_t IndexBlockIo::write_locked(FileHandle stream, uint32_t block, const uint8_t* buffer, uint32_t count,
                                   uint32_t& done) {
    done = 0;
    if (!range_fits(block, count)) {
        return -1;
    }
    const int32_t size = FS_GetFileSize(stream);
    if (size < 0) {
        return -1;
    }
    // Only a file shorter than `block` is grown, so the seek target exists. Example: size 5 and
    // block 8 sets the size to 8. A file exactly `block` long is left for the write to extend.
    if (static_cast<uint32_t>(size) < block && FS_SetFileSize(stream, static_cast<int32_t>(block)) != 0) {
        return -1;
    }
    if (FS_SeekFile(stream, static_cast<int32_t>(block), 0, 'w', nullptr) != 0) {
        return -1;
    }
    // A seek that landed elsewhere writes nothing; the caller sees done = 0.
    if (FS_GetWritePos(stream) != static_cast<int32_t>(block) || count == 0) {
        return 0;
    }
    const int32_t result = FS_WriteFile(stream, buffer, static_cast<int32_t>(count));
    const int32_t position = FS_GetWritePos(stream);
    if (position > static_cast<int32_t>(block)) {
        done = std::min(static_cast<uint32_t>(position) - block, count);
    }
    return result == 0 ? 0 : -1;
}

int32_t IndexBlockIo::IndexWriteBlocks(FileHandle stream, uint32_t block, const uint8_t* buffer,
                                       uint32_t count, uint32_t& done) {
    std::lock_guard guard(lock_);
    return write_locked(stream, block, buffer, count, done);
}

// Example: size 4 and block 4 grows the file to 5 blocks. The scope ends before the zero write
// because IndexWriteBlocks takes `lock_` again, and std::mutex is not recursive.
int32_t IndexBlockIo::IndexEnsureBlock(FileHandle stream, uint32_t block, bool zero_fill) {
    if (!range_fits(block, 1)) {
        return -1;
    }
    {
        std::lock_guard guard(lock_);
        const int32_t size = FS_GetFileSize(stream);
        if (size < 0) {
            return -1;
        }
        if (block >= static_cast<uint32_t>(size) &&
            FS_SetFileSize(stream, static_cast<int32_t>(block + 1)) != 0) {
            return -1;
        }
    }
    if (!zero_fill) {
        return 0;
    }
    uint32_t done = 0;
    // Success needs both a 0 return and exactly one block written.
    return IndexWriteBlocks(stream, block, kZeroBlock.data(), 1, done) == 0 && done == 1 ? 0 : -1;
}

int32_t IndexBlockIo::IndexFileBlocks(FileHandle stream) {
    std::lock_guard guard(lock_);
    return FS_GetFileSize(stream);
}

// Holds the lock across all blocks, so it calls write_locked instead of IndexWriteBlocks, which
// would lock again. A count of 0 returns 0 without touching the file.
int32_t IndexBlockIo::IndexWriteZeroBlocks(FileHandle stream, uint32_t block, uint32_t count) {
    std::lock_guard guard(lock_);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t done = 0;
        if (write_locked(stream, block + i, kZeroBlock.data(), 1, done) != 0 || done != 1) {
            return -1;
        }
    }
    return 0;
}

}  // namespace tapelift::recfs
