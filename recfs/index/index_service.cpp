/*
 * Carries out the index exports behind the `extern "C"` layer: apart from alloc, free and write,
 * each method takes the system-wide index lock for its whole run, then resolves a handle or opens
 * an index and forwards to it. Handle calls (read, the info queries, seeks and conversions) reach
 * either generation through StreamIndex. The EXUI calls take a stream file instead, open its index
 * only for the call through ScopedIndex, and work only on a second-generation one. Read records
 * and EXUI areas both begin with a little-endian u32 count followed by the bytes.
 */
#include "recfs/index/index_service.h"

#include <span>

#include "recfs/filesys/on_disk.h"
#include "recfs/frame/last_error.h"

namespace tapelift::recfs {

namespace {

constexpr size_t kCountBytes = 4;  // the u32 that leads a read record and a CountedBytes area

// An index opened for one EXUI call and released at its end.
class ScopedIndex {
  public:
    // Allocation shares an index already open for the stream by adding a reference, so the
    // destructor's release leaves other holders' index open; a first-generation index is still
    // opened and released, but tree() stays null.
    ScopedIndex(IndexTable& table, uint32_t stream) : table_(table) {
        if (table_.allocate(stream, handle_) == 0) {
            tree_ = table_.resolve_tree(handle_);
            opened_ = true;
        }
    }
    ~ScopedIndex() {
        // Dropped before the release so that, when this was the only holder, the object is
        // destroyed inside the table's release rather than after it.
        tree_.reset();
        if (opened_) {
            table_.release(handle_);
        }
    }
    ScopedIndex(const ScopedIndex&) = delete;
    ScopedIndex& operator=(const ScopedIndex&) = delete;

    // The second-generation index, or null when none could be opened or it is a first-generation one.
    TreeIndex* tree() const { return tree_.get(); }

