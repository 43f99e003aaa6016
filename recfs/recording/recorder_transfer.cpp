// The transfer of ring contents into the stream file: transfer steps, the end of the data, and the
// index writes that go with them.

#include <algorithm>
#include <cstring>

#include "recfs/recording/recorder.h"

namespace tapelift::recfs {

namespace {

constexpr uint8_t kPaddingStreamId = 0xBE;

// Completes a block whose first `used` bytes hold stream data: an MPEG padding packet takes the rest, so
// that a PES reader passes over it; a gap too small for a packet header stays zero.
void pad_block(uint8_t* block, size_t used) {
    std::memset(block + used, 0, kRecordingBlockBytes - used);
    const size_t gap = kRecordingBlockBytes - used;
    if (gap < 6) {
        return;
    }
    uint8_t* packet = block + used;
    const size_t payload = gap - 6;
    packet[2] = 0x01;
    packet[3] = kPaddingStreamId;
    packet[4] = static_cast<uint8_t>(payload >> 8);
    packet[5] = static_cast<uint8_t>(payload);
    std::memset(packet + 6, 0xFF, payload);
}

}  // namespace

// ---- transfer ----

int32_t Recorder::record_cont(uint32_t* result) {
    if (result == nullptr) {
        return -1;
    }
    *result = 0;
    RecordingSlot* slot = nullptr;
    {
        std::lock_guard guard(table_lock_);
        slot = current_;
    }
    if (slot == nullptr) {
        return 0;
    }
    std::lock_guard step_guard(slot->step_lock);
    {
        std::lock_guard guard(table_lock_);
        if (current_ != slot || !slot->valid()) {
            return 0;
        }
    }
    *result = transfer_step(*slot);
    return 0;
}

uint32_t Recorder::transfer_step(RecordingSlot& slot) {
    if (slot.stop || !slot.running || slot.stream_count == 0) {
        return 0;
    }
    for (;;) {
        bool reached = false;
        bool progress = false;
        for (uint32_t i = 0; i < slot.stream_count; ++i) {
            RecordingStream& stream = slot.streams[i];
            const uint64_t before = [&] {
                std::lock_guard guard(inject_lock_);
                Channel* channel = channels_.find(stream.channel);
                return channel ? channel->ring.write_position() : 0;
            }();
            const int64_t level = fill_level(stream);
            if (level < 0) {
                finish_at_end_of_data(slot);
                return 0;
            }
            progress = progress || static_cast<uint64_t>(level) != before - stream.read;
            reached = reached || level >= static_cast<int64_t>(stream.threshold);
        }
        if (reached) {
            break;
        }
        if (!progress) {
            // The held packet waits for a ring of another recording; nothing can move now.
            return 0;
        }
    }
    return transfer_blocks(slot);
}

uint32_t Recorder::transfer_blocks(RecordingSlot& slot) {
    uint32_t first_stream_bytes = 0;
    for (int i = static_cast<int>(slot.stream_count) - 1; i >= 0; --i) {
        RecordingStream& stream = slot.streams[i];
        uint32_t count = 0;
        {
            std::lock_guard guard(inject_lock_);
            Channel* channel = channels_.find(stream.channel);
            if (channel == nullptr) {
                continue;
            }
            const uint64_t unread = channel->ring.write_position() - stream.read;
            count =
                static_cast<uint32_t>(std::min<uint64_t>(unread / kRecordingBlockBytes, kMaxBlocksPerAppend));
            if (count == 0) {
                continue;
            }
            // Blocks that straddle the ring's end are joined here, so the reader never stalls there.
            channel->ring.copy_out(stream.read, staging_.data(), size_t{count} * kRecordingBlockBytes);
        }
        uint32_t written = 0;
        if (!append(slot, i, count, written)) {
            continue;
        }
        slot.next_block += written;
        stream.read += uint64_t{written} * kRecordingBlockBytes;
        slot.unflushed = true;
        if (slot.flush_request) {
            flush_index(slot);
            slot.flush_request = false;
        }
        if (i == 0) {
            first_stream_bytes = written * kRecordingBlockBytes;
        }
    }
    return first_stream_bytes;
}

// The source has ended: what the rings still hold is stored (the last partial block of each stream
// completed with padding) before the index is written, so the end of the material is not lost.
void Recorder::finish_at_end_of_data(RecordingSlot& slot) {
    for (;;) {
        const uint32_t before = slot.next_block;
        transfer_blocks(slot);
        if (slot.next_block == before) {
            break;
        }
    }
    pad_last_blocks(slot);
    flush_index(slot);
    record_duration(slot);
    slot.running = false;
}

void Recorder::pad_last_blocks(RecordingSlot& slot) {
    for (int i = static_cast<int>(slot.stream_count) - 1; i >= 0; --i) {
        RecordingStream& stream = slot.streams[i];
        uint64_t unread = 0;
        {
            std::lock_guard guard(inject_lock_);
            Channel* channel = channels_.find(stream.channel);
            if (channel == nullptr) {
                continue;
            }
            unread = channel->ring.write_position() - stream.read;
            if (unread == 0 || unread >= kRecordingBlockBytes) {
                continue;
            }
            channel->ring.copy_out(stream.read, staging_.data(), static_cast<size_t>(unread));
        }
        pad_block(staging_.data(), static_cast<size_t>(unread));
        uint32_t written = 0;
        if (append(slot, i, 1, written)) {
            slot.next_block += 1;
            stream.read += unread;
            slot.unflushed = true;
        }
    }
}

// Appends `count` staged blocks of stream `i`. Only the index's current stream is timed; the others'
// blocks get duration 0.
bool Recorder::append(RecordingSlot& slot, int i, uint32_t count, uint32_t& written) {
    const bool timed = i == slot.timed_stream;
    const uint64_t now_ms = timed ? clock()->milliseconds() : 0;
    std::vector<uint32_t> durations =
        timed ? slot.timing.durations(now_ms, count) : std::vector<uint32_t>(count, 0);
    written = 0;
    if (slot.index->append_blocks(slot.streams[i].stream_id, staging_.data(), slot.next_block, durations,
                                  written) != 0 ||
        written == 0) {
        return false;
    }
    written = std::min(written, count);
    if (timed) {
        slot.timing.commit(now_ms);
    }
    return true;
}

int Recorder::flush_index(RecordingSlot& slot) {
    const int status = slot.index->flush();
    if (status == 0) {
        slot.unflushed = false;
    }
    return status;
}

void Recorder::record_duration(RecordingSlot& slot) {
    // A file without an attribute area keeps no duration; the recorder says nothing about it.
    target_->set_duration(slot.stream, slot.index->total_duration());
}

}  // namespace tapelift::recfs
