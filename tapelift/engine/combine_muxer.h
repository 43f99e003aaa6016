#pragma once
// The engine's muxer backed by libcombine: one Combine(1, 0) object (memory buffers, video and audio) per
// event, fed with CombineOnTheFly and ended with CombineFlush. The minimum output is the largest portion the
// combiner holds, so the program stream reaches the file in few large writes.

#include "tapelift/engine/library_calls.h"
#include "tapelift/engine/program_stream_muxer.h"

struct Combine;

namespace tapelift::engine {

class CombineMuxer final : public ProgramStreamMuxer {
  public:
    static constexpr unsigned long kMinimumOutput = 131072;

    // Null when the library cannot make the object. `calls` outlives the muxer.
    static std::unique_ptr<ProgramStreamMuxer> create(const LibraryCalls& calls);
    // A factory that makes them with `calls` (which outlives the factory).
    static MuxerFactory factory(const LibraryCalls& calls);

    ~CombineMuxer() override;
    CombineMuxer(const CombineMuxer&) = delete;
    CombineMuxer& operator=(const CombineMuxer&) = delete;

    void feed(const uint8_t* data, size_t length, uint8_t type, const uint8_t** output,
              int* output_length) override;
    void flush(const uint8_t** output, int* output_length) override;

  private:
    CombineMuxer(const LibraryCalls& calls, Combine* combiner) : calls_(calls), combiner_(combiner) {}
    const LibraryCalls& calls_;
    Combine* combiner_;
};

}  // namespace tapelift::engine
