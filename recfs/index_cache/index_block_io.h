#pragma once
// Block I/O of the stream index: 8192-byte blocks of one stream file, addressed from the file's start,
// through the file layer's seek, read and write. One lock serialises every block read and write of all
// indexes, so that the read and write positions a seek sets are still in place when the transfer runs.

#include <cstdint>
#include <mutex>

#include "recfs/filesys/file_system.h"

namespace tapelift::recfs {

class IndexBlockIo {
  public:
    // Seeks the read position to `block` and reads `count` blocks; `done` = blocks the read position moved.
    // 0, or -1 when the seek or the read failed (the blocks read before the failure are counted in `done`).
    int32_t IndexReadBlocks(FileHandle stream, uint32_t block, uint8_t* buffer, uint32_t count,
                            uint32_t& done);
    // Grows a file shorter than `block` blocks to `block` blocks, seeks the write position to `block` and,
    // only when it landed there, writes `count` blocks; `done` = blocks the write position moved.
    int32_t IndexWriteBlocks(FileHandle stream, uint32_t block, const uint8_t* buffer, uint32_t count,
                             uint32_t& done);
    // Grows the file to `block` + 1 blocks when the block lies at or beyond its end; with `zero_fill` the
    // block is also written with zeros.
    int32_t IndexEnsureBlock(FileHandle stream, uint32_t block, bool zero_fill);
    // The file's size in blocks, -1 for an invalid handle.
    int32_t IndexFileBlocks(FileHandle stream);
    // Writes `count` zero blocks starting at file block `block`, stopping at the first failure.
    int32_t IndexWriteZeroBlocks(FileHandle stream, uint32_t block, uint32_t count);

  private:
    int32_t write_locked(FileHandle stream, uint32_t block, const uint8_t* buffer, uint32_t count,
                         uint32_t& done);

    std::mutex lock_;
};

}  // namespace tapelift::recfs
