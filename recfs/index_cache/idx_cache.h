#pragma once
// `IdxCache`: a few 8192-byte blocks of one stream file's index (leaf or level-1 blocks), kept most
// recently promoted first, with one current node for reading and one for writing that eviction spares.
// Changed blocks are written back when their node is reused, when another node is promoted over them and
// at a flush; destroying the cache discards unwritten changes.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "recfs/filesys/file_system.h"
#include "recfs/index_cache/index_block_io.h"

namespace tapelift::recfs {

class IdxCache {
  public:
    enum Mode : int { kRead = 0, kWrite = 1 };

    IdxCache(const IdxCache&) = delete;
    IdxCache& operator=(const IdxCache&) = delete;
    ~IdxCache();

    // `IdxCacheCreate`: `nodes` empty, clean nodes; null when memory runs out.
    static std::unique_ptr<IdxCache> IdxCacheCreate(IndexBlockIo& io, FileHandle stream, uint32_t nodes);

    // `IdxCacheGet`: the buffer holding `block`, read on a miss; kWrite marks it changed. Null when a
    // write-back or the read failed. The buffer stays valid until the next call on this cache.
    uint8_t* IdxCacheGet(uint32_t block, Mode mode);

    // `IdxCacheFlush`: writes every changed node; -1 at the first failure, else 0.
    int32_t IdxCacheFlush();

    // Observers for tests: the block held at list position `position` (front = 0; -1 when empty), and
    // whether a block is held with unwritten changes.
    int64_t block_at(size_t position) const;
    bool is_dirty(uint32_t block) const;

  private:
    struct Node {
        int64_t block = -1;  // -1: empty
        bool dirty = false;
        uint8_t* buffer = nullptr;  // 8192 bytes, 64-byte aligned inside `pool_block`
        void* pool_block = nullptr;
    };

    IdxCache(IndexBlockIo& io, FileHandle stream) : io_(io), stream_(stream) {}
    bool write_back(Node& node);
    Node* choose_victim();

    IndexBlockIo& io_;
    FileHandle stream_;
    mutable std::mutex lock_;
    std::vector<Node> storage_;
    std::vector<Node*> order_;  // most recently promoted first
    Node* current_read_ = nullptr;
    Node* current_write_ = nullptr;
};

}  // namespace tapelift::recfs
