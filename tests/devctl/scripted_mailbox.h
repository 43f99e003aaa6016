#pragma once
// A stand-in mailbox for CDevctl: records every packet written and answers reads from a script.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

#include "devctl/command_packet.h"
#include "devctl/mailbox_transport.h"

struct ScriptedMailbox {
    std::vector<tapelift::devctl::Packet> written;
    std::deque<tapelift::devctl::Packet> replies;  // handed out in order; a read with none left fails
    bool fail_writes = false;
    int reads = 0;

    tapelift::devctl::MailboxTransport transport() {
        tapelift::devctl::MailboxTransport t;
        t.write = [this](uint8_t, int32_t count, const void* buffer) -> int32_t {
            if (fail_writes || count != 512) {
                return 0;
            }
            tapelift::devctl::Packet packet;
            const auto* bytes = static_cast<const uint8_t*>(buffer);
            std::copy(bytes, bytes + 512, packet.begin());
            written.push_back(packet);
            return 1;
        };
        t.read = [this](uint8_t, int32_t count, void* buffer) -> int32_t {
            ++reads;
            if (replies.empty() || count != 512) {
                return 0;
            }
            std::copy(replies.front().begin(), replies.front().end(), static_cast<uint8_t*>(buffer));
            replies.pop_front();
            return 1;
        };
        return t;
    }

    // A reply whose data bytes (from offset 7) are `data`.
    void queue_reply(std::vector<uint8_t> data) {
        tapelift::devctl::Packet reply{};
        std::copy(data.begin(), data.end(), reply.begin() + 7);
        replies.push_back(reply);
    }
};
