/*
 * Finds where a recording's video should start. align_video walks the ring byte by byte looking
 * for start codes and calls the poll to keep data flowing in. It remembers the latest video PES
 * start and stops at the first sequence header after one. blank_skipped_bytes then overwrites the
 * skipped bytes that are still in the ring.
 */
#include "recfs/recording/video_alignment.h"

#include <algorithm>
#include <array>
#include <optional>

namespace tapelift::recfs {

namespace {

// One recording block kept buffered ahead of the scan position.
constexpr uint64_t kLookAhead = 8192;
// Caps polling at one position, so a slow source does not stall the scan indefinitely.
constexpr int kPollsPerPosition = 101;
constexpr uint8_t kSequenceHeader = 0xB3;
constexpr std::array<uint8_t, 10> kSkipMarker = {0xAA, 0xAA, 0x00, 0x00, 0x01, 0xB6, 0xAA, 0xAA, 0xAA, 0xAA};

// Codes B5 and C0-CF are accepted only so the scan jumps past them in one step; only E0-EF and B3
// change the outcome.
bool is_alignment_code(uint8_t code) {
    return code == kSequenceHeader || code == 0xB5 || (code >= 0xC0 && code <= 0xCF) ||
           (code >= 0xE0 && code <= 0xEF);
}

void blank_skipped_bytes(RingBuffer& ring, uint64_t from, uint64_t to) {
    // Bytes older than one ring behind the write position were overwritten by newer data.
    const uint64_t oldest_kept =
        ring.write_position() > ring.size() ? ring.write_position() - ring.size() : 0;
    from = std::max(from, oldest_kept);
    if (to <= from) {
        return;
    }
    for (uint64_t position = from; position < to; ++position) {
        ring.set(position, 0);
    }
    // With at least 11 bytes, the 10-byte marker is always followed by at least one zero byte.
    if (to - from >= 11) {
        for (size_t i = 0; i < kSkipMarker.size(); ++i) {
            ring.set(from + i, kSkipMarker[i]);
        }
    }
}

}  // namespace

AlignmentResult align_video(RingBuffer& ring, uint64_t read, const AlignmentPoll& poll) {
    std::optional<uint64_t> pes_start;
    uint64_t position = read;
    for (;;) {
        // Everything before the latest PES start (or before the scan) is no longer needed.
        const uint64_t hold = pes_start ? *pes_start : std::max(read, position >= 3 ? position - 3 : 0);
        // Stops once 8192 bytes lie ahead or after 101 polls. Passing `hold` lets the poll drop
        // bytes without losing the latest PES start.
        for (int polls = 0; ring.write_position() - position < kLookAhead && polls < kPollsPerPosition;
             ++polls) {
            if (poll(hold) < 0) {
                return {AlignmentResult::Outcome::source_ended, position};
            }
        }
        // Fewer than 4 bytes cannot hold a start code, so the scan gives up at the write position.
        if (ring.write_position() - position < 4) {
            return {AlignmentResult::Outcome::not_found, ring.write_position()};
        }
        // On a mismatch the scan advances one byte, because a start code can begin at any offset.
        if (ring.at(position) != 0 || ring.at(position + 1) != 0 || ring.at(position + 2) != 1 ||
            !is_alignment_code(ring.at(position + 3))) {
            ++position;
            continue;
        }
        const uint8_t code = ring.at(position + 3);
        // A later video PES start replaces an earlier one, so the result is the last PES start
        // before the header.
        if (code >= 0xE0) {
            pes_start = position;
        } else if (code == kSequenceHeader && pes_start) {
            blank_skipped_bytes(ring, read, *pes_start);
            return {AlignmentResult::Outcome::aligned, *pes_start};
        }
        position += 4;
    }
}

}  // namespace tapelift::recfs
