// Remote API exports: thin adapters over RemoteApi.

#include "recfs/recfs.h"
#include "recfs/remote/remote_api.h"

namespace {

// Made at library load, so that the first InitSimulation already starts the remote API.
[[maybe_unused]] const bool remote_api_ready = (recfs::remote::remote_api(), true);

}  // namespace

int32_t RPC_RegisterOutputCallbackFn(uint32_t channel, RPC_OutputCallback callback) {
    return recfs::remote::remote_api().register_output(channel, callback);
}

int32_t RPC_ProcessApiPacket(uint32_t channel, const uint8_t* packet, uint32_t length) {
    return recfs::remote::remote_api().process_packet(channel, packet, length);
}
