#pragma once
// Connects a CDevctl straight to a simulated recorder: a write is carried out at once and its reply is what
// the next read returns, as through the module's mailbox.

#include <algorithm>

#include "devctl/mailbox_transport.h"
#include "dvrsim/recorder/simulated_recorder.h"

inline tapelift::devctl::MailboxTransport direct_transport(tapelift::dvrsim::SimulatedRecorder& recorder,
                                                           tapelift::dvrsim::MailboxPacket& reply) {
    tapelift::devctl::MailboxTransport transport;
    transport.write = [&recorder, &reply](uint8_t, int32_t count, const void* buffer) -> int32_t {
        reply = recorder.process({static_cast<const uint8_t*>(buffer), static_cast<std::size_t>(count)});
        return 1;
    };
    transport.read = [&reply](uint8_t, int32_t count, void* buffer) -> int32_t {
        std::copy_n(reply.begin(), std::min<std::size_t>(reply.size(), count), static_cast<uint8_t*>(buffer));
        return 1;
    };
    return transport;
}
