// Remote API exports: thin adapters over RemoteApi.

#include "recfs/recfs.h"
#include "recfs/remote/remote_api.h"

// Both RPC exports reach the same remote_api() object and pass channel, callback, packet and
// length through unchanged.
int32_t RPC_RegisterOutputCallbackFn(uint32_t channel, RPC_OutputCallback callback) {
    return tapelift::recfs::remote::remote_api().register_output(channel, callback);
}

int32_t RPC_ProcessApiPacket(uint32_t channel, const uint8_t* packet, uint32_t length) {
    return tapelift::recfs::remote::remote_api().process_packet(channel, packet, length);
}
