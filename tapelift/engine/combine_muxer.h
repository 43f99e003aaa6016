#pragma once
// The engine's muxer backed by libcombine: one Combine(1, 0) object (memory buffers, video and audio) per
// event, fed with CombineOnTheFly and ended with CombineFlush. The minimum output is the largest portion the
// combiner holds, so the program stream reaches the file in few large writes.

#include "tapelift/engine/program_stream_muxer.h"

struct Combine;

namespace tapelift::engine {

class CombineMuxer final : public ProgramStreamMuxer {
  public:
    static constexpr unsigned long kMinimumOutput = 131072;

    // Null when the library cannot make the object.
    static std::unique_ptr<ProgramStreamMuxer> create();

    ~CombineMuxer() override;
    CombineMuxer(const CombineMuxer&) = delete;
    CombineMuxer& operator=(const CombineMuxer&) = delete;

    void feed(const uint8_t* data, size_t length, uint8_t type, const uint8_t** output,
              int* output_length) override;
    void flush(const uint8_t** output, int* output_length) override;

  private:
    explicit CombineMuxer(Combine* combiner) : combiner_(combiner) {}
    Combine* combiner_;
};

}  // namespace tapelift::engine
