#include "recfs/remote/packet_frame.h"

#include "platform/byte_order.h"

namespace recfs::remote {

uint8_t frame_checksum(const uint8_t* header, const uint8_t* payload, size_t length) {
    unsigned sum = header[2] + header[3] + header[4];
    for (size_t i = 0; i < length; ++i) {
        sum += payload[i];
    }
    return static_cast<uint8_t>(sum);
}

FrameHeader make_frame_header(uint8_t type, const uint8_t* payload, size_t length) {
    FrameHeader header{};
    header[0] = kFrameMagic;
    tapelift::platform::store_u16_le(header.data(), 2, static_cast<uint16_t>(length + 1));
    header[4] = type;
    header[1] = frame_checksum(header.data(), payload, length);
    return header;
}

}  // namespace recfs::remote
