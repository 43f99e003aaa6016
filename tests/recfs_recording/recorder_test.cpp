// The recorder over an in-memory target: channel and slot set-up, alignment, the transfer of ring contents,
// durations from the stream's time stamps, the end of the source, stop and close.

#include "recfs/recording/recorder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "program_stream_builder.h"
#include "recfs/frame/log.h"
#include "recording_fakes.h"

namespace {

using namespace recfs_test;
using tapelift::recfs::Recorder;

constexpr uint32_t kStream = 7;
constexpr uint64_t kFrameTicks = 3600;  // 25 frames per second

// A program stream of `frames` video PES packets (a sequence header every 12 frames from `first_gop` on,
// none before it) with an audio packet after every `audio_every` frames, a pack before each packet.
struct Clip {
    ProgramStreamBuilder builder;
    std::vector<std::vector<uint8_t>> video;
    std::vector<std::vector<uint8_t>> audio;
    size_t first_sequence_packet = 0;
};

Clip make_clip(int frames, size_t frame_bytes, int audio_every, int first_gop = 0, bool end_code = true) {
    Clip clip;
    const uint64_t base = 900000;
    clip.first_sequence_packet = static_cast<size_t>(first_gop);
    for (int i = 0; i < frames; ++i) {
        clip.builder.pack(base + kFrameTicks * static_cast<uint64_t>(i));
        const bool sequence = i >= first_gop && (i - first_gop) % 12 == 0;
        auto payload = sequence ? sequence_start(frame_bytes, static_cast<uint8_t>(i))
                                : filler(frame_bytes, static_cast<uint8_t>(i));
        const uint64_t dts = base + kFrameTicks * static_cast<uint64_t>(i);
        clip.video.push_back(clip.builder.pes(0xE0, payload, dts + 2 * kFrameTicks, dts));
        if (audio_every > 0 && i % audio_every == 0) {
            clip.audio.push_back(clip.builder.pes(0xC0, filler(600, static_cast<uint8_t>(i + 7)), dts));
        }
    }
    if (end_code) {
        clip.builder.end_code();
    }
    return clip;
}

std::vector<uint8_t> concat(const std::vector<std::vector<uint8_t>>& packets, size_t from = 0) {
    std::vector<uint8_t> out;
    for (size_t i = from; i < packets.size(); ++i) {
        out.insert(out.end(), packets[i].begin(), packets[i].end());
    }
    return out;
}

// Recorded stream data up to the padding packet that completes its last block.
std::vector<uint8_t> without_padding(const std::vector<uint8_t>& data) {
    for (size_t at = data.size() >= 8192 ? data.size() - 8192 : 0; at + 4 <= data.size(); ++at) {
        if (data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1 && data[at + 3] == 0xBE) {
            return std::vector<uint8_t>(data.begin(), data.begin() + static_cast<long>(at));
        }
    }
    return data;
}

class RecorderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = (dir_ / "input.mpg").string();
        target_->streams[kStream];
        recorder_ = std::make_unique<Recorder>(target_, clock_);
    }

    FakeStream& stream() { return target_->streams.at(kStream); }

    uint32_t set_up(const ProgramStreamBuilder& builder,
                    std::initializer_list<std::pair<uint16_t, uint16_t>> entries = {{0xE0, 2}, {0xC0, 3}},
                    uint32_t mode = 0) {
        EXPECT_TRUE(builder.write(path_));
        EXPECT_EQ(recorder_->initialize_inject(path_.c_str()), 0);
        auto config = channel_config(entries);
        uint32_t slot = 99;
        EXPECT_EQ(recorder_->initialize_recording(kStream, 1, config.data(), mode, &slot), 0);
        return slot;
    }

    // Start, transfer steps until the source ends, stop and close. Returns the number of steps.
    int record_all(uint32_t slot) {
        EXPECT_EQ(recorder_->start_recording(slot), 0);
        int steps = 0;
        for (; recorder_->is_running(slot) && steps < 100000; ++steps) {
            uint32_t result = 1;
            EXPECT_EQ(recorder_->record_cont(&result), 0);
        }
        EXPECT_EQ(recorder_->stop_recording(slot), 0);
        EXPECT_EQ(recorder_->close_recording(slot), 0);
        return steps;
    }

    tapelift::testing::TempDir dir_{"recorder"};

    std::string path_;
    std::shared_ptr<FakeTarget> target_ = std::make_shared<FakeTarget>();
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::unique_ptr<Recorder> recorder_;
};

