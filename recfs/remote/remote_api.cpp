/*
 * Holds the remote API's runtime state: per-channel output callbacks, the packet-handler table and
 * the descriptor lookup. Packets go into the queue through process_packet, and a consumer hands
 * type-17 packets to handle_call. handle_call decodes the request, invokes the adapter, encodes
 * the reply and sends it framed through the channel's callback. It then keeps the result, which
 * the next call sees as its previous result.
 */
#include "recfs/remote/remote_api.h"

#include <memory>

#include "recfs/frame/log.h"
#include "recfs/public/packet_frame.h"

namespace tapelift::recfs::remote {

int32_t RemoteApi::register_output(uint32_t channel, OutputCallback callback) {
    // A channel past the table is not stored, but its number is still returned.
    if (channel < kOutputChannels) {
        outputs_[channel] = callback;
    }
    return static_cast<int32_t>(channel);
}

int32_t RemoteApi::process_packet(uint32_t channel, const uint8_t* packet, uint32_t length) {
    log_line("]\n\r");
    // push's outcome is not passed on; a discarded packet still yields 0.
    queue_.push(channel, packet, length);
    return 0;
}

void RemoteApi::start() {
    std::lock_guard guard(tables_lock_);
    // Cleared first so that only ids present in the table and below kLookupEntries resolve; every
    // other id stays null.
    lookup_.fill(nullptr);
    for (const ApiDescriptor& descriptor : remote_function_table()) {
        if (descriptor.id < kLookupEntries) {
            lookup_[descriptor.id] = &descriptor;
        }
    }
    handlers_[kCallPacketType] = [this](uint32_t channel, const uint8_t* packet, uint32_t length) {
        handle_call(channel, packet, length);
    };
}

void RemoteApi::set_handler(uint8_t type, PacketHandler handler) {
    std::lock_guard guard(tables_lock_);
    handlers_[type] = std::move(handler);
}

PacketHandler RemoteApi::handler(uint8_t type) const {
    std::lock_guard guard(tables_lock_);
    return handlers_[type];
}

void RemoteApi::handle_call(uint32_t channel, const uint8_t* packet, uint32_t length) {
    DescriptorLookup lookup;
    {
        std::lock_guard guard(tables_lock_);
        // The lookup is copied under the lock so that decoding runs without holding tables_lock_
        // while start() or reset() may rewrite the table.
        lookup = lookup_;
    }
    // Arena and reply are large; each call has its own, so calls on several consumers do not meet.
    auto work = std::make_unique_for_overwrite<CallWorkspace>();
    const ApiDescriptor* descriptor = nullptr;
    int32_t result = 0;
    size_t reply_length = 0;
    bool ok = false;
    if (decode_request(packet, length, lookup, *work, descriptor) != 0) {
        log_line("Error in unPack\n\r");
    } else {
        // The previous call's result is handed to the arguments; the "get last result" adapter
        // reads it.
        work->args.set_previous_result(last_result_);
        if (invoke_function(*descriptor, *work, result) != 0) {
            log_line("Error in Invock\n\r");
        } else if (encode_reply(*descriptor, result, *work, reply_length) != 0) {
            log_line("Error Pack \n\r");
        } else {
            ok = true;
        }
    }
    if (!ok) {
        log_line("Error: RM_Dispatch\n\r");
        // Any failed stage sends no reply and leaves kDispatchFailed (34) as the result that the
        // next call will see.
        last_result_ = kDispatchFailed;
        return;
    }
    // A reply is sent only when encoding produced bytes; the result is recorded either way.
    if (reply_length > 0) {
        send(channel, kCallPacketType, work->reply.data(), static_cast<uint32_t>(reply_length));
    }
    last_result_ = result;
}

int32_t RemoteApi::send(uint32_t channel, uint8_t type, const uint8_t* payload, uint32_t length) {
    // Returns 1 without calling anything when the channel is out of range or the payload exceeds
    // kMaxFramePayload.
    if (channel >= kOutputChannels || length > kMaxFramePayload) {
        return 1;
    }
    const OutputCallback callback = outputs_[channel];
    if (callback == nullptr) {
        return 1;
    }
    const FrameHeader header = make_frame_header(type, payload, length);
    return callback(header.data(), kFrameHeaderBytes, payload, length);
}

void RemoteApi::reset() {
    for (auto& output : outputs_) {
        output = nullptr;
    }
    {
        std::lock_guard guard(tables_lock_);
        handlers_.fill(PacketHandler{});
        lookup_.fill(nullptr);
    }
    last_result_ = 0;
    // The queue's capacity returns to 0, so packets are discarded until a consumer sets a capacity
    // again.
    queue_.reset();
}

}  // namespace tapelift::recfs::remote
