/*
 * Each muxer owns one combiner that `create` makes and the destructor destroys. `feed` and `flush`
 * pass the caller's out-pointers through to the library, and nothing here frees the output memory
 * the library hands back.
 */
#include "tapelift/engine/combine_muxer.h"

namespace tapelift::engine {

// A null combiner yields no muxer, which the downloader treats as a data error.
std::unique_ptr<ProgramStreamMuxer> CombineMuxer::create(const LibraryCalls& calls) {
    Combine* combiner = calls.CombineCreate(1, 0);
    if (combiner == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<ProgramStreamMuxer>(new CombineMuxer(calls, combiner));
}

// The lambda captures `calls` by reference, so every muxer it makes refers to that same object.
MuxerFactory CombineMuxer::factory(const LibraryCalls& calls) {
    return [&calls] { return create(calls); };
}

CombineMuxer::~CombineMuxer() {
    calls_.CombineDestroy(combiner_);
}

void CombineMuxer::feed(const uint8_t* data, size_t length, uint8_t type, const uint8_t** output,
                        int* output_length) {
    unsigned char* produced = nullptr;
    // The combiner copies the block into its own buffers and never writes to it.
    calls_.CombineOnTheFly(combiner_, const_cast<unsigned char*>(data), length, type, &produced,
                           output_length, kMinimumOutput);
    *output = produced;
}

// The downloader repeats this call until the length it gets is zero or negative.
void CombineMuxer::flush(const uint8_t** output, int* output_length) {
    unsigned char* produced = nullptr;
    calls_.CombineFlush(combiner_, &produced, output_length);
    *output = produced;
}

}  // namespace tapelift::engine
