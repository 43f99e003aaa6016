#pragma once
// The table of open stream indexes: 12 slots shared by both generations. An index handle is a 32-bit token
// naming a slot and the serial number of the object in it, so a handle of a freed or replaced index, or a
// made-up value, resolves to nothing. Callers that resolve a handle share ownership of the object, so a
// concurrent free never pulls it away mid-operation.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "recfs/filesys/file_system.h"
#include "recfs/index/stream_index.h"
#include "recfs/index/tree_index.h"
#include "recfs/index_cache/index_block_io.h"

namespace tapelift::recfs {

using IndexHandle = uint32_t;
constexpr IndexHandle kNoIndex = 0;

class IndexTable {
  public:
    static constexpr size_t kSlots = 12;

    explicit IndexTable(IndexBlockIo& io) : io_(io) {}

    // Opens the index of an open stream file, or shares the one already open (one more reference). The
    // generation follows the stream's attributes. 0 and the handle, or 1 and kNoIndex.
    int32_t allocate(FileHandle stream, IndexHandle& handle);
    // Drops one reference; the last one destroys the object (unwritten changes are discarded). 0, or 1 for
    // a handle that names no open index.
    int32_t release(IndexHandle handle);

    std::shared_ptr<StreamIndex> resolve(IndexHandle handle);
    // Only second-generation indexes; null for anything else.
    std::shared_ptr<TreeIndex> resolve_tree(IndexHandle handle);

    // Forgets every index (the library stops), or those of one drive slot (it is mounted afresh).
    void drop_all();
    void drop_slot(uint8_t slot);

    size_t open_count();
    int32_t reference_count(IndexHandle handle);

    // The read-ahead of the indexes opened from now on, in blocks (at least 1; by default 128). Each open
    // index holds one such buffer: fewer blocks keep many open indexes small, at more requests per read.
    void set_read_ahead_blocks(uint32_t blocks);

  private:
    struct Slot {
        std::shared_ptr<StreamIndex> index;
        IndexHandle handle = kNoIndex;
        int32_t references = 0;
        int32_t drive_slot = -1;
    };

    Slot* find_locked(IndexHandle handle);
    IndexHandle next_handle_locked(size_t position);

    IndexBlockIo& io_;
    std::mutex lock_;
    std::array<Slot, kSlots> slots_;
    uint32_t serial_ = 0;
    uint32_t read_ahead_blocks_ = TreeIndex::kReadAheadBlocks;
};

}  // namespace tapelift::recfs
