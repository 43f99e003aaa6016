#pragma once
// The recorder's side of the mailbox protocol: checking a 512-byte command packet and building its reply.

#include <array>
#include <cstdint>
#include <span>

#include "devctl/command_codes.h"

namespace tapelift::dvrsim {

using MailboxPacket = std::array<uint8_t, tapelift::devctl::kPacketSize>;

// Reply status, offset 6 of every reply. Values from 0x01 to 0x03 mean the packet itself was refused.
enum class ReplyStatus : uint8_t {
    done = 0x00,
    bad_sync = 0x01,          // byte 0 is not 0xA5, or the packet is not 512 bytes
    bad_length = 0x02,        // length field below 2, byte 3 above 1, or payload past the packet's end
    bad_check = 0x03,         // byte 1 is not the sum of bytes 2 .. n + 5
    unknown_command = 0x04,   // class and code name no command
    bad_payload_size = 0x05,  // the command expects another payload length
    bad_argument = 0x06,      // a value is out of range; nothing was changed
    failed = 0x07,            // the command was understood but could not be carried out
    no_disk = 0x08,           // no module to work on
};

struct CommandPacketView {
    ReplyStatus status = ReplyStatus::bad_sync;  // done when the framing is sound
    uint8_t command_class = 0;
    uint8_t command_code = 0;
    std::span<const uint8_t> payload;  // into the caller's packet
};

// Checks sync byte, length and check byte; never reads outside `packet`.
CommandPacketView parse_command_packet(std::span<const uint8_t> packet);

// Builds a reply for `status`; `data` (at most 505 bytes, longer is cut) starts at offset 7.
MailboxPacket build_reply(ReplyStatus status, uint8_t command_class, uint8_t command_code,
                          std::span<const uint8_t> data);

}  // namespace tapelift::dvrsim
