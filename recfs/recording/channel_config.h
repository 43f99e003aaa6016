#pragma once
// ChannelConfig: the streams of a recording, passed as counted bytes (u32 byte count, then the bytes) of
// which at most 84 are used: u32 entry count, then entries of u16 stream identifier and u16 stream type.

#include <array>
#include <cstdint>
#include <vector>

namespace tapelift::recfs {

constexpr uint32_t kChannelConfigBytes = 84;
constexpr uint32_t kMaxRecordingStreams = 4;

struct ChannelConfigEntry {
    uint16_t stream_id = 0;
    uint16_t type = 0;
};

struct ChannelConfig {
    std::array<uint8_t, kChannelConfigBytes> bytes{};  // the copy kept in the recording slot
    bool truncated = false;                            // the record was longer than 84 bytes
    std::vector<ChannelConfigEntry> entries;           // as many as the count names and the bytes hold
};

// Reads a counted configuration record. The entry count is trusted only as far as the copied bytes reach.
ChannelConfig parse_channel_config(const uint8_t* counted);

}  // namespace tapelift::recfs
