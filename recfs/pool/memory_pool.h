#pragma once
// The tracked memory pool: every working buffer of the file system comes from here, so a double or foreign
// free is detected and logged instead of corrupting the heap, and stopping the library releases them all.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_set>

namespace tapelift::recfs {

constexpr size_t kPoolTableSlots = 10000;
constexpr uint16_t kPoolFirstTag = 0x1928;
constexpr uint16_t kPoolSecondTag = 0x9182;

// The library context's pool part. The PTAB lists live blocks by header address. A free first checks this
// table (and the set of blocks handed out while it was full), so a double or foreign free is recognised
// without reading the memory in front of the pointer, which may already be released or belong to someone
// else.
class MemoryPool {
  public:
    void* allocate(size_t size, bool zeroed);
    void free(void* pointer);
    void free_all();
    int32_t running_total();
    size_t listed_blocks();

  private:
    std::mutex lock_;
    uint8_t* table_[kPoolTableSlots] = {};
    size_t listed_ = 0;
    std::unordered_set<uint8_t*> unlisted_;  // handed out while the table was full
    int32_t running_total_ = 0;
};

void* PoolAlloc(size_t size);
void* PoolAllocZeroed(size_t count, size_t element_size);
void PoolFree(void* pointer);
void PoolFreeAndClear(void** pointer);
// Releases every block still listed. Only when no other library thread is active.
void PoolFreeAll();

// Observers for tests and diagnostics.
int32_t pool_running_total();
size_t pool_listed_blocks();

// Typed convenience over PoolFreeAndClear.
template <typename T>
void pool_free_and_clear(T*& pointer) {
    void* raw = pointer;
    PoolFreeAndClear(&raw);
    pointer = nullptr;
}

}  // namespace tapelift::recfs
