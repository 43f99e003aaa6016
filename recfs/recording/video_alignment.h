#pragma once
// Alignment of a recording's video stream: the recording begins with the PES packet that carries the first
// sequence header, so that the stored video can be decoded from its first block.

#include <cstdint>
#include <functional>

#include "recfs/recording/ring_buffer.h"

namespace tapelift::recfs {

struct AlignmentResult {
    enum class Outcome {
        aligned,       // `read` is the PES start before the first sequence header
        not_found,     // the data ran short; `read` is the ring's write position
        source_ended,  // the inject source ended while scanning
    };
    Outcome outcome;
    uint64_t read;
};

// Tops the ring up once (and the recording's other rings), given the position before which bytes may be
// dropped; returns the unread bytes from that position or -1 when the source has ended.
using AlignmentPoll = std::function<int64_t(uint64_t hold)>;

// Scans from `read` for start codes 00 00 01 xx (xx = B3, B5, C0-CF, E0-EF), keeping at least one block
// buffered ahead of the scan (at most 101 polls per position), and stops at the first sequence header that
// follows a video PES start. The bytes between `read` and that PES start that are still in the ring are
// zeroed, the first 10 of them replaced by the marker AA AA 00 00 01 B6 AA AA AA AA when there are at
// least 11.
AlignmentResult align_video(RingBuffer& ring, uint64_t read, const AlignmentPoll& poll);

}  // namespace tapelift::recfs
