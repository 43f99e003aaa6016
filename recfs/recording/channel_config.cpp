/*
 * Copies at most 84 bytes of the counted record and reads the entries from that copy only.
 */
#include "recfs/recording/channel_config.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"

namespace tapelift::recfs {

using tapelift::platform::load_u16_le;
using tapelift::platform::load_u32_le;

ChannelConfig parse_channel_config(const uint8_t* counted) {
    ChannelConfig config;
    const uint32_t length = load_u32_le(counted, 0);
    const uint32_t copied = std::min(length, kChannelConfigBytes);
    config.truncated = length > kChannelConfigBytes;
    std::memcpy(config.bytes.data(), counted + 4, copied);
    // With fewer than 4 bytes copied there is no entry count, so entries stays empty.
    if (copied < 4) {
        return config;
    }
    const uint32_t declared = load_u32_le(config.bytes.data(), 0);
    // E.g. a declared count of 100 in a 20-byte record reads only (20 - 4) / 4 = 4 entries.
    const uint32_t count = std::min(declared, (copied - 4) / 4);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = 4 + 4 * size_t{i};
        config.entries.push_back(
            {load_u16_le(config.bytes.data(), at), load_u16_le(config.bytes.data(), at + 2)});
    }
    return config;
}

}  // namespace tapelift::recfs
