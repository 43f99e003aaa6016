/*
 * Backs the ring with one zero-filled array and moves bytes in and out by running position. write
 * and copy_out each loop over contiguous pieces: one copy up to the array's end, then the rest
 * from offset 0. Only write advances the write position; copy_out leaves the ring unchanged.
 */
#include "recfs/recording/ring_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tapelift::recfs {

// A zero size or a failed allocation leaves size_ at 0 and data_ null, which allocated() reports.
RingBuffer::RingBuffer(size_t size) {
    if (size == 0) {
        return;
    }
    data_.reset(new (std::nothrow) uint8_t[size]());
    if (data_) {
        size_ = size;
    }
}

void RingBuffer::write(std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        size_t offset = offset_of(write_);
        // Each piece stops at the array's end. Example: size 100, write_ 95, 10 bytes copies 5 at
        // offset 95, then 5 at offset 0.
        size_t step = std::min(bytes.size() - done, size_ - offset);
        std::memcpy(data_.get() + offset, bytes.data() + done, step);
        done += step;
        write_ += step;
    }
}

// Reads the same way as write stores, without moving the write position. The caller keeps
// `position` within bytes still held in the ring.
void RingBuffer::copy_out(uint64_t position, uint8_t* out, size_t count) const {
    size_t done = 0;
    while (done < count) {
        size_t offset = offset_of(position + done);
        size_t step = std::min(count - done, size_ - offset);
        std::memcpy(out + done, data_.get() + offset, step);
        done += step;
    }
}

}  // namespace tapelift::recfs
