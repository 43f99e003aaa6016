#include "recfs/pool/memory_pool.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "recfs/filesys/on_disk.h"
#include "recfs/frame/log.h"

namespace recfs {
namespace {

constexpr size_t kHeaderBytes = 8;

// The PTAB lists live blocks by header address. A free first checks this table (and the set of blocks handed
// out while it was full), so a double or foreign free is recognised without reading the memory in front of
// the pointer, which may already be released or belong to someone else.
struct Pool {
    std::mutex lock;
    uint8_t* table[kPoolTableSlots] = {};
    size_t listed = 0;
    std::unordered_set<uint8_t*> unlisted;  // handed out while the table was full
    int32_t running_total = 0;
};

Pool& pool() {
    static Pool* instance = new Pool();  // never destroyed: blocks may be freed during library unload
    return *instance;
}

void* allocate_block(size_t size, bool zeroed) {
    Pool& p = pool();
    std::lock_guard guard(p.lock);
    uint8_t* header = nullptr;
    if (size <= 0x7FFFFFFFu - kHeaderBytes) {
        header = static_cast<uint8_t*>(zeroed ? std::calloc(1, size + kHeaderBytes)
                                              : std::malloc(size + kHeaderBytes));
    }
    if (header == nullptr) {
        log_line("*********** ERROR: MemAlloc Fail req(%d), current Alloc(%d)\n\r", static_cast<int>(size),
                 p.running_total);
        return nullptr;
    }
    p.running_total += static_cast<int32_t>(size);
    disk::store_u16_le(header, 0, kPoolFirstTag);
    disk::store_u16_le(header, 2, kPoolSecondTag);
    disk::store_u32_le(header, 4, static_cast<uint32_t>(size));
    bool placed = false;
    for (auto& slot : p.table) {
        if (slot == nullptr) {
            slot = header;
            ++p.listed;
            placed = true;
            break;
        }
    }
    if (!placed) {
        log_line("*********** ERROR: Full PTAB\n\r");
        p.unlisted.insert(header);
    }
    return header + kHeaderBytes;
}

}  // namespace

void* PoolAlloc(size_t size) {
    return allocate_block(size, false);
}

void* PoolAllocZeroed(size_t count, size_t element_size) {
    if (element_size != 0 && count > (0x7FFFFFFFu - kHeaderBytes) / element_size) {
        log_line("*********** ERROR: MemAlloc Fail req(%d), current Alloc(%d)\n\r", -1, pool_running_total());
        return nullptr;
    }
    return allocate_block(count * element_size, true);
}

void PoolFree(void* pointer) {
    if (pointer == nullptr) {
        return;
    }
    Pool& p = pool();
    std::lock_guard guard(p.lock);
    // Address arithmetic only; the header is read once the block is known to be live.
    uint8_t* header = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(pointer) - kHeaderBytes);
    size_t found = kPoolTableSlots;
    for (size_t i = 0; i < kPoolTableSlots; ++i) {
        if (p.table[i] == header) {
            found = i;
            break;
        }
    }
    const bool unlisted = found == kPoolTableSlots && p.unlisted.count(header) != 0;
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
    p.running_total -= static_cast<int32_t>(disk::load_u32_le(header, 4));
    disk::store_u16_le(header, 0, 0);
    disk::store_u16_le(header, 2, 0);
    if (unlisted) {
        log_line("*********** ERROR: not found in PTAB\n\r");
        p.unlisted.erase(header);
    } else {
        p.table[found] = nullptr;
        --p.listed;
    }
    std::free(header);
}

void PoolFreeAndClear(void** pointer) {
    if (pointer == nullptr) {
        return;
    }
    PoolFree(*pointer);
    *pointer = nullptr;
}

void PoolFreeAll() {
    Pool& p = pool();
    for (auto& slot : p.table) {
        if (slot != nullptr && disk::load_u16_le(slot, 0) == kPoolFirstTag &&
            disk::load_u16_le(slot, 2) == kPoolSecondTag) {
            std::free(slot);
            slot = nullptr;
            --p.listed;
        }
    }
}

int32_t pool_running_total() {
    Pool& p = pool();
    std::lock_guard guard(p.lock);
    return p.running_total;
}

size_t pool_listed_blocks() {
    Pool& p = pool();
    std::lock_guard guard(p.lock);
    return p.listed;
}

}  // namespace recfs
