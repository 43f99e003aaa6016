/*
 * Handles set-up, start, stop, close, queries and reset of recordings. initialize_recording
 * allocates channels and inject entries, claims a free slot and opens the stream's index.
 * start_recording flags the channels, makes the slot current, aligns the video read position and
 * runs a first transfer step. stop_recording and close_recording flush the index and close write
 * access, and close also frees the slot and its channels. table_lock_ guards the slot table and
 * current_, inject_lock_ the channels and feed, clock_lock_ the clock, and each slot's step_lock
 * serializes work on that slot.
 */
#include "recfs/recording/recorder.h"

#include "recfs/frame/log.h"
#include "recfs/recording/video_alignment.h"

namespace tapelift::recfs {

namespace {

constexpr uint32_t kNoMark = 0xFFFFFFFF;
// These are the types whose stream may become the index's selected, timed stream.
bool is_timed_type(uint16_t type) {
    return is_video_type(type) || type == kTimedExtraType;
}

}  // namespace

Recorder::Recorder(std::shared_ptr<RecordingTarget> target, std::shared_ptr<RecordingClock> clock)
    : target_(std::move(target)), staging_(kMaxBlocksPerAppend * kRecordingBlockBytes) {
    set_clock(std::move(clock));
}

Recorder::~Recorder() {
    reset();
}

void Recorder::set_clock(std::shared_ptr<RecordingClock> clock) {
    // A null clock falls back to the system clock, so clock_ is set after construction.
    if (!clock) {
        clock = std::make_shared<SystemRecordingClock>();
    }
    // The inject lock is taken before the clock lock, the same order that reset uses.
    std::lock_guard inject_guard(inject_lock_);
    std::lock_guard guard(clock_lock_);
    inject_.source().set_observer(clock->time_stamp_observer());
    clock_ = std::move(clock);
}

std::shared_ptr<RecordingClock> Recorder::clock() {
    std::lock_guard guard(clock_lock_);
    return clock_;
}

// ---- inject and set-up ----

int32_t Recorder::initialize_inject(const char* path) {
    if (path == nullptr) {
        // Status 0 is success; 1 stands for a null path or a source that could not be opened.
        return 1;
    }
    std::lock_guard guard(inject_lock_);
    return inject_.initialize(path) ? 0 : 1;
}

bool Recorder::set_up_channels(const ChannelConfig& config, uint8_t group, RecordingSlot& slot,
                               std::vector<int>& channels) {
    std::lock_guard guard(inject_lock_);
    // On failure, the channels already set up stay listed in channels, so the caller can build a
    // mask and release them.
    for (const ChannelConfigEntry& entry : config.entries) {
        std::optional<int> number = channels_.allocate(entry.stream_id, entry.type, group);
        if (!number) {
            return false;
        }
        if (!inject_.add_entry(*number, entry.type)) {
            // This channel is not yet in channels, so it is released here.
            channels_.release(*number);
            return false;
        }
        channels.push_back(*number);
        // Streams beyond kMaxRecordingStreams keep their channel and inject entry but get no
        // stream entry, so nothing reads them.
        if (slot.stream_count < kMaxRecordingStreams) {
            RecordingStream& stream = slot.streams[slot.stream_count++];
            stream.channel = *number;
            stream.stream_id = entry.stream_id;
            stream.type = entry.type;
            // Reading starts at the ring's current write position, so nothing already in the ring
            // is recorded.
            stream.read = channels_.find(*number)->ring.write_position();
        }
    }
    return true;
}

void Recorder::release_channels(uint16_t mask) {
    std::lock_guard guard(inject_lock_);
    for (int number = 0; number < kChannelCount; ++number) {
        // Bit n of the mask stands for channel n.
        if ((mask & (1u << number)) == 0) {
            continue;
        }
        channels_.release(number);
        // The inject entry goes only once the last reference has been dropped and the channel is
        // gone.
        if (channels_.find(number) == nullptr) {
            inject_.remove_entry(number);
        }
    }
}

int32_t Recorder::initialize_recording(uint32_t stream, uint8_t group, const void* config, uint32_t mode,
                                       uint32_t* slot_out) {
    if (slot_out == nullptr || config == nullptr) {
        return -1;
    }
    ChannelConfig parsed = parse_channel_config(static_cast<const uint8_t*>(config));
    // A truncated configuration is logged but still used.
    if (parsed.truncated) {
        log_line("XXXXXXXXXXXX Memcpy overflow detected! XXXXXXXXXXXXX\n\r");
    }

    // The recording's streams are gathered first and moved into the slot once it is allocated.
    RecordingSlot staged;
    std::vector<int> channels;
    uint16_t mask = 0;
    // Channels are set up before a slot is claimed, so a failure here needs no slot clean-up; the
    // mask covers exactly the channels set up so far.
    const bool channels_ready = set_up_channels(parsed, group, staged, channels);
    for (int number : channels) {
        mask = static_cast<uint16_t>(mask | (1u << number));
    }
    if (!channels_ready) {
        release_channels(mask);
        return 1;
    }

    RecordingSlot* slot = nullptr;
    {
        std::lock_guard guard(table_lock_);
        // The first free slot wins; setting in_use under table_lock_ reserves it against a
        // concurrent call.
        for (uint32_t number = 0; number < kRecordingSlots; ++number) {
            if (slots_[number].in_use == 0) {
                slot = &slots_[number];
                slot->clear();
                slot->size = kRecordingSlotSize;
                slot->magic = kRecordingSlotMagic;
                slot->number = number;
                slot->in_use = 1;
                break;
            }
        }
    }
    if (slot == nullptr) {
        release_channels(mask);
        // -1 when every slot is in use, unlike the 1 returned when channels could not be had.
        return -1;
    }

    std::unique_ptr<RecordingIndex> index = target_->open_index(stream);
    // The step lock is held while the slot is filled in, so operations that lock it first never
    // see it half set up.
    std::lock_guard step_guard(slot->step_lock);
    if (!index) {
        // Clearing the slot under table_lock_ makes it free for the next allocation.
        std::lock_guard guard(table_lock_);
        slot->clear();
        release_channels(mask);
        return -1;
    }
    slot->stream = stream;
    slot->mode = mode != 0;
    slot->channel_mask = mask;
    slot->next_block = 0;
    slot->streams = staged.streams;
    slot->stream_count = staged.stream_count;
    slot->config = parsed.bytes;
    if (index->total_duration() == 0) {
        index->set_mark(kNoMark);
    }
    // Every stream is registered with the index before any is selected.
    for (uint32_t i = 0; i < slot->stream_count; ++i) {
        const RecordingStream& entry = slot->streams[i];
        index->register_stream(entry.stream_id, static_cast<uint8_t>(entry.type));
    }
    // Only the first timed stream is tried: the loop breaks after it whether or not selection
    // succeeded, and on failure timed_stream keeps its previous value.
    for (uint32_t i = 0; i < slot->stream_count; ++i) {
        if (is_timed_type(slot->streams[i].type)) {
            if (index->select_stream(slot->streams[i].stream_id) == 0) {
                slot->timed_stream = static_cast<int>(i);
            }
            break;
        }
    }
    // The index is attached last; start and stop both refuse a slot without one.
    slot->index = std::move(index);
    *slot_out = slot->number;
    return 0;
}

RecordingSlot* Recorder::lookup(uint32_t number) {
    // Out-of-range numbers never index the array.
    if (number >= kRecordingSlots) {
        return nullptr;
    }
    std::lock_guard guard(table_lock_);
    RecordingSlot& slot = slots_[number];
    // The pointer outlives table_lock_, so callers recheck valid() once they hold the slot's step
    // lock.
    return slot.valid() ? &slot : nullptr;
}

int64_t Recorder::fill_level(RecordingStream& stream) {
    // A freed channel gives -1, the same value the feed gives at the end of its source, so
    // transfer_step treats both as the end of the data.
    std::lock_guard guard(inject_lock_);
    Channel* channel = channels_.find(stream.channel);
    if (channel == nullptr) {
        return -1;
    }
    return inject_.fill_level(*channel, stream.read);
}

// ---- start ----

int32_t Recorder::start_recording(uint32_t number) {
    RecordingSlot* slot = lookup(number);
    if (slot == nullptr) {
        return -1;
    }
    std::lock_guard step_guard(slot->step_lock);
    // Rechecked because the slot may have been closed between lookup and taking the step lock.
    if (!slot->valid()) {
        return -1;
    }
    {
        std::lock_guard guard(inject_lock_);
        // 1 when no inject source was ever set up; the channels then stay unflagged.
        if (!inject_.ever_initialized()) {
            return 1;
        }
        for (uint32_t i = 0; i < slot->stream_count; ++i) {
            if (Channel* channel = channels_.find(slot->streams[i].channel)) {
                channel->flags |= kChannelStarted;
            }
        }
    }
    // The channels are flagged before this check, so starting a slot that is already running still
    // sets the flags but returns -1.
    if (slot->running || !slot->index) {
        return -1;
    }
    {
        std::lock_guard guard(table_lock_);
        // The started slot becomes the one that record_cont steps.
        current_ = slot;
    }
    std::shared_ptr<RecordingClock> now = clock();
    // The start time is the moment the recording was asked to start, before alignment waits for data.
    const uint32_t start_seconds = now->seconds_since_2000();
    slot->timing.start(now->milliseconds());
    slot->running = true;

    // When the source ends during alignment, the recording is finished there and start still
    // returns 0, without a transfer step or a start time on the target.
    if (!align_and_place(*slot)) {
        return 0;
    }
    transfer_step(*slot);
    target_->set_start(slot->stream, start_seconds, slot->mode ? 1 : 0);
    return 0;
}

bool Recorder::align_and_place(RecordingSlot& slot) {
    // The last video stream in slot order is the one aligned.
    int video = -1;
    for (uint32_t i = 0; i < slot.stream_count; ++i) {
        if (is_video_type(slot.streams[i].type)) {
            video = static_cast<int>(i);
        }
    }
    uint64_t video_read = 0;
    bool have_video_read = false;
    if (video >= 0) {
        RecordingStream& aligned = slot.streams[video];
        Channel* channel = nullptr;
        {
            std::lock_guard guard(inject_lock_);
            channel = channels_.find(aligned.channel);
        }
        if (channel != nullptr) {
            // The other streams are topped up as well, so that the look-ahead packet never waits for a
            // stream nobody polls; what they gather before the start is dropped anyway.
            auto poll = [&](uint64_t hold) -> int64_t {
                std::lock_guard guard(inject_lock_);
                int64_t level = inject_.fill_level(*channel, hold);
                // Other streams are polled only while the video level is non-negative. Each is
                // polled with its own write position as the reader's position, and its result is
                // ignored.
                for (uint32_t i = 0; i < slot.stream_count && level >= 0; ++i) {
                    if (static_cast<int>(i) == video) {
                        continue;
                    }
                    if (Channel* other = channels_.find(slot.streams[i].channel)) {
                        inject_.fill_level(*other, other->ring.write_position());
                    }
                }
                return level;
            };
            AlignmentResult result = align_video(channel->ring, aligned.read, poll);
            // The source ended before the video was aligned: the index is flushed, the duration
            // recorded, and the slot stops running.
            if (result.outcome == AlignmentResult::Outcome::source_ended) {
                flush_index(slot);
                record_duration(slot);
                slot.running = false;
                return false;
            }
            video_read = result.read;
            have_video_read = true;
        }
    }

    std::lock_guard guard(inject_lock_);
    for (uint32_t i = 0; i < slot.stream_count; ++i) {
        RecordingStream& stream = slot.streams[i];
        Channel* channel = channels_.find(stream.channel);
        if (channel == nullptr) {
            continue;
        }
        const RingBuffer& ring = channel->ring;
        const uint64_t write = ring.write_position();
        // Video streams transfer once half the ring is filled; the aligned one starts at the
        // aligned position, any other at the write position.
        if (is_video_type(stream.type)) {
            stream.threshold = static_cast<uint32_t>(ring.size() / 2);
            stream.read = (static_cast<int>(i) == video && have_video_read) ? video_read : write;
        } else if (stream.type == kTimedExtraType) {
            stream.threshold = static_cast<uint32_t>(ring.size() / 2);
            // Reading starts at write minus ring.offset_of(write); for example, write 0x25000 with
            // offset 0x5000 gives read 0x20000.
            stream.read = write - ring.offset_of(write);
        } else {
            // Every other stream transfers as soon as one block is buffered.
            stream.threshold = kRecordingBlockBytes;
            stream.read = write;
        }
    }
    return true;
}

// ---- stop and close ----

int32_t Recorder::stop_recording(uint32_t number) {
    RecordingSlot* slot = lookup(number);
    if (slot == nullptr) {
        return -1;
    }
    // The stop flag is set before waiting for the step lock, so any transfer step that begins
    // after this returns at once.
    slot->stop = true;
    std::lock_guard step_guard(slot->step_lock);
    if (!slot->valid() || !slot->index) {
        return -1;
    }
    int32_t status = 0;
    // A step returns at once once the stop flag is set, so the flush a running recording still owes is
    // done here rather than requested from it.
    if ((slot->running || slot->unflushed) && flush_index(*slot) != 0) {
        status = 1;
    }
    // The duration is recorded even when the flush failed.
    record_duration(*slot);
    slot->running = false;
    // Status 1 means the flush or closing write access failed; the slot stays in use until
    // close_recording.
    if (target_->close_write_access(slot->stream) != 0) {
        status = 1;
    }
    return status;
}

int32_t Recorder::close_recording(uint32_t number) {
    RecordingSlot* slot = lookup(number);
    if (slot == nullptr) {
        return -1;
    }
    slot->stop = true;
    uint16_t mask = 0;
    int32_t status = 0;
    {
        std::lock_guard step_guard(slot->step_lock);
        if (!slot->valid()) {
            return -1;
        }
        // A recording closed without a stop still gets its index written.
        if (slot->index && slot->unflushed) {
            if (flush_index(*slot) != 0) {
                status |= 1;
            }
            record_duration(*slot);
        }
        const int closed = target_->close_write_access(slot->stream);
        status |= closed != 0 ? 1 : 0;
        // In mode 1 the file is trimmed to the blocks the index uses, but only after write access
        // closed without error.
        if (closed == 0 && slot->mode && slot->index) {
            status |= target_->trim(slot->stream, slot->index->used_file_blocks()) != 0 ? 1 : 0;
        }
        mask = slot->channel_mask;
        // table_lock_ is taken inside the step lock, as in reset, so current_ and the slot are
        // cleared together.
        std::lock_guard guard(table_lock_);
        if (current_ == slot) {
            current_ = nullptr;
        }
        slot->clear();
    }
    // Released after both locks are dropped, because release_channels takes inject_lock_ itself.
    release_channels(mask);
    return status;
}

// ---- queries and reset ----

bool Recorder::is_running(uint32_t number) {
    RecordingSlot* slot = lookup(number);
    if (slot == nullptr) {
        return false;
    }
    std::lock_guard step_guard(slot->step_lock);
    // A slot asked to stop counts as not running even before stop_recording completes.
    return slot->valid() && slot->running && !slot->stop;
}

uint32_t Recorder::next_block(uint32_t number) {
    RecordingSlot* slot = lookup(number);
    if (slot == nullptr) {
        return 0;
    }
    std::lock_guard step_guard(slot->step_lock);
    return slot->next_block;
}

uint16_t Recorder::channel_mask(uint32_t number) {
    RecordingSlot* slot = lookup(number);
    // Read without the step lock, unlike next_block.
    return slot == nullptr ? 0 : slot->channel_mask;
}

void Recorder::reset() {
    // Each slot is cleared under its step lock, so an operation already in progress finishes
    // first; nothing is flushed or closed.
    for (RecordingSlot& slot : slots_) {
        std::lock_guard step_guard(slot.step_lock);
        std::lock_guard guard(table_lock_);
        slot.clear();
    }
    {
        std::lock_guard guard(table_lock_);
        current_ = nullptr;
    }
    std::lock_guard guard(inject_lock_);
    channels_.clear();
    // The fresh feed has an empty table and no open source, and ever_initialized is false until
    // initialize_inject runs again; its source gets the clock's observer below.
    inject_ = InjectFeed();
    std::lock_guard clock_guard(clock_lock_);
    if (clock_) {
        inject_.source().set_observer(clock_->time_stamp_observer());
    }
}

}  // namespace tapelift::recfs
