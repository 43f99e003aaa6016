#pragma once
// A combiner made once and put back into its first state for every input. Making one allocates 5 MiB of
// rings, which under AddressSanitizer costs far more than combining a fuzzed input; the object's own bytes
// (state and buffer pointers) are restored instead, over the same buffers. The combiner writes its
// buffers before it reads them, so what an earlier input left there is never looked at.

#include <cstring>
#include <new>

#include "combine/combine.h"

namespace tapelift::fuzz {

class ReusedCombiner {
  public:
    explicit ReusedCombiner(int videoOnly) {
        new (storage_) Combine(1, videoOnly);
        std::memcpy(first_, storage_, sizeof storage_);
    }
    // Never destroyed: the buffers stay reachable until the process ends.
    ReusedCombiner(const ReusedCombiner&) = delete;
    ReusedCombiner& operator=(const ReusedCombiner&) = delete;

    Combine& fresh() {
        std::memcpy(storage_, first_, sizeof storage_);
        return *std::launder(reinterpret_cast<Combine*>(storage_));
    }

  private:
    alignas(Combine) unsigned char storage_[sizeof(Combine)];
    unsigned char first_[sizeof(Combine)];
};

// The combiner in memory mode, for video only or video and audio.
inline Combine& fresh_combiner(bool videoOnly) {
    static ReusedCombiner* const both = new ReusedCombiner(0);
    static ReusedCombiner* const video = new ReusedCombiner(1);
    return (videoOnly ? video : both)->fresh();
}

}  // namespace tapelift::fuzz