TEST_F(RecorderTest, SetUpMakesChannelsAndRegistersStreams) {
    Clip clip = make_clip(4, 1000, 1);
    uint32_t slot = set_up(clip.builder);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(recorder_->channel_mask(slot), 0x3);
    ASSERT_NE(recorder_->channels().find(0), nullptr);
    EXPECT_EQ(recorder_->channels().find(0)->ring.size(), 0x100000u);
    EXPECT_EQ(recorder_->channels().find(1)->ring.size(), 0x20000u);
    EXPECT_EQ(recorder_->channels().find(1)->stream_id, 0xC0);
    ASSERT_EQ(stream().stream_table.size(), 2u);
    EXPECT_EQ(stream().stream_table[0].first, 0xE0);
    EXPECT_EQ(stream().stream_table[1].first, 0xC0);
    EXPECT_EQ(stream().current_stream, 0);
    EXPECT_EQ(stream().mark, 0xFFFFFFFFu);

    EXPECT_EQ(recorder_->close_recording(slot), 0);
    EXPECT_EQ(recorder_->channels().occupancy(), 0);
    EXPECT_EQ(stream().open_indexes, 0);
    EXPECT_EQ(recorder_->start_recording(slot), -1);
}

TEST_F(RecorderTest, RefusesBadArgumentsAndReleasesWhatItTook) {
    auto config = channel_config({{0xE0, 2}, {0xC0, 3}});
    uint32_t slot = 0;
    EXPECT_EQ(recorder_->initialize_recording(kStream, 1, config.data(), 0, nullptr), -1);
    EXPECT_EQ(recorder_->initialize_recording(kStream, 1, nullptr, 0, &slot), -1);
    // An unknown stream file: no index, and the channels set up for it are released again.
    EXPECT_EQ(recorder_->initialize_recording(12345, 1, config.data(), 0, &slot), -1);
    EXPECT_EQ(recorder_->channels().occupancy(), 0);

    for (uint32_t bad : {8u, 100u, 0xFFFFFFFFu, 3u}) {
        EXPECT_EQ(recorder_->start_recording(bad), -1);
        EXPECT_EQ(recorder_->stop_recording(bad), -1);
        EXPECT_EQ(recorder_->close_recording(bad), -1);
    }
    uint32_t result = 5;
    EXPECT_EQ(recorder_->record_cont(&result), 0);  // no current recording
    EXPECT_EQ(result, 0u);

    // Start before any injection was set up.
    ASSERT_EQ(recorder_->initialize_recording(kStream, 1, config.data(), 0, &slot), 0);
    EXPECT_EQ(recorder_->start_recording(slot), 1);
    EXPECT_EQ(recorder_->close_recording(slot), 0);
}

TEST_F(RecorderTest, FifthChannelOfOneInjectionFails) {
    Clip clip = make_clip(4, 1000, 1);
    ASSERT_TRUE(clip.builder.write(path_));
    ASSERT_EQ(recorder_->initialize_inject(path_.c_str()), 0);
    target_->streams[8];
    auto three = channel_config({{0xE0, 2}, {0xC0, 3}, {0xC1, 3}});
    auto two = channel_config({{0xE1, 2}, {0xC2, 3}});
    uint32_t first = 0;
    uint32_t second = 0;
    ASSERT_EQ(recorder_->initialize_recording(kStream, 1, three.data(), 0, &first), 0);
    EXPECT_NE(recorder_->initialize_recording(8, 2, two.data(), 0, &second), 0);
    EXPECT_EQ(recorder_->channels().occupancy(), 0x7);  // the fourth channel was released again

    // A new injection empties the inject table.
    ASSERT_EQ(recorder_->initialize_inject(path_.c_str()), 0);
    EXPECT_EQ(recorder_->initialize_recording(8, 2, two.data(), 0, &second), 0);
    EXPECT_EQ(second, 1u);
}

