// The MCH_ exports over a real module made by `dvrsim create`: stream table, index, attributes and file
// length as the library's own file layer and index see them.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mediadrv/mediadrv.h"
#include "program_stream_builder.h"
#include "recfs/recfs.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using recfs_test::filler;
using recfs_test::ProgramStreamBuilder;
using recfs_test::sequence_start;
using tapelift::testing::TempDir;

// Built by hand in the layout `channel_config` in recording_fakes.h produces: the leading 12
// counts only the body after it (a 4-byte entry count plus two 4-byte entries), all little-endian.
std::vector<uint8_t> config_video_audio() {
    // u32 byte count 12; u32 entry count 2; (0xE0, 2), (0xC0, 3).
    return {12, 0, 0, 0, 2, 0, 0, 0, 0xE0, 0, 2, 0, 0xC0, 0, 3, 0};
}

// Every test gets its own 64M module made by `dvrsim create` and mounted the way the desktop
// program mounts it. `TearDown` stops the simulation, so each test starts with no recording slots
// in use.
class RecordingExportsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir_);
        const fs::path volumes = dir_ / "volumes.tsv";
        // The system volume is listed first so that the module never lands on drive index 0.
        std::ofstream(volumes) << "/\tSYSTEM\t12345678\tfixed\n";
        ::setenv("TAPELIFT_VOLUMES", volumes.string().c_str(), 1);
        ::setenv("TAPELIFT_RECFS_LOG", "off", 1);
        const std::string command = std::string(TAPELIFT_BIN_DIR) + "/dvrsim create '" +
                                    (dir_ / "module").string() + "' --size 64M --volumes '" +
                                    volumes.string() + "' >/dev/null";
        // `std::system` returns a wait status, so it is decoded with `WIFEXITED`/`WEXITSTATUS`. A
        // failed create ends `SetUp` before the mount is tried.
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        int32_t drive = 0;
        // The drive number found for the "QUORAX" volume is passed to `SimSetDrive` before
        // `InitSimulation`, so every later `Main*` and `MCH_*` call works on this module.
        ASSERT_EQ(FindFirstDrive("QUORAX", &drive), 1);
        SimSetDrive(static_cast<uint8_t>(drive));
        ASSERT_EQ(InitSimulation(1), 0);
    }
    void TearDown() override { StopSimulation(); }

    // A failed write is only recorded with `EXPECT`, and the path is still returned, so the inject
    // call that follows reports the missing file itself.
    std::string write_stream(const ProgramStreamBuilder& builder, const std::string& name) {
        const std::string path = (dir_ / name).string();
        EXPECT_TRUE(builder.write(path));
        return path;
    }

    // `blocks` starts at 99 so that a call that never writes it cannot pass as 0. The index is
    // freed before the stream file is closed, the same order the tests use.
    uint32_t block_count(const char* name) {
        uint32_t stream = 0;
        EXPECT_EQ(MainOpenStreamFile(name, &stream), 0);
        uint32_t index = 0;
        EXPECT_EQ(MainAllocIdx(stream, &index), 0);
        uint32_t write_block = 0, read_block = 0, blocks = 99;
        EXPECT_EQ(MainIdxGetLBAInfo(index, &write_block, &read_block, &blocks), 0);
        MainIdxFree(index);
        MainCloseStreamFile(stream);
        return blocks;
    }

    TempDir dir_{"recording_exports"};
};

