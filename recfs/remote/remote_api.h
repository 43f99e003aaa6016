#pragma once
// The remote API's part of the library context: the 7 output channels, the 256-entry packet-handler table,
// the descriptor lookup, the last result and the input queue. The exports RPC_RegisterOutputCallbackFn and
// RPC_ProcessApiPacket are thin adapters over it; tests drive it directly and reset it.
//
// The lookup and the handler for packet type 17 are set up when the file system starts (after every
// successful InitSimulation, wired by the library context); before that every request is answered with
// "function not found".

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "recfs/public/simulation.h"
#include "recfs/remote/input_queue.h"
#include "recfs/remote/request_codec.h"

namespace tapelift::recfs::remote {

constexpr size_t kPacketTypes = 256;
// The last result after a call that could not be decoded, made or encoded.
constexpr int32_t kDispatchFailed = 34;

using OutputCallback = int32_t (*)(const uint8_t* header, uint32_t header_length, const uint8_t* payload,
                                   uint32_t payload_length);
using PacketHandler = std::function<void(uint32_t channel, const uint8_t* packet, uint32_t length)>;

class RemoteApi {
  public:
    RemoteApi() = default;
    RemoteApi(const RemoteApi&) = delete;
    RemoteApi& operator=(const RemoteApi&) = delete;

    // Stores the callback of channels 0 to 6, ignores other channels; returns the channel.
    int32_t register_output(uint32_t channel, OutputCallback callback);
    // Queues a packet (RPC_ProcessApiPacket); always 0.
    int32_t process_packet(uint32_t channel, const uint8_t* packet, uint32_t length);

    // Fills the descriptor lookup and enters the call handler for type 17.
    void start();

    // The remote API call handler (packet type 17): request in, reply out on the channel.
    void handle_call(uint32_t channel, const uint8_t* packet, uint32_t length);
    // Sends one framed packet; the callback's result, or 1 without a callback for the channel.
    int32_t send(uint32_t channel, uint8_t type, const uint8_t* payload, uint32_t length);

    void set_handler(uint8_t type, PacketHandler handler);
    // The handler for a packet type; empty when none is registered.
    PacketHandler handler(uint8_t type) const;

    int32_t last_result() const { return last_result_; }
    InputQueue& queue() { return queue_; }

    // Back to the state at library load: no callbacks, no handlers, empty lookup, last result 0, queue
    // empty with capacity 0.
    void reset();

  private:
    std::array<std::atomic<OutputCallback>, kOutputChannels> outputs_{};
    mutable std::mutex tables_lock_;
    std::array<PacketHandler, kPacketTypes> handlers_;
    DescriptorLookup lookup_{};
    std::atomic<int32_t> last_result_{0};
    InputQueue queue_;
};

// Shorthand for LibraryContext::instance().remote().
RemoteApi& remote_api();

}  // namespace tapelift::recfs::remote