TEST_F(RecorderTest, OverlongConfigurationIsCutTo84Bytes) {
    std::vector<std::string> lines;
    tapelift::recfs::set_log_sink([&](std::string_view line) { lines.emplace_back(line); });
    // 1 declared entry, but a record of 100 bytes; and a count that claims more entries than bytes exist.
    auto config = channel_config({{0xE0, 2}}, 1);
    config.resize(4 + 100, 0xEE);
    config[0] = 100;
    auto lying = channel_config({{0xE0, 2}}, 1000);
    Clip clip = make_clip(4, 1000, 1);
    ASSERT_TRUE(clip.builder.write(path_));
    ASSERT_EQ(recorder_->initialize_inject(path_.c_str()), 0);
    uint32_t slot = 0;
    ASSERT_EQ(recorder_->initialize_recording(kStream, 1, config.data(), 0, &slot), 0);
    EXPECT_EQ(recorder_->channel_mask(slot), 0x1);
    ASSERT_EQ(recorder_->close_recording(slot), 0);
    ASSERT_EQ(recorder_->initialize_recording(kStream, 1, lying.data(), 0, &slot), 0);
    EXPECT_EQ(recorder_->channel_mask(slot), 0x1);
    tapelift::recfs::set_log_sink({});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "XXXXXXXXXXXX Memcpy overflow detected! XXXXXXXXXXXXX\n\r");
}

TEST_F(RecorderTest, RecordingStartsAtTheFirstSequenceHeaderAndKeepsEveryByteAfterIt) {
    // Three video packets before the first sequence header; video heavy against sparse audio, so the
    // video ring wraps several times and fills up.
    Clip clip = make_clip(600, 6000, 10, 3);
    uint32_t slot = set_up(clip.builder);
    record_all(slot);

    const auto video = without_padding(stream().stream_data(0));
    EXPECT_EQ(video, concat(clip.video, clip.first_sequence_packet));
    EXPECT_GT(video.size(), 3u * 0x100000u);

    // Audio starts at the first packet that arrived after the start; every later packet is kept.
    const auto audio = without_padding(stream().stream_data(1));
    ASSERT_FALSE(audio.empty());
    size_t first_audio = 0;
    while (first_audio < clip.audio.size() && concat(clip.audio, first_audio) != audio) {
        ++first_audio;
    }
    EXPECT_LT(first_audio, 3u);

    // Blocks are whole; the last block of each stream is completed with a padding packet.
    EXPECT_EQ(stream().stream_data(0).size() % 8192, 0u);
    EXPECT_EQ(stream().flushed_block_count, stream().blocks.size());
    EXPECT_EQ(stream().open_indexes, 0);
}

TEST_F(RecorderTest, SourceEndingDuringAlignmentLeavesAnEmptyRecording) {
    // Video without any sequence header, and the file just ends.
    Clip clip = make_clip(40, 3000, 2, 1000, false);
    clock_->seconds = 4242;
    uint32_t slot = set_up(clip.builder);
    EXPECT_EQ(recorder_->start_recording(slot), 0);
    EXPECT_FALSE(recorder_->is_running(slot));
    uint32_t result = 9;
    EXPECT_EQ(recorder_->record_cont(&result), 0);
    EXPECT_EQ(result, 0u);
    EXPECT_TRUE(stream().blocks.empty());
    EXPECT_GE(stream().flushes, 1);
    EXPECT_EQ(stream().attributes.duration, 0u);
    EXPECT_EQ(stream().attributes.start_time, 0u);
    EXPECT_EQ(recorder_->stop_recording(slot), 0);
    EXPECT_EQ(recorder_->close_recording(slot), 0);
}

TEST_F(RecorderTest, DurationsFollowTheStreamTimeStamps) {
    // 20 s of video; the video blocks share the stream's time, the audio blocks have none.
    recorder_->set_clock(std::make_shared<tapelift::recfs::StreamTimeClock>(3600));
    Clip clip = make_clip(500, 5000, 2);
    uint32_t slot = set_up(clip.builder, {{0xE0, 2}, {0xC0, 3}}, 1);
    record_all(slot);

    const uint32_t expected = (500 - 1) * 2;  // first to last decoding time stamp, in 1/50 s
    EXPECT_NEAR(stream().total_duration(), expected, 2);
    EXPECT_EQ(stream().attributes.duration, stream().total_duration());
    for (const auto& block : stream().blocks) {
        if (block.stream_number == 1) {
            EXPECT_EQ(block.duration, 0u);
        }
    }
    // Time is spread evenly: no video block carries more than a few frames' worth.
    for (const auto& block : stream().blocks) {
        EXPECT_LE(block.duration, 40u);
    }
    EXPECT_EQ(stream().attributes.start_time, 3600u);
    EXPECT_EQ((stream().attributes.flags >> 20) & 3, 1u);  // mode flag
    EXPECT_EQ(stream().trimmed_to, int64_t{34} + static_cast<int64_t>(stream().blocks.size()));
}

