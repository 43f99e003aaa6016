#pragma once
// Cuts one MPEG audio elementary stream, arriving in PES payloads of any size, into whole frames, each with
// the presentation time stamp of its start: the stamp of the PES packet in which the frame begins (an MPEG
// packet's stamp belongs to the first frame that begins in it), else the last stamp plus the duration of the
// frames since. Bytes that do not form a frame are skipped to the next sync.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "dvrsim/mpeg_audio_frame.h"

namespace tapelift::dvrsim {

struct AudioFrame {
    std::vector<uint8_t> bytes;
    std::optional<uint64_t> pts;  // 90 kHz; none until the stream has shown its first stamp
};

class AudioFramer {
  public:
    // Appends one packet's payload; `pts` is the packet's stamp, if it carries one.
    void push(std::span<const uint8_t> payload, std::optional<uint64_t> pts);

    // Takes the next whole frame. A frame is handed out once the header of the frame after it has arrived
    // and continues the stream, which tells a real frame from a sync pattern inside other data; with
    // `end_of_stream`, a whole frame followed by too few bytes for a header needs no follower, and bytes
    // that can no longer become a frame are skipped.
    std::optional<AudioFrame> next_frame(bool end_of_stream);

    uint64_t frames() const { return frames_; }
    uint64_t skipped_bytes() const { return skipped_bytes_; }

  private:
    struct StampedRange {
        uint64_t begin = 0;  // stream offsets of the packet's payload
        uint64_t end = 0;
        uint64_t pts = 0;
    };

    size_t buffered() const { return pending_.size() - read_; }
    void skip(size_t count);
    std::optional<uint64_t> stamp_for_frame_at(uint64_t offset, const MpegAudioFrameHeader& header);

    std::vector<uint8_t> pending_;
    size_t read_ = 0;           // index in pending_ of the next unframed byte
    uint64_t read_offset_ = 0;  // its stream offset
    std::deque<StampedRange> stamps_;

    std::optional<uint64_t> base_pts_;
    uint64_t samples_since_base_ = 0;
    uint64_t frames_ = 0;
    uint64_t skipped_bytes_ = 0;
};

}  // namespace tapelift::dvrsim
