#pragma once
// The remote API's input queue: packets from any thread are stored as records (u16 payload length,
// u16 channel, payload) in one of two buffers used alternately, and a consumer takes them in order.
//
// The library itself never sets a capacity, so it discards every packet; the consumer that drives the
// queue (QueueConsumer) sets one. A producer never writes over a record the consumer has not taken: a
// packet that would have to is discarded and logged.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <semaphore>
#include <vector>

namespace tapelift::recfs::remote {

class InputQueue {
  public:
    struct Record {
        uint32_t channel = 0;
        std::vector<uint8_t> bytes;
    };

    // Bytes of each of the two buffers; empties the queue.
    void set_capacity(size_t capacity);
    size_t capacity() const;

    // Stores one record and releases the consumer semaphore; false when the packet was discarded (queue
    // full, packet too large for a record, or it would overrun records not yet taken).
    bool push(uint32_t channel, const uint8_t* packet, uint32_t length);

    // Waits up to `timeout` for the consumer semaphore; true when a release was taken.
    bool wait_record(std::chrono::milliseconds timeout);
    // The oldest record not yet taken, if any.
    std::optional<Record> take();

    // For a producer that must not lose packets: waits up to `timeout` until a packet of `length` bytes
    // would be stored. False when it never fits or the time ran out.
    bool wait_for_room(uint32_t length, std::chrono::milliseconds timeout);

    size_t pending_bytes() const;
    // Empties the queue and sets the capacity to 0 (the library's own state).
    void reset();

  private:
    bool accepts(uint64_t record_bytes) const;
    bool target_has_unread() const;

    mutable std::mutex lock_;
    std::condition_variable room_freed_;
    std::counting_semaphore<> records_{0};

    size_t capacity_ = 0;
    std::array<std::vector<uint8_t>, 2> buffers_;
    std::array<size_t, 2>
        ends_{};           // bytes stored in each buffer; the producer's fill position is ends_[current_]
    int current_ = 0;      // the buffer the producer fills
    size_t pending_ = 0;   // bytes stored and not taken
    int read_buffer_ = 0;  // the consumer's buffer and position
    size_t read_position_ = 0;
};

}  // namespace tapelift::recfs::remote
