#pragma once
// RecordingSlot: one of the eight recordings the library can hold, from MCH_InitializeRecording to
// MCH_CloseRecording.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "recfs/recording/block_timing.h"
#include "recfs/recording/channel_config.h"
#include "recfs/recording/recording_target.h"

namespace tapelift::recfs {

constexpr uint32_t kRecordingSlots = 8;
constexpr uint32_t kRecordingSlotSize = 412;
constexpr uint32_t kRecordingSlotMagic = 0x12345678;
constexpr uint32_t kRecordingBlockBytes = 8192;
constexpr uint32_t kMaxBlocksPerAppend = 16;

struct RecordingStream {
    int channel = -1;
    uint64_t read = 0;       // running read position in the channel's ring
    uint32_t threshold = 0;  // unread bytes at which a transfer step starts moving blocks
    uint16_t stream_id = 0;
    uint16_t type = 0;
};

struct RecordingSlot {
    uint32_t in_use = 0;
    uint32_t size = 0;
    uint32_t magic = 0;
    uint32_t number = 0;
    uint32_t stream = 0;  // stream file handle
    uint16_t channel_mask = 0;
    bool mode = false;
    std::unique_ptr<RecordingIndex> index;
    uint32_t next_block = 0;
    std::array<RecordingStream, kMaxRecordingStreams> streams{};
    uint32_t stream_count = 0;
    int timed_stream = -1;  // the stream selected as the index's current stream
    BlockTiming timing;
    std::array<uint8_t, kChannelConfigBytes> config{};
    bool running = false;
    // Set by stop and close before they wait for the step lock, so that it is read by a running step.
    std::atomic<bool> stop = false;
    bool flush_request = false;
    bool unflushed = false;  // blocks appended since the index was last flushed

    // Held by a transfer step, and by stop and close while they change the recording.
    std::mutex step_lock;

    bool valid() const { return in_use != 0 && magic == kRecordingSlotMagic && stream != 0; }

    void clear() {
        in_use = size = magic = number = stream = 0;
        channel_mask = 0;
        mode = false;
        index.reset();
        next_block = 0;
        streams = {};
        stream_count = 0;
        timed_stream = -1;
        timing = {};
        config = {};
        running = stop = flush_request = unflushed = false;
    }
};

}  // namespace tapelift::recfs
