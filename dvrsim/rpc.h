#pragma once
// dvrsim rpc DIR [--marker LABEL] [--capacity BYTES] [--channel N] [-v]
//
// Drives the file-system library's remote API from a byte stream: mounts the module volume DIR (it must
// be listed in the volume table, TAPELIFT_VOLUMES), reads framed requests on standard input, queues them
// with RPC_ProcessApiPacket and writes the framed replies on standard output.
//
// Request frames have the reply frames' shape:
//
//   offset 0  u8   0xA5
//   offset 1  u8   checksum: sum modulo 256 of bytes 2 to 4 and of the payload
//   offset 2  u16  payload length + 1, little-endian
//   offset 4  u8   packet type (17: remote API call)
//   offset 5       payload: for type 17 the request, identifier first
//
// Replies are type 17 frames whose payload is the identifier, the low byte of the return value and the
// outputs. Calls without outputs and failed calls are not answered. Library diagnostics go to standard
// error with -v and are dropped otherwise, so standard output carries nothing but reply frames.
// Exit status: 0 when every frame was well formed, 1 when some were skipped, 2 when DIR cannot be mounted.

#include <CLI/CLI.hpp>

namespace tapelift::dvrsim {

void add_rpc_command(CLI::App& app);

}  // namespace tapelift::dvrsim
