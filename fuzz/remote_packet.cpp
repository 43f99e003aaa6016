// The remote API's request decoder and reply encoder over fuzzed requests (identifier first). A decoded
// request names the function of its identifier and places every parameter inside the call's arena; the
// reply of any decoded request fits its buffer and can be framed.
//
// Input: the request as the call handler receives it.

#include <memory>

#include "fuzz/fuzz_support.h"
#include "recfs/frame/log.h"
#include "recfs/public/packet_frame.h"
#include "recfs/remote/request_codec.h"

namespace {

using namespace tapelift::recfs::remote;

const DescriptorLookup& lookup() {
    static const DescriptorLookup made = [] {
        DescriptorLookup table{};
        for (const ApiDescriptor& descriptor : remote_function_table()) {
            if (descriptor.id < kLookupEntries) {
                table[descriptor.id] = &descriptor;
            }
        }
        return table;
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        tapelift::recfs::set_log_sink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    static const auto work = std::make_unique<CallWorkspace>();
    *work = CallWorkspace{};
    const ApiDescriptor* descriptor = nullptr;
    if (decode_request(data, static_cast<uint32_t>(size), lookup(), *work, descriptor) != 0) {
        return 0;
    }
    FUZZ_CHECK(descriptor != nullptr && size > 0 && descriptor->id == data[0]);
    const uint8_t* arena_begin = work->arena.data();
    const uint8_t* arena_end = arena_begin + work->arena.size();
    for (uint32_t p = 0; p < descriptor->parameter_count; ++p) {
        const uint8_t* place = work->args.place(p);
        if (place != nullptr) {
            FUZZ_CHECK(place >= arena_begin && place <= arena_end);
            FUZZ_CHECK(work->args.room(p) <= static_cast<size_t>(arena_end - place));
        }
    }
    size_t reply_length = 0;
    // The functions are not called: their outputs are whatever the arena holds, as after a call that
    // filled nothing in.
    for (int32_t result : {0, -1}) {
        if (encode_reply(*descriptor, result, *work, reply_length) != 0) {
            continue;
        }
        FUZZ_CHECK(reply_length <= work->reply.size());
        if (reply_length > 0 && reply_length <= kMaxFramePayload) {
            const FrameHeader header = make_frame_header(kCallPacketType, work->reply.data(), reply_length);
            FUZZ_CHECK(header[0] == kFrameMagic);
            FUZZ_CHECK(frame_checksum(header.data(), work->reply.data(), reply_length) == header[1]);
        }
    }
    return 0;
}
