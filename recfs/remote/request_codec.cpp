/*
 * Turns a request packet into the arguments of a descriptor's function, calls that function, and
 * packs its outputs into a reply. decode_request walks the parameters in order. Input scalars are
 * packed into argument words. Arrays, counted bytes and every output or in-and-out parameter get a
 * 4-byte-aligned place in the workspace arena, bound to the arguments after the walk so each knows
 * its room. encode_reply reads those places back for each parameter that is not input-only, so the
 * three steps must run in order on the same CallWorkspace.
 */
#include "recfs/remote/request_codec.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "recfs/frame/log.h"

namespace tapelift::recfs::remote {

namespace {

using tapelift::platform::load_u16_le;
using tapelift::platform::load_u32_le;
using tapelift::platform::store_u16_le;

// Every parameter but the last may take up to one counted block; the arena keeps room for it.
constexpr size_t kCountedBlockBytes = 8192;
constexpr size_t kArenaLimit = kArenaBytes - kCountedBlockBytes;  // 57768
// The count of an output-only counted parameter announces the arena's room behind it.
constexpr size_t kCountedOutReserve = 16;

// Keeps places word-aligned: 5 gives 8, 8 stays 8, 0 stays 0.
size_t round_up4(size_t n) {
    return (n + 3) & ~size_t{3};
}

// Relies on kU8 through kU64 being contiguous in ParamType; any enumerator between them counts as
// a scalar.
bool is_scalar(ParamType type) {
    return type >= ParamType::kU8 && type <= ParamType::kU64;
}

}  // namespace

int decode_request(const uint8_t* packet, uint32_t length, const DescriptorLookup& lookup,
                   CallWorkspace& work, const ApiDescriptor*& descriptor) {
    using namespace codec_failure;
    // Both outputs are cleared first so a failed call leaves no earlier descriptor; descriptor
    // stays set once the lookup succeeds, even if a later check fails.
    descriptor = nullptr;
    work.args.reset();
    if (packet == nullptr || length == 0) {
        log_line("Error Unpack: msg(%d) %d > %d\n", 0, 0, 0);
        return kShortPacket;
    }
    // The first byte selects the descriptor; parameters start at byte 1.
    const uint32_t id = packet[0];
    if (id >= kLookupEntries) {
        log_line("Error Unpack: >max msg length %d", static_cast<int>(kLookupEntries));
        return kNotFound;
    }
    descriptor = lookup[id];
    if (descriptor == nullptr) {
        log_line("Error Unpack: Func not found %d", static_cast<int>(id));
        return kNotFound;
    }
    // Nothing beyond the identifier is read, so extra bytes are ignored.
    if (descriptor->parameter_count == 0) {
        return 0;
    }
    if (descriptor->parameter_count > kMaxParameters) {
        log_line("Error Unpack: input to big %d > %d\n\r", static_cast<int>(descriptor->parameter_count),
                 static_cast<int>(kMaxWords));
        return kTooManyWords;
    }

    uint8_t* const arena = work.arena.data();
    CallArguments& args = work.args;
    size_t r = 1;  // read position in the packet
    size_t w = 0;  // argument word
    size_t u = 0;  // arena use
    // Arena offset of each parameter that has a place, to bound what its function may use.
    std::array<size_t, kMaxParameters> offsets{};
    std::array<bool, kMaxParameters> has_place{};

    for (size_t p = 0; p < descriptor->parameter_count; ++p) {
        const ParamDescriptor& param = descriptor->parameters[p];
        // Checked before each parameter: an input scalar takes one or two words, every place
        // exactly one.
        if (w >= kMaxWords) {
            log_line("Error Unpack: input to big %d > %d\n\r", static_cast<int>(w),
                     static_cast<int>(kMaxWords));
            return kTooManyWords;
        }
        if (u > kArenaLimit) {
            log_line("Error Unpack: Alloc param %d > %d", static_cast<int>(u), static_cast<int>(kArenaLimit));
            return kArenaFull;
        }
        const size_t size = parameter_size(param);
        if (size == 0 && param.type != ParamType::kCounted) {
            log_line("Error Unpack:Line( %d)\n", 423);
            return kBadParameter;
        }

        // Only input-only scalars live in the argument words; an in-and-out scalar falls through
        // and gets an arena place like an array.
        if (param.direction == Direction::kIn && is_scalar(param.type)) {
            // A scalar that the packet does not hold in full is refused rather than read past the packet.
            if (r >= length || r + size > length) {
                log_line("Error Unpack: msg(%d) %d > %d\n", static_cast<int>(id), static_cast<int>(r),
                         static_cast<int>(length));
                return kShortPacket;
            }
            const size_t words = (size + 3) / 4;
            if (w + words > kMaxWords) {
                log_line("Error Unpack: input to big %d > %d\n\r", static_cast<int>(w + words),
                         static_cast<int>(kMaxWords));
                return kTooManyWords;
            }
            // Each byte is ORed in at shift 8 × (b mod 4): packet bytes 0x34, 0x12 of a u16 give
            // word 0x1234, and a u64 fills two words, low word first.
            for (size_t b = 0; b < size; ++b) {
                const size_t word = w + b / 4;
                args.set_word(word,
                              args.word(word) | (static_cast<uint32_t>(packet[r + b]) << (8 * (b % 4))));
            }
            args.bind_scalar(p, w);
            w += words;
            r += size;
            continue;
        }

        if (param.direction == Direction::kOut) {
            // The header's first u16 announces the room behind u less kCountedOutReserve, and its
            // second u16 is zero; u then moves by 4 + kCountedBlockBytes whatever was announced.
            if (param.type == ParamType::kCounted) {
                store_u16_le(arena, u, static_cast<uint16_t>(kArenaBytes - u - kCountedOutReserve));
                store_u16_le(arena, u + 2, 0);
                // The clear stops at the arena's end for a block placed near it.
                std::memset(arena + u + 4, 0, std::min(kCountedBlockBytes, kArenaBytes - u - 4));
                offsets[p] = u;
                u += 4 + kCountedBlockBytes;
            } else {
                if (u + size > kArenaBytes) {
                    log_line("Error Unpack:Line( %d)\n", 559);
                    return kBadParameter;
                }
                // Zeroed over the padded size so the function starts from zeros.
                std::memset(arena + u, 0, round_up4(size));
                offsets[p] = u;
                u += round_up4(size);
            }
            has_place[p] = true;
            // The word is bound to the arena address after the loop.
            w += 1;
            continue;
        }

        if (param.direction != Direction::kIn && param.direction != Direction::kInOut) {
            log_line("Error Unpack:Line( %d)\n", 423);
            return kBadParameter;
        }
        // Input arrays, input counted bytes and every in-and-out parameter: their bytes go to the arena.
        if (r >= length) {
            log_line("Offset(%d)>=Size(%d)\n\r", static_cast<int>(r), static_cast<int>(length));
            return kShortPacket;
        }
        if (param.type == ParamType::kCounted) {
            if (r + 2 > length) {
                log_line("Offset(%d)>=Size(%d)\n\r", static_cast<int>(r + 2), static_cast<int>(length));
                return kShortPacket;
            }
            // The count is the two little-endian bytes at r; a zero count is refused below, so an
            // empty counted input cannot be sent.
            const size_t n = load_u16_le(packet, r);
            // The record takes its 4-byte count and the bytes; both must fit the arena.
            if (n == 0 || u + n + 4 > kArenaBytes) {
                log_line("Error Unpack:Line( %d)\n", 491);
                return kBadParameter;
            }
            if (r + 2 + n > length) {
                log_line("Offset(%d)>=Size(%d)\n\r", static_cast<int>(r + 2 + n), static_cast<int>(length));
                return kShortPacket;
            }
            // The record repeats the count with a zero high u16, then the bytes padded to 4: n = 5
            // takes round_up4(9) = 12 arena bytes with 3 pad bytes, and r moves by 7.
            store_u16_le(arena, u, static_cast<uint16_t>(n));
            store_u16_le(arena, u + 2, 0);
            std::memcpy(arena + u + 4, packet + r + 2, n);
            const size_t taken = std::min(round_up4(4 + n), kArenaBytes - u);
            std::memset(arena + u + 4 + n, 0, taken - 4 - n);
            offsets[p] = u;
            r += n + 2;
            u += taken;
        } else {
            // Only counted parameters may have size 0, so a zero size is refused here too.
            if (size == 0 || u + size > kArenaBytes) {
                log_line("Error Unpack:Line( %d)\n", 559);
                return kBadParameter;
            }
            if (r + size > length) {
                log_line("Offset(%d)>=Size(%d)\n\r", static_cast<int>(r + size), static_cast<int>(length));
                return kShortPacket;
            }
            std::memcpy(arena + u, packet + r, size);
            // The min keeps the pad clear inside the arena.
            const size_t taken = std::min(round_up4(size), kArenaBytes - u);
            std::memset(arena + u + size, 0, taken - size);
            offsets[p] = u;
            r += size;
            u += taken;
        }
        has_place[p] = true;
        w += 1;
    }

    // Each place reaches up to the next place or the arena's end.
    size_t next = kArenaBytes;
    // Walking backwards lets each room end where the next place starts: places at 0 (6-byte array,
    // 8 taken) and 8 (counted) get rooms 8 and kArenaBytes − 12; the max keeps a room from going
    // negative.
    for (size_t p = descriptor->parameter_count; p-- > 0;) {
        if (!has_place[p]) {
            continue;
        }
        const size_t header = descriptor->parameters[p].type == ParamType::kCounted ? 4 : 0;
        const size_t end = std::max(next, offsets[p] + header);
        args.bind_place(p, arena + offsets[p], static_cast<uint32_t>(end - offsets[p] - header));
        next = offsets[p];
    }
    return 0;
}

int invoke_function(const ApiDescriptor& descriptor, const CallWorkspace& work, int32_t& result) {
    // Rechecked here because this step takes any descriptor. A null function counts as not found
    // and leaves result untouched.
    if (descriptor.parameter_count > kMaxParameters) {
        log_line("InvokeApiFunc fillup the maximum parameters\n\r");
        return codec_failure::kTooManyParameters;
    }
    if (descriptor.function == nullptr) {
        return codec_failure::kNotFound;
    }
    // The function writes outputs through the bound places, which encode_reply reads next.
    result = descriptor.function(work.args);
    return 0;
}

int encode_reply(const ApiDescriptor& descriptor, int32_t result, CallWorkspace& work, size_t& reply_length) {
    reply_length = 0;
    // Counts above kMaxParameters are cut rather than refused.
    const size_t count = std::min<size_t>(descriptor.parameter_count, kMaxParameters);
    const auto begin = descriptor.parameters.begin();
    const bool has_outputs =
        std::any_of(begin, begin + static_cast<std::ptrdiff_t>(count),
                    [](const ParamDescriptor& p) { return p.direction != Direction::kIn; });
    // With no outputs there is no reply at all, not even the identifier.
    if (!has_outputs) {
        return 0;
    }
    uint8_t* const reply = work.reply.data();
    reply[0] = static_cast<uint8_t>(descriptor.id);
    // Only the low byte travels: −1 is sent as 0xFF.
    reply[1] = static_cast<uint8_t>(result);
    size_t q = 2;
    for (size_t p = 0; p < count; ++p) {
        // Checked before each parameter, input-only ones included.
        if (q >= kReplyBytes) {
            log_line("Error Ppack:Line( %d)\n", 812);
            return codec_failure::kReplyFull;
        }
        const ParamDescriptor& param = descriptor.parameters[p];
        if (param.direction == Direction::kIn) {
            continue;
        }
        const uint8_t* place = work.args.place(p);
        if (param.type == ParamType::kCounted) {
            // A count beyond the room behind it would reach into other parameters or past the arena.
            const uint32_t announced = load_u32_le(place, 0);
            // m is the header's low u16, the count the function left; the full 32-bit header is
            // what gets compared with the bound room.
            const size_t m = load_u16_le(place, 0);
            if (announced > work.args.room(p) || q + m + 2 > kReplyBytes) {
                log_line("Error Ppack:Line( %d)\n", 865);
                return codec_failure::kReplyFull;
            }
            // m = 3 adds 5 reply bytes: the u16 count and the bytes after the 4-byte header.
            store_u16_le(reply, q, static_cast<uint16_t>(m));
            std::memcpy(reply + q + 2, place + 4, m);
            q += m + 2;
        } else {
            const size_t size = parameter_size(param);
            if (q + size > kReplyBytes) {
                log_line("Error Ppack:Line( %d)\n", 838);
                return codec_failure::kReplyFull;
            }
            // Fixed outputs and in-and-out scalars go at their exact size, with no count or
            // padding.
            std::memcpy(reply + q, place, size);
            q += size;
        }
    }
    reply_length = q;
    return 0;
}

}  // namespace tapelift::recfs::remote
