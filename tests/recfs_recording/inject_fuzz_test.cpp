// Damaged inject sources must end or be passed over, never read out of bounds or hang the recorder (the
// sanitizers watch): byte changes, cut files, and lengths that lie.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "program_stream_builder.h"
#include "recfs/public/program_stream_source.h"
#include "recfs/recording/recorder.h"
#include "recording_fakes.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace recfs_test;

// Builds 60 packs with a system header after the first. Each pack carries a video PES, starting
// with a sequence start every 12th pack, and an audio PES. Every 7th pack adds a 0xBD packet. An
// end code closes the stream.
ProgramStreamBuilder valid_stream() {
    ProgramStreamBuilder builder;
    for (int i = 0; i < 60; ++i) {
        builder.pack(static_cast<uint64_t>(i) * 3600, static_cast<uint8_t>(i % 3));
        if (i == 0) {
            builder.system_header();
        }
        const uint64_t stamp = static_cast<uint64_t>(i) * 3600;
        builder.pes(0xE0, i % 12 == 0 ? sequence_start(2500, static_cast<uint8_t>(i)) : filler(2500),
                    stamp + 7200, stamp);
        builder.pes(0xC0, filler(400, 5), stamp);
        if (i % 7 == 0) {
            builder.pes(0xBD, filler(100));
        }
    }
    builder.end_code();
    return builder;
}

class InjectFuzzTest : public ::testing::Test {
  protected:
    void SetUp() override { path_ = (dir_ / "input.mpg").string(); }

    // Applies one to eight random changes to a copy of the stream. Below 16 bytes the loop stops,
    // which keeps bytes.size() − 6 and − 4 from wrapping in later changes.
    ProgramStreamBuilder mutate(const ProgramStreamBuilder& good, std::mt19937& random) {
        ProgramStreamBuilder damaged = good;
        auto& bytes = damaged.bytes;
        const int changes = 1 + static_cast<int>(random() % 8);
        for (int c = 0; c < changes; ++c) {
            switch (random() % 4) {
                case 0:  // any byte
                    bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
                    break;
                case 1: {  // a length field or an id right after a start code
                    // The byte is changed only when a 00 00 01 prefix sits at the chosen place.
                    // The change hits the id or one of the two bytes that follow it.
                    const size_t at = random() % (bytes.size() - 6);
                    if (bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1) {
                        bytes[at + 3 + random() % 3] = static_cast<uint8_t>(random());
                    }
                    break;
                }
                case 2:  // a stray start code
                {
                    const size_t at = random() % (bytes.size() - 4);
                    const uint8_t codes[] = {0xBA, 0xBB, 0xB9, 0xE0, 0xC0, 0xB3, 0x00};
                    bytes[at] = 0;
                    bytes[at + 1] = 0;
                    bytes[at + 2] = 1;
                    bytes[at + 3] = codes[random() % std::size(codes)];
                    break;
                }
                default:  // cut short
                    bytes.resize(random() % bytes.size());
                    break;
            }
            if (bytes.size() < 16) {
                break;
            }
        }
        return damaged;
    }

    tapelift::testing::TempDir dir_{"inject_fuzz"};

    std::string path_;
};

TEST_F(InjectFuzzTest, DamagedSourcesEndCleanly) {
    // A fixed seed makes every mutant repeatable. Sources that fail to open are skipped.
    std::mt19937 random(1393);
    const ProgramStreamBuilder good = valid_stream();
    auto source = std::make_unique<tapelift::recfs::ProgramStreamSource>();
    for (int i = 0; i < 1500; ++i) {
        ProgramStreamBuilder damaged = mutate(good, random);
        ASSERT_TRUE(damaged.write(path_));
        if (source->open(path_) != tapelift::recfs::ProgramStreamSource::OpenResult::opened) {
            continue;
        }
        size_t delivered = 0;
        // Every delivered packet must hold its 6-byte header. Its size must equal 6 plus the
        // length in bytes 4 and 5, and must not exceed kMaxPacketBytes. A source that delivers
        // more packets than the file has bytes fails the assertion instead of looping forever.
        for (auto packet = source->held_packet(); !packet.empty(); packet = source->held_packet()) {
            ASSERT_GE(packet.size(), 6u);
            ASSERT_LE(packet.size(), tapelift::recfs::ProgramStreamSource::kMaxPacketBytes);
            ASSERT_EQ(packet.size(), 6u + ((size_t{packet[4]} << 8) | packet[5]));
            (void)tapelift::recfs::parse_pes_time_stamps(packet.data(), packet.size());
            source->consume_held_packet();
            ASSERT_LT(++delivered, damaged.bytes.size());
        }
        EXPECT_TRUE(source->ended());
    }
}

TEST_F(InjectFuzzTest, RecorderFinishesOnDamagedSources) {
    std::mt19937 random(2010);
    const ProgramStreamBuilder good = valid_stream();
    for (int i = 0; i < 300; ++i) {
        ProgramStreamBuilder damaged = mutate(good, random);
        ASSERT_TRUE(damaged.write(path_));
        auto target = std::make_shared<FakeTarget>();
        // The at(1) lookup after the run needs the stream 1 entry created here.
        target->streams[1];
        tapelift::recfs::Recorder recorder(target, std::make_shared<tapelift::recfs::StreamTimeClock>(0));
        recorder.initialize_inject(path_.c_str());
        const auto config = channel_config({{0xE0, 2}, {0xC0, 3}});
        uint32_t slot = 0;
        ASSERT_EQ(recorder.initialize_recording(1, 1, config.data(), random() % 2, &slot), 0);
        recorder.start_recording(slot);
        int steps = 0;
        // The 10000-step cap turns a recorder that never stops into a failed assertion instead of
        // a hang.
        for (; recorder.is_running(slot) && steps < 10000; ++steps) {
            uint32_t result = 0;
            recorder.record_cont(&result);
        }
        ASSERT_LT(steps, 10000) << "the recorder must reach the end of a damaged source";
        EXPECT_EQ(recorder.stop_recording(slot), 0);
        EXPECT_EQ(recorder.close_recording(slot), 0);
        // After close, every block must be flushed, and the stored duration must equal the sum of
        // the block durations.
        const FakeStream& stream = target->streams.at(1);
        EXPECT_EQ(stream.flushed_block_count, stream.blocks.size());
        EXPECT_EQ(stream.attributes.duration, stream.total_duration());
    }
}

}  // namespace
