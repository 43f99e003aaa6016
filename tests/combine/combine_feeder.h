#pragma once
// Drives a Combine object with a list of blocks and collects its program-stream output.

#include <vector>

#include "combine/combine.h"
#include "pes_test_support.h"

namespace combine_test {

struct FeedResult {
    Bytes output;
    bool error = false;
    std::vector<int> portions;  // every non-zero length returned, in order
};

// Feeds the blocks, then drains with type 255 until nothing more comes out.
inline FeedResult Feed(Combine& combiner, const std::vector<Block>& blocks,
                       unsigned long minimumOutput = 16384, bool drain = true) {
    FeedResult result;
    auto take = [&](unsigned char* data, size_t length, unsigned char type) {
        unsigned char* output = nullptr;
        int outputLength = 0;
        combiner.CombineGetBlockPublic(data, length, type, &output, &outputLength, minimumOutput);
        if (outputLength < 0) {
            result.error = true;
            return false;
        }
        if (outputLength > 0) {
            result.output.insert(result.output.end(), output, output + outputLength);
            result.portions.push_back(outputLength);
        }
        return outputLength > 0;
    };
    for (const Block& block : blocks) {
        Bytes copy = block.data;  // the combiner takes non-const data
        take(copy.data(), copy.size(), block.type);
        if (result.error) {
            return result;
        }
    }
    while (drain && take(nullptr, 0, kTypeNone)) {
    }
    return result;
}

// Ends the event: flushes until nothing more comes, adding to what an earlier feed gave.
inline void Flush(Combine& combiner, FeedResult& result) {
    for (;;) {
        unsigned char* output = nullptr;
        int outputLength = 0;
        combiner.CombineFlushPublic(&output, &outputLength);
        if (outputLength < 0) {
            result.error = true;
            return;
        }
        if (outputLength == 0) {
            return;
        }
        result.output.insert(result.output.end(), output, output + outputLength);
        result.portions.push_back(outputLength);
    }
}

}  // namespace combine_test