TEST_F(RecorderTest, ManualClockTimesOnlyTheCurrentStream) {
    Clip clip = make_clip(300, 5000, 1);
    clock_->seconds = 100;
    uint32_t slot = set_up(clip.builder);
    clock_->ms = 1000;
    ASSERT_EQ(recorder_->start_recording(slot), 0);
    uint32_t steps = 0;
    while (recorder_->is_running(slot) && steps++ < 10000) {
        clock_->ms += 130;
        clock_->seconds = 999;
        uint32_t result = 0;
        recorder_->record_cont(&result);
        EXPECT_EQ(result % 8192, 0u);
    }
    const uint64_t elapsed_ticks = (clock_->ms - 1000) / 20;
    EXPECT_LE(stream().total_duration(), elapsed_ticks);
    EXPECT_GE(stream().total_duration() + 7, elapsed_ticks);
    EXPECT_EQ(stream().attributes.start_time, 100u);  // taken when start was asked for
    EXPECT_EQ(recorder_->close_recording(slot), 0);   // without a stop: the index is still written
    EXPECT_EQ(stream().flushed_block_count, stream().blocks.size());
    EXPECT_EQ(stream().trimmed_to, -1);  // mode 0 keeps the file's length
}

TEST_F(RecorderTest, StopWritesTheIndexAndClosesWriteAccess) {
    Clip clip = make_clip(300, 6000, 1);
    uint32_t slot = set_up(clip.builder);
    ASSERT_EQ(recorder_->start_recording(slot), 0);
    for (int i = 0; i < 5; ++i) {
        uint32_t result = 0;
        recorder_->record_cont(&result);
    }
    ASSERT_TRUE(recorder_->is_running(slot));
    const size_t blocks = stream().blocks.size();
    ASSERT_GT(blocks, 0u);
    EXPECT_EQ(recorder_->stop_recording(slot), 0);
    EXPECT_FALSE(recorder_->is_running(slot));
    EXPECT_EQ(stream().flushed_block_count, blocks);
    EXPECT_EQ(stream().write_closes, 1);
    // Once stopped, transfer steps move nothing.
    uint32_t result = 1;
    EXPECT_EQ(recorder_->record_cont(&result), 0);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(stream().blocks.size(), blocks);
    EXPECT_EQ(recorder_->close_recording(slot), 0);
    EXPECT_EQ(recorder_->channels().occupancy(), 0);
}

TEST_F(RecorderTest, FailedAppendsKeepThePositions) {
    Clip clip = make_clip(200, 6000, 1);
    uint32_t slot = set_up(clip.builder);
    stream().fail_appends = true;
    ASSERT_EQ(recorder_->start_recording(slot), 0);
    for (int i = 0; i < 3; ++i) {
        uint32_t result = 1;
        recorder_->record_cont(&result);
        EXPECT_EQ(result, 0u);
    }
    stream().fail_appends = false;
    int steps = 0;
    while (recorder_->is_running(slot) && steps++ < 10000) {
        uint32_t result = 0;
        recorder_->record_cont(&result);
    }
    EXPECT_EQ(without_padding(stream().stream_data(0)), concat(clip.video));
    EXPECT_EQ(recorder_->close_recording(slot), 0);
}

TEST_F(RecorderTest, VideoOnlyRecordingPassesOverAudioPackets) {
    Clip clip = make_clip(200, 4000, 1);
    uint32_t slot = set_up(clip.builder, {{0xE0, 2}});
    record_all(slot);
    EXPECT_EQ(without_padding(stream().stream_data(0)), concat(clip.video));
    EXPECT_TRUE(stream().stream_data(1).empty());
}

TEST_F(RecorderTest, StopFromAnotherThreadWaitsForTheRunningStep) {
    Clip clip = make_clip(3000, 6000, 1);
    uint32_t slot = set_up(clip.builder);
    ASSERT_EQ(recorder_->start_recording(slot), 0);
    std::atomic<bool> done{false};
    std::thread transfer([&] {
        while (!done) {
            uint32_t result = 0;
            recorder_->record_cont(&result);
        }
    });
    while (recorder_->next_block(slot) < 64) {
        std::this_thread::yield();
    }
    EXPECT_EQ(recorder_->stop_recording(slot), 0);
    const size_t blocks = stream().blocks.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    done = true;
    transfer.join();
    EXPECT_EQ(stream().blocks.size(), blocks);  // nothing moves after the stop
    EXPECT_EQ(stream().flushed_block_count, blocks);
    EXPECT_EQ(recorder_->close_recording(slot), 0);
}

}  // namespace
