/*
 * Keeps a fixed set of pool-allocated buffers for one stream file's index, ordered by `order_`, a
 * vector of pointers into `storage_` with the front at position 0. IdxCacheGet first tries the
 * current node for its mode, then searches the list. On a miss it refills a victim from the back,
 * writing the victim out first if it is dirty and then reading the block through IndexBlockIo. The
 * node it returns is rotated to the front. IdxCacheGet, IdxCacheFlush and the observers take
 * `lock_`; write_back and choose_victim run only under it.
 */
#include "recfs/index_cache/idx_cache.h"

#include <algorithm>

#include "recfs/index/index_layout.h"
#include "recfs/pool/memory_pool.h"

namespace tapelift::recfs {

namespace {

// The node block carries 64 spare bytes, so rounding the pool address up still leaves a full index
// block after `buffer`.
constexpr size_t kBufferAlignment = 64;
constexpr size_t kNodeBlockBytes = kIndexBlockBytes + kBufferAlignment;  // 8256

}  // namespace

// `storage_` is sized once, before any address is taken; `order_` points into it, so it must never
// be resized afterwards. With `nodes` 0 the cache is created but every IdxCacheGet returns null.
std::unique_ptr<IdxCache> IdxCache::IdxCacheCreate(IndexBlockIo& io, FileHandle stream, uint32_t nodes) {
    std::unique_ptr<IdxCache> cache(new IdxCache(io, stream));
    cache->storage_.resize(nodes);
    for (Node& node : cache->storage_) {
        node.pool_block = PoolAllocZeroed(1, kNodeBlockBytes);
        if (node.pool_block == nullptr) {
            return nullptr;  // the destructor releases the nodes made so far
        }
        const auto address = reinterpret_cast<uintptr_t>(node.pool_block);
        // Rounds up to the next multiple of 64 and skips at most 63 bytes: 0x1008 + 63 = 0x1047,
        // masked to 0x1040.
        node.buffer = reinterpret_cast<uint8_t*>((address + kBufferAlignment - 1) & ~(kBufferAlignment - 1));
        cache->order_.push_back(&node);
    }
    return cache;
}

IdxCache::~IdxCache() {
    for (Node& node : storage_) {
        if (node.pool_block != nullptr) {
            PoolFree(node.pool_block);
        }
    }
}

// Success needs a 0 return and exactly one block moved. On failure `dirty` stays set, so a later
// eviction or flush tries again.
bool IdxCache::write_back(Node& node) {
    uint32_t done = 0;
    if (io_.IndexWriteBlocks(stream_, static_cast<uint32_t>(node.block), node.buffer, 1, done) != 0 ||
        done != 1) {
        return false;
    }
    // The block on disk now matches, so a later eviction need not write it again.
    node.dirty = false;
    return true;
}

// Scans from the back, the least recently promoted end. With one node that node is chosen even
// when it is current.
IdxCache::Node* IdxCache::choose_victim() {
    // The last node that is neither current node; with every node current, simply the last one.
    for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
        if (*it != current_read_ && *it != current_write_) {
            return *it;
        }
    }
    return order_.back();
}

uint8_t* IdxCache::IdxCacheGet(uint32_t block, Mode mode) {
    std::lock_guard guard(lock_);
    if (order_.empty()) {
        return nullptr;
    }
    // A reference, so the assignment at the end updates this mode's pointer.
    Node*& current = mode == kWrite ? current_write_ : current_read_;
    // Fast path: no search and no reordering, so the current node need not be at the front.
    if (current != nullptr && current->block == block) {
        current->dirty = current->dirty || mode == kWrite;
        return current->buffer;
    }

    auto found = std::find_if(order_.begin(), order_.end(), [&](const Node* n) { return n->block == block; });
    Node* node = found != order_.end() ? *found : nullptr;
    if (node == nullptr) {
        node = choose_victim();
        if (node->dirty && !write_back(*node)) {
            return nullptr;
        }
        // Until the read succeeds the node holds no block.
        node->block = -1;
        // The node is being refilled, so neither mode keeps it as its current node.
        if (node == current_read_) {
            current_read_ = nullptr;
        }
        if (node == current_write_) {
            current_write_ = nullptr;
        }
        uint32_t done = 0;
        // On failure the node stays empty and clean and is left in its place in the list.
        if (io_.IndexReadBlocks(stream_, block, node->buffer, 1, done) != 0 || done != 1) {
            return nullptr;
        }
        node->block = block;
        node->dirty = false;
    }
    if (mode == kWrite) {
        node->dirty = true;
    }

    // The old front is written back before it moves down one place. If that fails, null is
    // returned and the order is unchanged, though the node keeps its newly read block. Example:
    // with [A,B,C,D] and node C, the rotate gives [C,A,B,D].
    if (order_.front() != node) {
        Node* front = order_.front();
        if (front->dirty && !write_back(*front)) {
            return nullptr;
        }
        auto position = std::find(order_.begin(), order_.end(), node);
        std::rotate(order_.begin(), position, position + 1);
    }
    current = node;
    return node->buffer;
}

// Walks front to back and stops at the first failure, leaving later nodes dirty.
int32_t IdxCache::IdxCacheFlush() {
    std::lock_guard guard(lock_);
    for (Node* node : order_) {
        if (node->dirty && !write_back(*node)) {
            return -1;
        }
    }
    return 0;
}

// Returns -1 both past the end and for an empty node.
int64_t IdxCache::block_at(size_t position) const {
    std::lock_guard guard(lock_);
    return position < order_.size() ? order_[position]->block : -1;
}

bool IdxCache::is_dirty(uint32_t block) const {
    std::lock_guard guard(lock_);
    return std::any_of(order_.begin(), order_.end(),
                       [&](const Node* n) { return n->block == block && n->dirty; });
}

}  // namespace tapelift::recfs
