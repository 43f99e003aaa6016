#include "dvrsim/recorder/mailbox_packet.h"

#include <algorithm>

#include "platform/checksum.h"

namespace tapelift::dvrsim {

using tapelift::devctl::kHeaderSize;
using tapelift::devctl::kPacketSize;

CommandPacketView parse_command_packet(std::span<const uint8_t> packet) {
    CommandPacketView view;
    if (packet.size() != kPacketSize || packet[0] != tapelift::devctl::kSyncByte) {
        view.status = ReplyStatus::bad_sync;
        return view;
    }
    view.command_class = packet[4];
    view.command_code = packet[5];
    // Byte 3 is the length's carry past 255, so only 0 and 1 are meaningful.
    if (packet[3] > 1) {
        view.status = ReplyStatus::bad_length;
        return view;
    }
    const std::size_t length = packet[2] + (std::size_t{packet[3]} << 8);
    if (length < 2 || kHeaderSize + (length - 2) > kPacketSize) {
        view.status = ReplyStatus::bad_length;
        return view;
    }
    const std::size_t payload_length = length - 2;
    if (tapelift::platform::sum8(packet.subspan(2, kHeaderSize - 2 + payload_length)) != packet[1]) {
        view.status = ReplyStatus::bad_check;
        return view;
    }
    view.payload = packet.subspan(kHeaderSize, payload_length);
    view.status = ReplyStatus::done;
    return view;
}

MailboxPacket build_reply(ReplyStatus status, uint8_t command_class, uint8_t command_code,
                          std::span<const uint8_t> data) {
    // A reply is framed like a command, so the same checks apply to it:
    //   0     0xA5
    //   1     sum of bytes 2 .. n + 5
    //   2, 3  n + 2, low byte and carry, where n = 1 + data length
    //   4, 5  class and code of the command answered (0, 0 when its packet was unreadable)
    //   6     ReplyStatus
    //   7 ... data, zero when the status is not done
    MailboxPacket reply{};
    const std::size_t data_length = std::min(data.size(), kPacketSize - tapelift::devctl::kReplyDataOffset);
    const std::size_t length = 1 + data_length + 2;
    reply[0] = tapelift::devctl::kSyncByte;
    reply[2] = static_cast<uint8_t>(length & 0xFF);
    reply[3] = static_cast<uint8_t>(length >> 8);
    reply[4] = command_class;
    reply[5] = command_code;
    reply[6] = static_cast<uint8_t>(status);
    std::copy_n(data.begin(), data_length, reply.begin() + tapelift::devctl::kReplyDataOffset);
    reply[1] = tapelift::platform::sum8(
        std::span<const uint8_t>(reply).subspan(2, kHeaderSize - 2 + 1 + data_length));
    return reply;
}

}  // namespace tapelift::dvrsim
