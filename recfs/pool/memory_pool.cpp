/*
 * Each allocation is one malloc or calloc of size + 8 bytes: an 8-byte header holding two tags and
 * the size, followed by the caller's memory. The header address goes into the first free slot of
 * `table_`, or into `unlisted_` when all kPoolTableSlots slots are taken. A free looks the address
 * up there before it reads the header, then clears the tags, subtracts the size and releases the
 * memory. The free functions reach the LibraryContext's single MemoryPool through pool().
 * allocate, free and the counters take `lock_`; free_all does not.
 */
#include "recfs/pool/memory_pool.h"

#include <cstdlib>
#include <cstring>

#include "recfs/filesys/on_disk.h"
#include "recfs/frame/log.h"
#include "recfs/library_context.h"

namespace tapelift::recfs {
namespace {

// Header layout, little-endian: bytes 0-1 hold the first tag, 2-3 the second tag and 4-7 the
// requested size.
constexpr size_t kHeaderBytes = 8;

MemoryPool& pool() {
    return LibraryContext::instance().pool();
}

}  // namespace

void* MemoryPool::allocate(size_t size, bool zeroed) {
    std::lock_guard guard(lock_);
    uint8_t* header = nullptr;
    // Keeps size + 8 within 0x7FFFFFFF. Larger requests leave `header` null and take the failure
    // path.
    if (size <= 0x7FFFFFFFu - kHeaderBytes) {
        header = static_cast<uint8_t*>(zeroed ? std::calloc(1, size + kHeaderBytes)
                                              : std::malloc(size + kHeaderBytes));
    }
    if (header == nullptr) {
        log_line("*********** ERROR: MemAlloc Fail req(%d), current Alloc(%d)\n\r", static_cast<int>(size),
                 running_total_);
        return nullptr;
    }
    // Counts requested bytes only, not the header.
    running_total_ += static_cast<int32_t>(size);
    disk::store_u16_le(header, 0, kPoolFirstTag);
    disk::store_u16_le(header, 2, kPoolSecondTag);
    disk::store_u32_le(header, 4, static_cast<uint32_t>(size));
    bool placed = false;
    for (auto& slot : table_) {
        if (slot == nullptr) {
            slot = header;
            ++listed_;
            placed = true;
            break;
        }
    }
    // With the table full the block is still handed out and tracked in `unlisted_`.
    if (!placed) {
        log_line("*********** ERROR: Full PTAB\n\r");
        unlisted_.insert(header);
    }
    return header + kHeaderBytes;
}

void* PoolAlloc(size_t size) {
    return pool().allocate(size, false);
}

void* PoolAllocZeroed(size_t count, size_t element_size) {
    // Rejects products above the cap without multiplying. Example: element_size 8192 allows count
    // up to 262143, and 262144 is refused. An element_size of 0 requests a zero-byte block.
    if (element_size != 0 && count > (0x7FFFFFFFu - kHeaderBytes) / element_size) {
        log_line("*********** ERROR: MemAlloc Fail req(%d), current Alloc(%d)\n\r", -1, pool_running_total());
        return nullptr;
    }
    return pool().allocate(count * element_size, true);
}

void PoolFree(void* pointer) {
    if (pointer != nullptr) {
        pool().free(pointer);
    }
}

void MemoryPool::free(void* pointer) {
    std::lock_guard guard(lock_);
    // Address arithmetic only; the header is read once the block is known to be live.
    uint8_t* header = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(pointer) - kHeaderBytes);
    // kPoolTableSlots means "not in the table".
    size_t found = kPoolTableSlots;
    for (size_t i = 0; i < kPoolTableSlots; ++i) {
        if (table_[i] == header) {
            found = i;
            break;
        }
    }
    const bool unlisted = found == kPoolTableSlots && unlisted_.count(header) != 0;
    // An address in neither the table nor the set is logged and ignored, and its header is never
    // read.
    if (found == kPoolTableSlots && !unlisted) {
        log_line("**********ERROR:MyFree magic(%x),valid(%x),size(d) \n\r", 0u, 0u);
        return;
    }
    const uint16_t first = disk::load_u16_le(header, 0);
    const uint16_t second = disk::load_u16_le(header, 2);
    if (first != kPoolFirstTag || second != kPoolSecondTag) {
        // A live block whose header was overwritten by its user: report, keep it.
        log_line("**********ERROR:MyFree magic(%x),valid(%x),size(d) \n\r", first, second);
        return;
    }
    running_total_ -= static_cast<int32_t>(disk::load_u32_le(header, 4));
    // The tags are cleared before release, so a stale copy of the header no longer matches.
    disk::store_u16_le(header, 0, 0);
    disk::store_u16_le(header, 2, 0);
    if (unlisted) {
        log_line("*********** ERROR: not found in PTAB\n\r");
        unlisted_.erase(header);
    } else {
        table_[found] = nullptr;
        --listed_;
    }
    std::free(header);
}

void PoolFreeAndClear(void** pointer) {
    if (pointer == nullptr) {
        return;
    }
    // `*pointer` is cleared even when the pool refused the free.
    PoolFree(*pointer);
    *pointer = nullptr;
}

void PoolFreeAll() {
    pool().free_all();
}

// Releases only listed blocks whose tags are intact. `unlisted_` and `running_total_` are left
// unchanged, and blocks with overwritten tags stay listed.
void MemoryPool::free_all() {
    for (auto& slot : table_) {
        if (slot != nullptr && disk::load_u16_le(slot, 0) == kPoolFirstTag &&
            disk::load_u16_le(slot, 2) == kPoolSecondTag) {
            std::free(slot);
            slot = nullptr;
            --listed_;
        }
    }
}

int32_t pool_running_total() {
    return pool().running_total();
}

size_t pool_listed_blocks() {
    return pool().listed_blocks();
}

int32_t MemoryPool::running_total() {
    std::lock_guard guard(lock_);
    return running_total_;
}

size_t MemoryPool::listed_blocks() {
    std::lock_guard guard(lock_);
    return listed_;
}

}  // namespace tapelift::recfs
