/*
 * Keeps channels in fixed slots indexed by number, with one bit of occupancy_ per used number.
 * allocate takes the lowest free number, and release frees a channel once its reference count runs
 * out.
 */
#include "recfs/recording/channel_table.h"

namespace tapelift::recfs {

std::optional<int> ChannelTable::allocate(uint16_t stream_id, uint16_t type, uint8_t group) {
    for (int number = 0; number < kChannelCount; ++number) {
        if ((occupancy_ & (1u << number)) != 0) {
            continue;
        }
        auto channel = std::make_unique<Channel>(number, stream_id, type, group);
        // When the ring buffer cannot be allocated, allocation fails at once without trying a
        // higher number, and the number stays free.
        if (!channel->ring.allocated()) {
            return std::nullopt;
        }
        channels_[number] = std::move(channel);
        occupancy_ = static_cast<uint16_t>(occupancy_ | (1u << number));
        return number;
    }
    return std::nullopt;
}

void ChannelTable::release(int number) {
    Channel* channel = find(number);
    if (channel == nullptr) {
        return;
    }
    // The slot is emptied and its bit cleared only when the count falls to zero or below.
    if (--channel->reference_count <= 0) {
        channels_[number].reset();
        occupancy_ = static_cast<uint16_t>(occupancy_ & ~(1u << number));
    }
}

Channel* ChannelTable::find(int number) {
    // Out-of-range numbers give null, which release treats as nothing to do.
    if (number < 0 || number >= kChannelCount) {
        return nullptr;
    }
    return channels_[number].get();
}

std::optional<int> ChannelTable::find_by_group(uint8_t group, uint16_t stream_id) const {
    // Returns the lowest-numbered match.
    for (const auto& channel : channels_) {
        if (channel && channel->group == group && channel->stream_id == stream_id) {
            return channel->number;
        }
    }
    return std::nullopt;
}

void ChannelTable::clear() {
    // Drops every channel whatever its reference count.
    for (auto& channel : channels_) {
        channel.reset();
    }
    occupancy_ = 0;
}

}  // namespace tapelift::recfs
