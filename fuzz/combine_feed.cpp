// The combiner's block feed and end flush over fuzzed blocks of video and audio PES data. Every call must
// answer with output or a clean error, the flush must come to an end, and a flushed event ends in the
// program end code.
//
// Input: u8 flags (bit 0: video only; bits 1-2: the minimum output asked for), then blocks until the end:
// u8 type (0 video, 1 audio, 255 drain only, others refused), u16 length, that many bytes.

#include <vector>

#include "combine/combine.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/reused_combiner.h"

using tapelift::fuzz::Input;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input(data, size);
    const uint8_t flags = input.u8();
    static constexpr unsigned long kMinimumOutputs[] = {0, 2048, 16384, 1ul << 20};
    const unsigned long minimum = kMinimumOutputs[(flags >> 1) & 3];
    Combine& combiner = tapelift::fuzz::fresh_combiner(flags & 1);
    bool failed = false;
    bool produced = false;
    while (!input.empty() && !failed) {
        const uint8_t type = input.u8();
        const auto bytes = input.bytes(input.u16());
        std::vector<unsigned char> block(bytes.begin(), bytes.end());
        unsigned char* output = nullptr;
        int length = 0;
        const int returned = combiner.CombineGetBlockPublic(block.empty() ? nullptr : block.data(),
                                                            block.size(), type, &output, &length, minimum);
        FUZZ_CHECK(returned == length && length >= -1);
        FUZZ_CHECK(length <= 0 || output != nullptr);
        FUZZ_CHECK(length >= 0 || output == nullptr);
        failed = length < 0;
        produced = produced || length > 0;
    }
    if (failed) {
        return 0;
    }
    // Each flush call gives at least one packet or the end code, so an event of n input bytes ends within
    // that many calls.
    unsigned char last[4] = {};
    size_t last_length = 0;
    for (size_t calls = 0;; ++calls) {
        FUZZ_CHECK(calls <= size + 16);
        unsigned char* output = nullptr;
        int length = 0;
        combiner.CombineFlushPublic(&output, &length);
        FUZZ_CHECK(length >= -1);
        if (length <= 0) {
            break;
        }
        produced = true;
        for (int i = 0; i < length; ++i) {
            last[last_length++ % 4] = output[i];
        }
    }
    if (produced) {
        const size_t at = last_length % 4;
        const unsigned char tail[4] = {last[at], last[(at + 1) % 4], last[(at + 2) % 4], last[(at + 3) % 4]};
        static constexpr unsigned char kEndCode[4] = {0x00, 0x00, 0x01, 0xB9};
        FUZZ_CHECK(std::memcmp(tail, kEndCode, 4) == 0);
    }
    return 0;
}
