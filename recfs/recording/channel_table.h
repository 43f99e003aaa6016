#pragma once
// The recording channels: 16 numbered channels, each with its PES stream identifier, stream type, group
// (the recording's input number) and ring buffer. Numbers are handed out lowest free first.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "recfs/recording/ring_buffer.h"

namespace tapelift::recfs {

constexpr int kChannelCount = 16;
constexpr uint32_t kChannelStarted = 1u << 1;

// Stream types with a large ring: the video types.
constexpr uint16_t kVideoTypeA = 1;
constexpr uint16_t kVideoTypeB = 2;
constexpr uint16_t kAudioType = 3;
// A further type that, like the video types, can be the index's current stream.
constexpr uint16_t kTimedExtraType = 43;

constexpr size_t kVideoRingBytes = 0x100000;
constexpr size_t kOtherRingBytes = 0x20000;

inline bool is_video_type(uint16_t type) {
    return type == kVideoTypeA || type == kVideoTypeB;
}
inline size_t ring_bytes_for_type(uint16_t type) {
    return is_video_type(type) ? kVideoRingBytes : kOtherRingBytes;
}

struct Channel {
    Channel(int number_, uint16_t stream_id_, uint16_t type_, uint8_t group_)
        : number(number_),
          stream_id(stream_id_),
          type(type_),
          group(group_),
          ring(ring_bytes_for_type(type_)) {}

    int reference_count = 1;
    int number;
    uint16_t stream_id;
    uint16_t type;
    uint8_t group;
    uint32_t flags = 0;
    RingBuffer ring;
};

class ChannelTable {
  public:
    // Sets up the lowest free channel with its ring; nullopt when none is free or the ring cannot be had.
    std::optional<int> allocate(uint16_t stream_id, uint16_t type, uint8_t group);
    // Drops one reference; at 0 the channel and its ring are freed and the number becomes free.
    void release(int number);

    Channel* find(int number);
    std::optional<int> find_by_group(uint8_t group, uint16_t stream_id) const;
    uint16_t occupancy() const { return occupancy_; }

    void clear();

  private:
    uint16_t occupancy_ = 0;
    std::array<std::unique_ptr<Channel>, kChannelCount> channels_{};
};

}  // namespace tapelift::recfs