// The video packets carry no sequence header, so the recorder never finds a point to start from.
// One `MCH_RecordCont` call then consumes the whole input and reports 0, and the event keeps zero
// duration and zero blocks.
TEST_F(RecordingExportsTest, InjectionEndingDuringAlignmentLeavesAnEmptyEvent) {
    ProgramStreamBuilder builder;
    for (int i = 0; i < 20; ++i) {
        builder.pack(static_cast<uint64_t>(i) * 3600);
        builder.pes(0xE0, filler(3000, static_cast<uint8_t>(i)));  // no sequence header anywhere
        builder.pes(0xC0, filler(500));
    }
    uint32_t stream = 0;
    ASSERT_EQ(MainCreateStreamFile("EMPTY", 0, &stream), 0);
    ASSERT_EQ(MCH_InitializeInject(write_stream(builder, "noseq.mpg").c_str()), 0);
    const auto config = config_video_audio();
    uint32_t slot = 99;
    ASSERT_EQ(MCH_InitializeRecording(stream, 1, config.data(), 0, &slot), 0);
    EXPECT_EQ(MCH_StartRecording(slot), 0);
    uint32_t result = 7;
    EXPECT_EQ(MCH_RecordCont(&result), 0);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(MCH_StopRecording(slot), 0);
    EXPECT_EQ(MCH_CloseRecording(slot), 0);
    // A second close of the same slot returns -1, which shows the first close released it.
    EXPECT_EQ(MCH_CloseRecording(slot), -1);  // the slot is free again
    EXPECT_EQ(MainCloseStreamFile(stream), 0);

    uint32_t duration = 99;
    char name[17];
    uint8_t channel = 0, rates[3], standard = 0, date[7];
    // Index 0 is the only stream file in the fresh module.
    ASSERT_EQ(MainGetStreamFileInformation(0, name, &stream, &channel, &duration, rates, &standard, date), 0);
    EXPECT_STREQ(name, "EMPTY");
    EXPECT_EQ(duration, 0u);
    EXPECT_EQ(block_count("EMPTY"), 0u);
}

// Timestamps step by 3600 ticks of the 90 kHz MPEG clock, which is 40 ms per pack. Every 12th
// video packet opens with a sequence header, and `video` keeps exactly the video PES bytes that
// were written, for the comparison after read-back.
TEST_F(RecordingExportsTest, RecordsStreamsAsNumbersZeroAndOneAndTrimsInModeOne) {
    ProgramStreamBuilder builder;
    std::vector<uint8_t> video;
    for (int i = 0; i < 400; ++i) {
        builder.pack(static_cast<uint64_t>(i) * 3600);
        auto packet =
            builder.pes(0xE0, i % 12 == 0 ? sequence_start(4000, static_cast<uint8_t>(i)) : filler(4000),
                        static_cast<uint64_t>(i) * 3600);
        video.insert(video.end(), packet.begin(), packet.end());
        builder.pes(0xC0, filler(700, 3), static_cast<uint64_t>(i) * 3600);
    }
    builder.end_code();

    uint32_t stream = 0;
    ASSERT_EQ(MainCreateStreamFile("FULL", 0, &stream), 0);
    ASSERT_EQ(MCH_InitializeInject(write_stream(builder, "full.mpg").c_str()), 0);
    const auto config = config_video_audio();
    uint32_t slot = 99;
    // A null slot pointer and an unknown stream handle are each refused with -1 before any slot is
    // taken.
    EXPECT_EQ(MCH_InitializeRecording(stream, 1, config.data(), 0, nullptr), -1);
    EXPECT_EQ(MCH_InitializeRecording(0xDEADBEEF, 1, config.data(), 0, &slot), -1);
    // Mode 1 is the mode whose file is trimmed once recording ends (checked below).
    ASSERT_EQ(MCH_InitializeRecording(stream, 1, config.data(), 1, &slot), 0);
    EXPECT_EQ(MCH_StartRecording(slot + 1), -1);
    EXPECT_EQ(MCH_StartRecording(8), -1);
    ASSERT_EQ(MCH_StartRecording(slot), 0);
    EXPECT_EQ(MCH_StartRecording(slot), -1);  // already running
    // `idle` counts consecutive calls that report 0. Three in a row end the loop, and the
    // 100000-step cap keeps a recorder that never goes idle from hanging the test.
    for (int idle = 0, steps = 0; idle < 3 && steps < 100000; ++steps) {
        uint32_t result = 0;
        ASSERT_EQ(MCH_RecordCont(&result), 0);
        idle = result == 0 ? idle + 1 : 0;
    }
    EXPECT_EQ(MCH_StopRecording(slot), 0);
    EXPECT_EQ(MCH_CloseRecording(slot), 0);
    EXPECT_EQ(MainCloseStreamFile(stream), 0);

    // Read back: video blocks are stream 0, audio blocks stream 1.
    ASSERT_EQ(MainOpenStreamFile("FULL", &stream), 0);
    uint32_t index = 0;
    ASSERT_EQ(MainAllocIdx(stream, &index), 0);
    uint32_t write_block = 0, read_block = 0, blocks = 0;
    ASSERT_EQ(MainIdxGetLBAInfo(index, &write_block, &read_block, &blocks), 0);
    ASSERT_EQ(MainIdxSeek(index, 'r', 0), 0);
    std::vector<uint8_t> record(4 + 8192);
    std::vector<uint8_t> recorded_video;
    uint32_t audio_blocks = 0;
    for (;;) {
        uint8_t type = 0;
        ASSERT_EQ(MainIdxRead(index, 8192, record.data(), &type), 0);
        // The first four bytes are a little-endian length, and a length of 0 ends the stream. Only
        // the two low bytes are tested here, because a full block has length 8192, whose low byte
        // is 0 and second byte is 0x20.
        if (record[0] == 0 && record[1] == 0) {
            break;
        }
        if (type == 0) {
            recorded_video.insert(recorded_video.end(), record.begin() + 4, record.end());
        } else {
            ASSERT_EQ(type, 1);
            ++audio_blocks;
        }
    }
    MainIdxFree(index);
    EXPECT_GT(audio_blocks, 0u);
    // The read-back video must begin with the exact packets that were built. The next packet's
    // byte 3, its stream id, must then be 0xBE, the padding packet that fills the block.
    ASSERT_GE(recorded_video.size(), video.size());
    EXPECT_TRUE(std::equal(video.begin(), video.end(), recorded_video.begin()));
    EXPECT_EQ(recorded_video[video.size() + 3], 0xBE) << "the last block is completed with a padding packet";

    // Mode 1 cuts the file after its last data block: header, 31 level-1 blocks, EXUI, one leaf, the data.
    uint32_t sectors = 0;
    ASSERT_EQ(MainGetStreamPhysFileLength(stream, &sectors), 0);
    // An 8192-byte block is 16 sectors. For example, 100 data blocks give (34 + 100) × 16 = 2144
    // sectors.
    EXPECT_EQ(sectors, (34 + blocks) * 16);
    EXPECT_EQ(MainCloseStreamFile(stream), 0);
}

