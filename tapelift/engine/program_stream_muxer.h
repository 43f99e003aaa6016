#pragma once
// The engine's view of the stream combiner: blocks go in with their type, program-stream bytes come out.
// CombineMuxer (combine_muxer.h) is the real one; tests supply their own.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace tapelift::engine {

class ProgramStreamMuxer {
  public:
    virtual ~ProgramStreamMuxer() = default;

    // Hands bytes of one stream (type 0 video, 1 audio) to the combiner. On return `output` points at
    // `output_length` bytes that stay valid until the next call; an output length of -1 reports an error,
    // after which the muxer is not used again. The output comes in portions: the caller feeds type 255 with
    // no data until the output length is 0, so nothing piles up inside before the next feed.
    virtual void feed(const uint8_t* data, size_t length, uint8_t type, const uint8_t** output,
                      int* output_length) = 0;
    // Ends the event: hands out what the combiner still holds, a portion per call, as feed does. The caller
    // calls until the output length is 0 (or -1); no block is fed afterwards.
    virtual void flush(const uint8_t** output, int* output_length) = 0;
};

// One muxer per event; null when none can be made.
using MuxerFactory = std::function<std::unique_ptr<ProgramStreamMuxer>()>;

}  // namespace tapelift::engine