  private:
    IndexTable& table_;
    IndexHandle handle_ = kNoIndex;
    bool opened_ = false;
    std::shared_ptr<TreeIndex> tree_;
};

// The EXUI range of a CountedBytes area: a non-zero count ending within one block.
bool exui_range_ok(uint32_t count, uint32_t offset) {
    // The sum is taken in 64 bits so it cannot wrap: count 0xFFFFFFFF at offset 1 would wrap to 0
    // in 32 bits and pass, but here gives 0x100000000 and fails.
    return count != 0 && uint64_t{offset} + count <= kIndexBlockBytes;
}

}  // namespace

std::shared_ptr<StreamIndex> IndexService::resolve(uint32_t index) {
    std::shared_ptr<StreamIndex> resolved = context_.table().resolve(index);
    if (resolved == nullptr) {
        set_last_error(fs_error::kInvalidArgument);
    }
    return resolved;
}

// A null output gives 1 without touching the last error; a failing allocation returns the table's
// 1.
int32_t IndexService::alloc(uint32_t stream, uint32_t* index) {
    if (index == nullptr) {
        return 1;
    }
    return context_.table().allocate(stream, *index);
}

int32_t IndexService::free(uint32_t index) {
    // Any non-zero result, a handle that names no open index, becomes 1 with an invalid-argument
    // last error.
    if (context_.table().release(index) != 0) {
        set_last_error(fs_error::kInvalidArgument);
        return 1;
    }
    return 0;
}

int32_t IndexService::read(uint32_t index, uint32_t capacity, void* record, uint8_t* stream) {
    IndexLockGuard guard(context_.lock());
    if (record == nullptr || stream == nullptr) {
        return 1;
    }
    auto* bytes = static_cast<uint8_t*>(record);
    // The count and stream number are cleared before the handle is checked, so a bad handle still
    // leaves an empty record with no stream. The data goes after the count, so the record needs
    // kCountBytes plus `capacity` bytes.
    disk::store_u32_le(bytes, 0, 0);
    *stream = kNoStream;
    std::shared_ptr<StreamIndex> resolved = resolve(index);
    if (resolved == nullptr) {
        return 1;
    }
    uint32_t length = 0;
    const int32_t result = resolved->read(capacity, bytes + kCountBytes, length, *stream);
    disk::store_u32_le(bytes, 0, length);
    return result;
}

int32_t IndexService::write(uint32_t, void*, uint8_t) {
    return 0;
}

int32_t IndexService::lba_info(uint32_t index, uint32_t* write_block, uint32_t* read_block,
                               uint32_t* block_count) {
    IndexLockGuard guard(context_.lock());
    std::shared_ptr<StreamIndex> resolved = resolve(index);
    // The handle is resolved first, so a bad handle sets the last error even with null outputs,
    // while null outputs alone fail without setting it.
    if (resolved == nullptr || write_block == nullptr || read_block == nullptr || block_count == nullptr) {
        return 1;
    }
    resolved->lba_info(*write_block, *read_block, *block_count);
    return 0;
}

int32_t IndexService::time_info(uint32_t index, uint32_t* write_time, uint32_t* read_time,
                                uint32_t* total_time) {
    IndexLockGuard guard(context_.lock());
    std::shared_ptr<StreamIndex> resolved = resolve(index);
    if (resolved == nullptr || write_time == nullptr || read_time == nullptr || total_time == nullptr) {
        return 1;
    }
    return resolved->time_info(*write_time, *read_time, *total_time);
}

int32_t IndexService::seek(uint32_t index, uint8_t mode, uint32_t value) {
    IndexLockGuard guard(context_.lock());
    std::shared_ptr<StreamIndex> resolved = resolve(index);
    return resolved == nullptr ? 1 : resolved->seek(mode, value);
}

int32_t IndexService::seek_by_lba(uint32_t index, uint8_t mode, uint32_t value, uint8_t whence) {
    IndexLockGuard guard(context_.lock());
    std::shared_ptr<StreamIndex> resolved = resolve(index);
    return resolved == nullptr ? 1 : resolved->seek_by_lba(mode, value, whence);
}

int32_t IndexService::lba_to_time(uint32_t index, uint32_t block, uint32_t* time) {
    IndexLockGuard guard(context_.lock());
    std::shared_ptr<StreamIndex> resolved = resolve(index);
    if (resolved == nullptr || time == nullptr) {
        return 1;
    }
    return resolved->lba_to_time(block, *time);
}

// `time` is in and out: the index may rewrite it to the time it actually found.
int32_t IndexService::time_to_lba(uint32_t index, uint32_t* time, uint32_t* block) {
    IndexLockGuard guard(context_.lock());
    std::shared_ptr<StreamIndex> resolved = resolve(index);
    if (resolved == nullptr || time == nullptr || block == nullptr) {
        return 1;
    }
    return resolved->time_to_lba(*time, *block);
}

int32_t IndexService::exui_get_size(uint32_t stream, uint32_t* length) {
    IndexLockGuard guard(context_.lock());
    if (length == nullptr) {
        return 1;
    }
    ScopedIndex index(context_.table(), stream);
    if (index.tree() == nullptr) {
        return 1;
    }
    *length = index.tree()->exui_length();
    // A zero length is still written out but reported as failure.
    return *length == 0 ? 1 : 0;
}

int32_t IndexService::exui_read_info(uint32_t stream, void* area, uint32_t offset) {
    IndexLockGuard guard(context_.lock());
    if (area == nullptr) {
        return -1;
    }
    auto* bytes = static_cast<uint8_t*>(area);
    // The area must hold kCountBytes plus `count` bytes.
    const uint32_t count = disk::load_u32_le(bytes, 0);
    // A bad range fails with -1 before any index is opened; a missing or first-generation index
    // gives 1.
    if (!exui_range_ok(count, offset)) {
        return -1;
    }
    ScopedIndex index(context_.table(), stream);
    if (index.tree() == nullptr) {
        return 1;
    }
    return index.tree()->exui_read(offset, std::span<uint8_t>(bytes + kCountBytes, count)) == 0 ? 0 : 1;
}

int32_t IndexService::exui_write_info(uint32_t stream, const void* area, uint32_t offset) {
    IndexLockGuard guard(context_.lock());
    if (area == nullptr) {
        return -1;
    }
    const auto* bytes = static_cast<const uint8_t*>(area);
    const uint32_t count = disk::load_u32_le(bytes, 0);
    if (!exui_range_ok(count, offset)) {
        return -1;
    }
    ScopedIndex index(context_.table(), stream);
    if (index.tree() == nullptr) {
        return 1;
    }
    return index.tree()->exui_write(offset, std::span<const uint8_t>(bytes + kCountBytes, count)) == 0 ? 0
                                                                                                       : 1;
}

int32_t IndexService::exui_clear(uint32_t stream) {
    IndexLockGuard guard(context_.lock());
    ScopedIndex index(context_.table(), stream);
    if (index.tree() == nullptr) {
        return 1;
    }
    index.tree()->exui_clear();
    return 0;
}

}  // namespace tapelift::recfs
