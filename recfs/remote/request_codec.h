#pragma once
// The three steps of a remote call: decoding a request into argument words and the argument arena, calling
// the descriptor's function, and encoding the reply. Each step returns 0 or its failure code and writes its
// own diagnostic line; the call handler adds its summary lines.
//
// Request: identifier byte, then the input and in-and-out parameters in order: scalars as their bytes
// (little-endian), fixed arrays as their bytes, counted bytes as a u16 count and the bytes.
// Reply: identifier, low byte of the return value, then the output and in-and-out parameters in order in
// the same encodings.

#include <array>
#include <cstddef>
#include <cstdint>

#include "recfs/remote/api_descriptor.h"

namespace tapelift::recfs::remote {

using DescriptorLookup = std::array<const ApiDescriptor*, kLookupEntries>;

// Working memory of one call.
struct CallWorkspace {
    std::array<uint8_t, kArenaBytes> arena;
    std::array<uint8_t, kReplyBytes> reply;
    CallArguments args;
};

namespace codec_failure {
constexpr int kNotFound = 1;
constexpr int kShortPacket = 2;
constexpr int kReplyFull = 3;
constexpr int kTooManyWords = 4;
constexpr int kArenaFull = 5;
constexpr int kTooManyParameters = 6;
constexpr int kBadParameter = 7;
}  // namespace codec_failure

// Decodes `packet` (identifier first) into `work`. On success `descriptor` names the function.
int decode_request(const uint8_t* packet, uint32_t length, const DescriptorLookup& lookup,
                   CallWorkspace& work, const ApiDescriptor*& descriptor);

// Calls the descriptor's function with the decoded arguments.
int invoke_function(const ApiDescriptor& descriptor, const CallWorkspace& work, int32_t& result);

// Encodes the reply into work.reply; `reply_length` 0 means that the function has no outputs.
int encode_reply(const ApiDescriptor& descriptor, int32_t result, CallWorkspace& work, size_t& reply_length);

}  // namespace tapelift::recfs::remote
