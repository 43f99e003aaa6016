#pragma once
// A buffer owned through the memory pool: released with PoolFree when it goes, so the pool's books stay
// right.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "recfs/pool/memory_pool.h"

namespace tapelift::recfs {

class PoolBuffer {
  public:
    PoolBuffer() = default;
    PoolBuffer(const PoolBuffer&) = delete;
    PoolBuffer& operator=(const PoolBuffer&) = delete;
    PoolBuffer(PoolBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    PoolBuffer& operator=(PoolBuffer&& other) noexcept {
        if (this != &other) {
            reset();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    ~PoolBuffer() { reset(); }

    // Zero-filled when `zeroed`; false when the pool is out of memory (the buffer is then empty).
    bool allocate(size_t size, bool zeroed = true) {
        reset();
        void* block = zeroed ? PoolAllocZeroed(1, size) : PoolAlloc(size);
        if (block == nullptr) {
            return false;
        }
        data_ = static_cast<uint8_t*>(block);
        size_ = size;
        return true;
    }
    void reset() {
        if (data_ != nullptr) {
            PoolFree(data_);
        }
        data_ = nullptr;
        size_ = 0;
    }
    // Forgets the block without freeing it: for when PoolFreeAll has already released everything.
    void abandon() {
        data_ = nullptr;
        size_ = 0;
    }

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return data_ == nullptr; }

  private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace tapelift::recfs
