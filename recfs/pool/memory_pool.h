#pragma once
// The tracked memory pool: every working buffer of the file system comes from here, so a double or foreign
// free is detected and logged instead of corrupting the heap, and stopping the library releases them all.

#include <cstddef>
#include <cstdint>

namespace recfs {

constexpr size_t kPoolTableSlots = 10000;
constexpr uint16_t kPoolFirstTag = 0x1928;
constexpr uint16_t kPoolSecondTag = 0x9182;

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

}  // namespace recfs
