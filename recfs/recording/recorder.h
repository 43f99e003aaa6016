#pragma once
// The recording path: channels and their rings fed from the inject source, the eight recording slots, and
// the transfer of ring contents into a stream file through its second-generation index. The MCH_ exports
// are thin adapters over this class; the library context's instance serves them (recorder()).

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "recfs/recording/channel_table.h"
#include "recfs/recording/inject_feed.h"
#include "recfs/recording/recording_clock.h"
#include "recfs/recording/recording_slot.h"
#include "recfs/recording/recording_target.h"

namespace tapelift::recfs {

class Recorder {
  public:
    Recorder(std::shared_ptr<RecordingTarget> target, std::shared_ptr<RecordingClock> clock);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // ---- the MCH_ operations (statuses as the exports return them) ----
    int32_t initialize_inject(const char* path);
    int32_t initialize_recording(uint32_t stream, uint8_t group, const void* config, uint32_t mode,
                                 uint32_t* slot);
    int32_t start_recording(uint32_t slot);
    int32_t record_cont(uint32_t* result);
    int32_t stop_recording(uint32_t slot);
    int32_t close_recording(uint32_t slot);

    // ---- for front ends and tests ----
    // True while the slot's recording runs (started, and neither stopped nor at the end of its data).
    bool is_running(uint32_t slot);
    // Replaces the clocks; the inject source reports its time stamps to a clock that follows them.
    void set_clock(std::shared_ptr<RecordingClock> clock);
    std::shared_ptr<RecordingClock> clock();
    // Data block count and channel mask of a slot (0 when the slot is not in use).
    uint32_t next_block(uint32_t slot);
    uint16_t channel_mask(uint32_t slot);
    ChannelTable& channels() { return channels_; }
    // Drops every recording, channel and the inject source without writing anything (the stream handles
    // they refer to are gone, for example after StopSimulation).
    void reset();

  private:
    RecordingSlot* lookup(uint32_t number);
    bool set_up_channels(const ChannelConfig& config, uint8_t group, RecordingSlot& slot,
                         std::vector<int>& channels);
    void release_channels(uint16_t mask);
    int64_t fill_level(RecordingStream& stream);

    // The steps of start and of a transfer step; the slot's step lock is held.
    bool align_and_place(RecordingSlot& slot);
    uint32_t transfer_step(RecordingSlot& slot);
    uint32_t transfer_blocks(RecordingSlot& slot);
    void finish_at_end_of_data(RecordingSlot& slot);
    void pad_last_blocks(RecordingSlot& slot);
    bool append(RecordingSlot& slot, int i, uint32_t count, uint32_t& written);
    int flush_index(RecordingSlot& slot);
    void record_duration(RecordingSlot& slot);

    std::shared_ptr<RecordingTarget> target_;

    std::mutex clock_lock_;
    std::shared_ptr<RecordingClock> clock_;

    // Slot table and the current recording (the slot last started).
    std::mutex table_lock_;
    std::array<RecordingSlot, kRecordingSlots> slots_{};
    RecordingSlot* current_ = nullptr;

    // Inject table, channels and the source.
    std::mutex inject_lock_;
    InjectFeed inject_;
    ChannelTable channels_;

    std::vector<uint8_t> staging_;
};

// Shorthand for LibraryContext::instance().recorder(): bound to the file layer and the index, with the
// system clock unless a front end set another.
Recorder& recorder();

}  // namespace tapelift::recfs
