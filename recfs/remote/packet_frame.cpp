/*
 * Builds the fixed header that goes before each outgoing frame. It holds a magic byte, a checksum
 * byte, a little-endian length and the packet type, and the checksum covers the length, the type
 * and the payload.
 */
#include "recfs/public/packet_frame.h"

#include "platform/byte_order.h"
#include "platform/checksum.h"

namespace tapelift::recfs::remote {

uint8_t frame_checksum(const uint8_t* header, const uint8_t* payload, size_t length) {
    return tapelift::platform::sum8(payload, length, tapelift::platform::sum8(header + 2, 3));
}

FrameHeader make_frame_header(uint8_t type, const uint8_t* payload, size_t length) {
    FrameHeader header{};
    header[0] = kFrameMagic;
    tapelift::platform::store_u16_le(header.data(), 2, static_cast<uint16_t>(length + 1));
    header[4] = type;
    // The checksum is computed last because it reads header bytes 2 to 4, which must already hold
    // the length and type; byte 1 itself is outside the sum.
    header[1] = frame_checksum(header.data(), payload, length);
    return header;
}

}  // namespace tapelift::recfs::remote
