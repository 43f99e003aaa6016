/*
 * Carries packets from producers to one consumer as records of u16 length, u16 channel and
 * payload. Records go into two buffers used alternately. push appends to the current buffer and
 * switches to the other once the current one is full, but only after the consumer has finished
 * reading it. take reads records in order and frees room. A semaphore counts pushed records, and a
 * condition variable wakes callers waiting for room. Until set_capacity gives a non-zero size,
 * every push is refused.
 */
#include "recfs/remote/input_queue.h"

#include <cstring>

#include "platform/byte_order.h"
#include "recfs/frame/log.h"

namespace tapelift::recfs::remote {

namespace {

using tapelift::platform::load_u16_le;
using tapelift::platform::store_u16_le;

constexpr size_t kRecordHeaderBytes = 4;
// The largest payload the record's u16 length field can state.
constexpr uint32_t kMaxRecordPayload = 0xFFFF;

}  // namespace

// Discards all queued records and empties both buffers. Waiters are woken because the room test
// now has a different answer.
void InputQueue::set_capacity(size_t capacity) {
    std::lock_guard guard(lock_);
    capacity_ = capacity;
    for (auto& buffer : buffers_) {
        buffer.assign(capacity, 0);
    }
    ends_ = {0, 0};
    current_ = 0;
    pending_ = 0;
    read_buffer_ = 0;
    read_position_ = 0;
    room_freed_.notify_all();
}

size_t InputQueue::capacity() const {
    std::lock_guard guard(lock_);
    return capacity_;
}

// A capacity of 0 makes accepts and push refuse every record.
void InputQueue::reset() {
    set_capacity(0);
}

size_t InputQueue::pending_bytes() const {
    std::lock_guard guard(lock_);
    return pending_;
}

// The consumer still reads the buffer the producer would switch to.
bool InputQueue::target_has_unread() const {
    const int target = current_ ^ 1;
    // Example: current_ is 0, the reader is in buffer 1 at 40, and ends_[1] is 100. Switching
    // would overwrite 60 unread bytes.
    return pending_ > 0 && read_buffer_ == target && read_position_ < ends_[target];
}

// Applies push's test without writing. The record must be smaller than a whole buffer and must
// either fit after the current end or be able to switch buffers.
bool InputQueue::accepts(uint64_t record_bytes) const {
    if (record_bytes >= capacity_) {
        return false;
    }
    return ends_[current_] + record_bytes < capacity_ || !target_has_unread();
}

bool InputQueue::push(uint32_t channel, const uint8_t* packet, uint32_t length) {
    if (length > kMaxRecordPayload || (packet == nullptr && length > 0)) {
        return false;  // the record's u16 length could not describe it
    }
    const uint64_t record_bytes = uint64_t{length} + kRecordHeaderBytes;
    {
        std::lock_guard guard(lock_);
        // Example: capacity 1000 refuses a 996-byte payload, because its 1000-byte record is not
        // below capacity.
        if (record_bytes >= capacity_) {
            return false;
        }
        if (ends_[current_] + record_bytes >= capacity_) {
            if (target_has_unread()) {
                log_line("ds(%d),io(%d),ii(%d)\n\r", static_cast<int>(pending_),
                         static_cast<int>(read_position_), static_cast<int>(ends_[current_]));
                return false;
            }
            const int target = current_ ^ 1;
            if (read_buffer_ == target) {
                // The consumer has taken everything there; what it has not taken yet is in the buffer being
                // left, from its start.
                read_buffer_ = current_;
                read_position_ = 0;
            }
            current_ = target;
            // The buffer is reused from its start, overwriting records the consumer has already
            // taken.
            ends_[current_] = 0;
        }
        uint8_t* record = buffers_[static_cast<size_t>(current_)].data() + ends_[current_];
        store_u16_le(record, 0, static_cast<uint16_t>(length));
        // Only the low 16 bits of the channel are stored.
        store_u16_le(record, 2, static_cast<uint16_t>(channel));
        if (length > 0) {
            std::memcpy(record + kRecordHeaderBytes, packet, length);
        }
        ends_[current_] += record_bytes;
        pending_ += record_bytes;
    }
    // Released after the lock is dropped, one count per stored record.
    records_.release();
    return true;
}

bool InputQueue::wait_record(std::chrono::milliseconds timeout) {
    return records_.try_acquire_for(timeout);
}

std::optional<InputQueue::Record> InputQueue::take() {
    std::lock_guard guard(lock_);
    if (pending_ == 0) {
        return std::nullopt;
    }
    // Moves on to the other buffer only when this one is fully read and is not the one being
    // written.
    if (read_position_ >= ends_[read_buffer_] && read_buffer_ != current_) {
        read_buffer_ ^= 1;
        read_position_ = 0;
    }
    const std::vector<uint8_t>& buffer = buffers_[static_cast<size_t>(read_buffer_)];
    const size_t end = ends_[read_buffer_];
    // A partial header or payload yields nothing and leaves the read position unchanged.
    if (read_position_ + kRecordHeaderBytes > end) {
        return std::nullopt;
    }
    const size_t length = load_u16_le(buffer.data(), read_position_);
    if (read_position_ + kRecordHeaderBytes + length > end) {
        return std::nullopt;
    }
    Record record;
    record.channel = load_u16_le(buffer.data(), read_position_ + 2);
    const auto first = buffer.begin() + static_cast<std::ptrdiff_t>(read_position_ + kRecordHeaderBytes);
    record.bytes.assign(first, first + static_cast<std::ptrdiff_t>(length));
    read_position_ += kRecordHeaderBytes + length;
    pending_ -= kRecordHeaderBytes + length;
    room_freed_.notify_all();
    return record;
}

// Oversized payloads fail at once. A true result reserves no room, so push still makes its own
// check.
bool InputQueue::wait_for_room(uint32_t length, std::chrono::milliseconds timeout) {
    if (length > kMaxRecordPayload) {
        return false;
    }
    const uint64_t record_bytes = uint64_t{length} + kRecordHeaderBytes;
    std::unique_lock guard(lock_);
    return room_freed_.wait_for(guard, timeout, [&] { return accepts(record_bytes); });
}

}  // namespace tapelift::recfs::remote
