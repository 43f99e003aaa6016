#pragma once
// A channel's ring buffer. Positions are counted as running byte totals (never wrapping), so that fill
// levels and distances need no modulo arithmetic; the ring offset of a position is position mod size.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace tapelift::recfs {

class RingBuffer {
  public:
    // An empty ring (no memory) when `size` is 0 or the allocation fails.
    explicit RingBuffer(size_t size);

    bool allocated() const { return data_ != nullptr; }
    size_t size() const { return size_; }
    uint64_t write_position() const { return write_; }

    // Room for new bytes when the reader stands at `read`.
    size_t free_space(uint64_t read) const { return size_ - static_cast<size_t>(write_ - read); }

    // Appends bytes at the write position, wrapping at the end. The caller checks the free space first.
    void write(std::span<const uint8_t> bytes);

    // Copies `count` bytes starting at `position` out of the ring, joining the pieces on both sides of
    // its end.
    void copy_out(uint64_t position, uint8_t* out, size_t count) const;

    // Byte access by running position (the byte at position mod size).
    uint8_t at(uint64_t position) const { return data_[offset_of(position)]; }
    void set(uint64_t position, uint8_t value) { data_[offset_of(position)] = value; }

    size_t offset_of(uint64_t position) const { return static_cast<size_t>(position % size_); }

  private:
    std::unique_ptr<uint8_t[]> data_;
    size_t size_ = 0;
    uint64_t write_ = 0;
};

}  // namespace tapelift::recfs
