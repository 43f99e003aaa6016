/*
 * Gathers payload bytes in one growing buffer read from index read_, while read_offset_ tracks the
 * same position as an absolute stream offset so packet stamps can be matched to frame starts.
 * push() records each stamped packet's offset range; next_frame() looks for a header, checks the
 * following header and then hands out the frame with the stamp chosen by stamp_for_frame_at().
 */
#include "dvrsim/audio_framer.h"

#include <algorithm>

#include "recfs/public/mpeg_time_stamps.h"

namespace tapelift::dvrsim {

namespace {

// Consumed bytes are dropped from the front once this many have gathered.
constexpr size_t kCompactAfter = 1 << 16;

}  // namespace

void AudioFramer::push(std::span<const uint8_t> payload, std::optional<uint64_t> pts) {
    if (payload.empty()) {
        return;
    }
    // The stream offset just past the last byte received so far, which is where this payload
    // begins.
    const uint64_t begin = read_offset_ + buffered();
    if (pts) {
        stamps_.push_back({begin, begin + payload.size(), *pts & (recfs::kTimeStampModulus - 1)});
    }
    // Compacting before appending moves only unread bytes; read_offset_ stays as it is because it
    // counts stream bytes, not buffer indexes.
    if (read_ >= kCompactAfter) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(read_));
        read_ = 0;
    }
    pending_.insert(pending_.end(), payload.begin(), payload.end());
}

void AudioFramer::skip(size_t count) {
    read_ += count;
    read_offset_ += count;
    skipped_bytes_ += count;
}

std::optional<uint64_t> AudioFramer::stamp_for_frame_at(uint64_t offset, const MpegAudioFrameHeader& header) {
    // Stamps of packets in which no frame began are of no use any more.
    while (!stamps_.empty() && stamps_.front().end <= offset) {
        stamps_.pop_front();
    }
    // The frame begins inside this packet, so its stamp becomes the new base and the sample count
    // restarts.
    if (!stamps_.empty() && stamps_.front().begin <= offset) {
        base_pts_ = stamps_.front().pts;
        samples_since_base_ = 0;
        stamps_.pop_front();
    }
    std::optional<uint64_t> pts;
    if (base_pts_) {
        const uint64_t elapsed =
            (samples_since_base_ * recfs::kTicksPerSecond + header.sample_rate / 2) / header.sample_rate;
        pts = (*base_pts_ + elapsed) & (recfs::kTimeStampModulus - 1);
    }
    samples_since_base_ += header.samples;
    return pts;
}

std::optional<AudioFrame> AudioFramer::next_frame(bool end_of_stream) {
    for (;;) {
        const size_t available = buffered();
        const std::span<const uint8_t> data(pending_.data() + read_, available);
        // Too few bytes for a header: wait for more, or at end of stream discard them as skipped
        // bytes.
        if (available < kMpegAudioHeaderBytes) {
            if (end_of_stream) {
                skip(available);
            }
            return std::nullopt;
        }
        const auto header = parse_mpeg_audio_frame_header(data);
        if (!header) {
            // No header here, so the search moves one byte on to look for the next sync.
            skip(1);
            continue;
        }
        const size_t length = header->frame_bytes;
        // The follower check needs the whole frame plus one more header; a follower that is
        // missing or does not continue the stream means this header was a false sync.
        if (available >= length + kMpegAudioHeaderBytes) {
            const auto follower = parse_mpeg_audio_frame_header(data.subspan(length));
            if (!follower || !continues_audio_stream(*header, *follower)) {
                skip(1);
                continue;
            }
        } else if (!end_of_stream) {
            return std::nullopt;
        } else if (available < length) {
            // A frame cut short by the end of the data, or a sync pattern inside other bytes.
            skip(1);
            continue;
        }
        AudioFrame frame;
        // Only `length` bytes are copied; the follower's header stays in the buffer for the next
        // call.
        frame.bytes.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
        frame.pts = stamp_for_frame_at(read_offset_, *header);
        read_ += length;
        read_offset_ += length;
        ++frames_;
        return frame;
    }
}

}  // namespace tapelift::dvrsim