TEST_F(RecordingExportsTest, StopSimulationDropsEveryRecording) {
    // A missing inject file makes `MCH_InitializeInject` return 1, yet `MCH_InitializeRecording`
    // below still succeeds.
    EXPECT_EQ(MCH_InitializeInject((dir_ / "missing.mpg").string().c_str()), 1);
    uint32_t stream = 0;
    ASSERT_EQ(MainCreateStreamFile("GONE", 0, &stream), 0);
    const auto config = config_video_audio();
    uint32_t slot = 99;
    ASSERT_EQ(MCH_InitializeRecording(stream, 1, config.data(), 0, &slot), 0);
    StopSimulation();
    int32_t drive = 0;
    ASSERT_EQ(FindFirstDrive("QUORAX", &drive), 1);
    SimSetDrive(static_cast<uint8_t>(drive));
    ASSERT_EQ(InitSimulation(1), 0);
    EXPECT_EQ(MCH_StartRecording(slot), -1);
    EXPECT_EQ(MCH_StopRecording(slot), -1);
    EXPECT_EQ(MCH_CloseRecording(slot), -1);
    // Every slot and channel is free again: a new recording gets slot 0.
    ASSERT_EQ(MainCreateStreamFile("AGAIN", 0, &stream), 0);
    ASSERT_EQ(MCH_InitializeRecording(stream, 1, config.data(), 0, &slot), 0);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(MCH_CloseRecording(slot), 0);
    EXPECT_EQ(MainCloseStreamFile(stream), 0);
}

}  // namespace
