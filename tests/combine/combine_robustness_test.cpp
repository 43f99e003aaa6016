// Bad and unusual input: packets too long or too short for the packet buffer, foreign data between packets,
// wrong block types, ring overflow, file mode, copies, and CombinePes2Prog's file handling.

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <random>
#include <string>

#include "combine/combine_context.h"
#include "combine_feeder.h"
#include "tests/support/temp_dir.h"

using namespace combine_test;
using tapelift::combine::CombineContext;

namespace {

constexpr uint64_t kFrame = 3600;

// Collects the library's debug lines for the duration of a test.
class DebugCapture {
  public:
    DebugCapture() {
        CombineContext::Instance().SetDebugSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~DebugCapture() { CombineContext::Instance().Reset(); }
    bool Contains(const std::string& text) const {
        for (const std::string& line : lines) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::vector<std::string> lines;
};

// Runs a test in its own empty directory: file mode puts "vid.tmp" and "aud.tmp" into the current one.
class InTempDirectory : public ::testing::Test {
  protected:
    void SetUp() override {
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(m_directory);
    }
    void TearDown() override { std::filesystem::current_path(m_previous); }
    tapelift::testing::TempDir m_directory{"combine-test"};
    std::filesystem::path m_previous;
};

// Video with a PTS on every packet and matching audio; `extraVideo` is spliced into the video stream after
// the packet with index `spliceAfter`.
Elementary StreamsWithSplice(const Bytes& extraVideo, int spliceAfter, int packets = 12) {
    Elementary streams;
    for (int i = 0; i < packets; ++i) {
        Append(streams.video, MakePes(kVideoId, 90000 + i * kFrame, 700, static_cast<unsigned char>(1 + i)));
        Append(streams.audio,
               MakePes(kAudioId, 90000 + i * kFrame, 300, static_cast<unsigned char>(101 + i)));
        if (i == spliceAfter) {
            Append(streams.video, extraVideo);
        }
    }
    return streams;
}

std::vector<unsigned char> VideoTags(const Bytes& output) {
    std::vector<unsigned char> tags;
    for (const PsPacket& packet : ParseProgramStream(output).packets) {
        if (packet.streamId == kVideoId) {
            tags.push_back(packet.tag);
        }
    }
    return tags;
}

// What a clean feed of `packets` video packets yields: all but the last, which waits for a successor.
std::vector<unsigned char> ExpectedVideoTags(int packets) {
    std::vector<unsigned char> tags;
    for (int i = 0; i < packets - 1; ++i) {
        tags.push_back(static_cast<unsigned char>(1 + i));
    }
    return tags;
}

std::vector<Block> SplitInto(const std::vector<Block>& blocks, size_t size) {
    std::vector<Block> pieces;
    for (const Block& block : blocks) {
        for (size_t at = 0; at < block.data.size(); at += size) {
            size_t count = std::min(size, block.data.size() - at);
            pieces.push_back({block.type, Bytes(block.data.begin() + static_cast<long>(at),
                                                block.data.begin() + static_cast<long>(at + count))});
        }
    }
    return pieces;
}

}  // namespace

TEST(CombineRobustness, PacketsLongerThanThePacketBufferAreSkippedWhole) {
    for (uint16_t length : {uint16_t{65531}, uint16_t{65535}}) {
        DebugCapture debug;
        Elementary streams = StreamsWithSplice(MakeRawPes(kVideoId, length, length, 0x77), 3);
        for (size_t blockSize : {size_t{8192}, size_t{1000}}) {
            Combine combiner(1, 0);
            FeedResult result = Feed(combiner, InterleaveBlocks(streams.video, streams.audio, blockSize));
            EXPECT_FALSE(result.error);
            EXPECT_EQ(VideoTags(result.output), ExpectedVideoTags(12)) << "length " << length;
        }
        EXPECT_TRUE(debug.Contains("Video PES skipped: length " + std::to_string(length)));
    }
}

TEST(CombineRobustness, LargestPacketThatFitsIsKeptEvenWithHugeMinimumOutput) {
    // 65530 is the largest length whose packet fits the 65536-byte buffer.
    Bytes big = MakePes(kVideoId, std::nullopt, 65530 - 3, 0x55);
    Elementary streams = StreamsWithSplice(big, 2);
    Combine combiner(1, 0);
    FeedResult result = Feed(combiner, InterleaveBlocks(streams.video, streams.audio, 8192), 1 << 20);
    ASSERT_FALSE(result.error);
    std::vector<unsigned char> expected = ExpectedVideoTags(12);
    expected.insert(expected.begin() + 3, 0x55);
    EXPECT_EQ(VideoTags(result.output), expected);
}

TEST(CombineRobustness, PacketsTooShortForTheirHeaderAreSkippedAndTheNextSurvives) {
    for (uint16_t length : {uint16_t{0}, uint16_t{1}, uint16_t{2}}) {
        DebugCapture debug;
        // The short packet is followed at once by the next real packet; its header read reaches into it.
        Elementary streams = StreamsWithSplice(MakeRawPes(kVideoId, length, length, 0x66), 4);
        for (size_t blockSize : {size_t{8192}, size_t{1}, size_t{7}}) {
            Combine combiner(1, 0);
            FeedResult result =
                Feed(combiner, SplitInto(InterleaveBlocks(streams.video, streams.audio, 8192), blockSize));
            EXPECT_FALSE(result.error);
            EXPECT_EQ(VideoTags(result.output), ExpectedVideoTags(12))
                << "length " << length << " block " << blockSize;
        }
        EXPECT_TRUE(debug.Contains("Video PES skipped: length " + std::to_string(length) + " too short"));
    }
}

TEST(CombineRobustness, ForeignDataBetweenPacketsVanishes) {
    Bytes foreign = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
    Append(foreign, {0x00, 0x00, 0x01, 0xBB, 0x00, 0x06, 0x80, 0x00, 0x01, 0x04, 0xE1, 0xFF});
    Append(foreign, MakeRawPes(0xBE, 500, 500, 0xFF));                  // padding
    Append(foreign, MakePes(0xBD, 90000, 300, 0x44));                   // private stream
    Append(foreign, MakePes(kAudioId, 90000, 300, 0x45));               // audio in the video stream
    Append(foreign, {0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0xE0});  // start-code near misses
    Elementary streams = StreamsWithSplice(foreign, 5);
    for (size_t blockSize : {size_t{8192}, size_t{3}}) {
        Combine combiner(1, 0);
        FeedResult result = Feed(combiner, InterleaveBlocks(streams.video, streams.audio, blockSize));
        EXPECT_FALSE(result.error);
        EXPECT_TRUE(ParseProgramStream(result.output).wellFormed);
        EXPECT_EQ(VideoTags(result.output), ExpectedVideoTags(12)) << "block " << blockSize;
    }
}

TEST(CombineRobustness, PacketsBehindGarbageAreFoundWhereverTheBlocksAreCut) {
    // Garbage with near-miss start codes before every packet, of lengths that put the real start code at
    // every position relative to the block edges.
    Elementary streams;
    for (int i = 0; i < 24; ++i) {
        Bytes garbage(static_cast<size_t>(i * 37 % 200), 0xFF);
        for (size_t k = 3; k < garbage.size(); k += 11) {
            garbage[k - 3] = 0x00;  // 00 00 01 followed by a foreign id
            garbage[k - 2] = 0x00;
            garbage[k - 1] = 0x01;
        }
        Append(streams.video, garbage);
        Append(streams.video, MakePes(kVideoId, 90000 + i * kFrame, 150, static_cast<unsigned char>(1 + i)));
        Append(streams.audio,
               MakePes(kAudioId, 90000 + i * kFrame, 100, static_cast<unsigned char>(101 + i)));
    }
    for (size_t blockSize : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{64}, size_t{8192}}) {
        Combine combiner(1, 0);
        FeedResult result = Feed(combiner, InterleaveBlocks(streams.video, streams.audio, blockSize));
        EXPECT_FALSE(result.error);
        EXPECT_EQ(VideoTags(result.output), ExpectedVideoTags(24)) << "block " << blockSize;
    }
}

TEST(CombineRobustness, BadBlocksReportAnErrorWithoutOutput) {
    Combine combiner(1, 0);
    unsigned char data[16] = {};
    unsigned char* output = data;
    int length = 0;
    EXPECT_EQ(combiner.CombineGetBlockPublic(data, sizeof data, 7, &output, &length, 16384), -1);
    EXPECT_EQ(length, -1);
    EXPECT_EQ(output, nullptr);
    Combine other(1, 0);
    output = data;
    EXPECT_EQ(other.CombineGetBlockPublic(nullptr, 100, kTypeVideo, &output, &length, 16384), -1);
    EXPECT_EQ(output, nullptr);
    EXPECT_EQ(other.CombineGetBlockPublic(data, sizeof data, kTypeVideo, nullptr, &length, 16384), -1);
}

TEST(CombineRobustness, RingOverflowDropsDataButTheConversionGoesOn) {
    DebugCapture debug;
    Combine combiner(1, 0);
    Elementary streams = StreamsWithSplice({}, -1, 40);
    // The combiner waits for audio while 5 MiB of video arrive: more than the 4 MiB video ring holds.
    std::vector<Block> blocks = {{kTypeVideo, MakePes(kVideoId, 1000, 100, 0x01)}};
    Bytes filler = MakePes(kVideoId, std::nullopt, 8192 - 9, 0x02);
    for (int i = 0; i < 640; ++i) {
        blocks.push_back({kTypeVideo, filler});
    }
    std::vector<Block> rest = InterleaveBlocks(streams.video, streams.audio, 8192);
    blocks.insert(blocks.end(), rest.begin(), rest.end());
    FeedResult result = Feed(combiner, blocks);
    EXPECT_FALSE(result.error);
    EXPECT_TRUE(debug.Contains("GlobalReAlloc Failed:WriteTempBuff \n"));
    EXPECT_GT(ParseProgramStream(result.output).packets.size(), 40u);
}

TEST_F(InTempDirectory, FileModeMatchesMemoryModeAndRemovesItsTemporaryFiles) {
    Elementary streams = StreamsWithSplice(MakeRawPes(kVideoId, 1, 1, 0x66), 4, 60);
    std::vector<Block> blocks = SplitInto(InterleaveBlocks(streams.video, streams.audio, 8192), 777);
    Combine memory(1, 0);
    FeedResult expected = Feed(memory, blocks);
    {
        Combine files(0, 0);
        EXPECT_TRUE(std::filesystem::exists("vid.tmp"));
        EXPECT_TRUE(std::filesystem::exists("aud.tmp"));
        FeedResult result = Feed(files, blocks);
        EXPECT_FALSE(result.error);
        EXPECT_TRUE(result.output == expected.output);
    }
    EXPECT_FALSE(std::filesystem::exists("vid.tmp"));
    EXPECT_FALSE(std::filesystem::exists("aud.tmp"));
    {
        Combine videoOnly(0, 1);
        EXPECT_TRUE(std::filesystem::exists("vid.tmp"));
        EXPECT_FALSE(std::filesystem::exists("aud.tmp"));
    }
    EXPECT_FALSE(std::filesystem::exists("vid.tmp"));
}

// Memory mode moves a ring's little waiting data back to the ring's start, wraps around its end when much
// waits, and must give exactly the bytes of file mode (which has no ring) either way.
TEST_F(InTempDirectory, RingsThatRestartAndWrapGiveTheFileModeBytes) {
    DebugCapture debug;
    std::mt19937 random(21);
    Elementary streams;
    for (int i = 0; i < 2500; ++i) {  // about 12 MiB of video, so the 4 MiB ring wraps
        Append(streams.video, MakePes(kVideoId, 90000 + i * kFrame, 2000 + random() % 8000,
                                      static_cast<unsigned char>(1 + i % 200)));
        Append(streams.audio, MakePes(kAudioId, 90000 + i * kFrame, 300, static_cast<unsigned char>(201)));
    }
    // Runs of up to 300 KiB, and some feeds left undrained, so that sometimes little and sometimes much
    // waits in the rings.
    std::vector<Block> blocks;
    for (const Block& block : InterleaveBlocks(streams.video, streams.audio, 8192)) {
        if (!blocks.empty() && blocks.back().type == block.type &&
            blocks.back().data.size() < random() % 300000) {
            Append(blocks.back().data, block.data);
        } else {
            blocks.push_back(block);
        }
    }
    std::vector<bool> drain(blocks.size());
    for (size_t i = 0; i < drain.size(); ++i) {
        drain[i] = random() % 2 == 0;
    }
    auto run = [&](Combine& combiner) {
        FeedResult result;
        auto take = [&](unsigned char* data, size_t length, unsigned char type) {
            unsigned char* output = nullptr;
            int outputLength = 0;
            combiner.CombineGetBlockPublic(data, length, type, &output, &outputLength, 16384);
            EXPECT_GE(outputLength, 0);
            if (outputLength > 0) {
                result.output.insert(result.output.end(), output, output + outputLength);
            }
            return outputLength > 0;
        };
        for (size_t i = 0; i < blocks.size(); ++i) {
            Bytes copy = blocks[i].data;
            take(copy.data(), copy.size(), blocks[i].type);
            while (drain[i] && take(nullptr, 0, kTypeNone)) {
            }
        }
        Flush(combiner, result);
        return result.output;
    };
    Combine memory(1, 0);
    Bytes expected;
    {
        Combine files(0, 0);
        expected = run(files);
    }
    EXPECT_GT(expected.size(), streams.video.size());
    EXPECT_TRUE(run(memory) == expected);
    EXPECT_FALSE(debug.Contains("GlobalReAlloc"));
}

TEST(CombineRobustness, AssignedCopyContinuesIndependently) {
    Elementary streams = StreamsWithSplice({}, -1, 50);
    std::vector<Block> blocks = SplitInto(InterleaveBlocks(streams.video, streams.audio, 8192), 5000);
    const size_t half = blocks.size() / 2;
    std::vector<Block> first(blocks.begin(), blocks.begin() + static_cast<long>(half));
    std::vector<Block> second(blocks.begin() + static_cast<long>(half), blocks.end());

    Combine original(1, 0);
    FeedResult head = Feed(original, first, 16384, false);
    auto copy = std::make_unique<Combine>(1, 1);
    *copy = original;
    FeedResult tailOriginal = Feed(original, second);
    FeedResult tailCopy = Feed(*copy, second);
    EXPECT_TRUE(tailOriginal.output == tailCopy.output);
    EXPECT_FALSE(tailCopy.output.empty());
    copy.reset();  // both objects own their buffers: destroying one leaves the other whole
    EXPECT_FALSE(Feed(original, {}).error);
}

TEST_F(InTempDirectory, Pes2ProgWithAMissingInputCreatesOnlyTheOutputAndNamesTheVideoFile) {
    DebugCapture debug;
    WriteFile("video.pes", MakePes(kVideoId, 90000, 100, 1));
    Combine combiner(1, 0);
    EXPECT_EQ(combiner.CombinePes2ProgPublic("missing.pes", "video.pes", "out.mpg", nullptr), -1);
    EXPECT_TRUE(std::filesystem::exists("out.mpg"));
    EXPECT_EQ(std::filesystem::file_size("out.mpg"), 0u);
    EXPECT_TRUE(debug.Contains("combine: File video.pes m_error 2 file "));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(".")) {
        ++entries;
    }
    EXPECT_EQ(entries, 2u);
}

namespace {
std::vector<std::pair<unsigned long, unsigned long>> g_progress;
void RecordProgress(unsigned long total, unsigned long done) {
    g_progress.emplace_back(total, done);
}
}  // namespace

TEST_F(InTempDirectory, Pes2ProgReportsProgressAndWritesWhatTheOutputPortionsHold) {
    Elementary streams = StreamsWithSplice({}, -1, 200);
    WriteFile("video.pes", streams.video);
    WriteFile("audio.pes", streams.audio);
    g_progress.clear();
    Combine combiner(1, 0);
    ASSERT_EQ(combiner.CombinePes2ProgPublic("audio.pes", "video.pes", "out.mpg", RecordProgress), 0);
    Bytes output = ReadFile("out.mpg");
    ASSERT_GE(g_progress.size(), 2u);
    EXPECT_EQ(g_progress.front(), std::make_pair(streams.video.size() + streams.audio.size(), 0ul));
    EXPECT_EQ(g_progress.back().second, output.size());
    ProgramStream stream = ParseProgramStream(output);
    EXPECT_TRUE(stream.wellFormed);
    // Every packet of both files, closed by the end code.
    EXPECT_EQ(stream.packets.size(), 2 * 200u);
    EXPECT_TRUE(stream.endCode);
}

// The other file's rest after the awaited one ran out (here 3 MiB of audio, three times its ring) follows
// whole, and the file-to-file result is exactly what feeding and flushing the same streams gives.
TEST_F(InTempDirectory, Pes2ProgWritesTheOtherFilesRestAsTheFlushWould) {
    DebugCapture debug;
    Elementary streams;
    for (int i = 0; i < 100; ++i) {
        Append(streams.video, MakePes(kVideoId, 90000 + i * kFrame, 5000, static_cast<unsigned char>(1 + i)));
    }
    for (int i = 0; i < 1500; ++i) {
        Append(streams.audio, MakePes(kAudioId, 90000 + i * 2160u, 2000, static_cast<unsigned char>(101)));
    }
    WriteFile("video.pes", streams.video);
    WriteFile("audio.pes", streams.audio);
    Combine converter(1, 0);
    ASSERT_EQ(converter.CombinePes2ProgPublic("audio.pes", "video.pes", "out.mpg", nullptr), 0);
    const Bytes output = ReadFile("out.mpg");

    // File mode: the audio fed ahead of its time would overflow a ring.
    Combine fed(0, 0);
    FeedResult expected = Feed(fed, InterleaveBlocks(streams.video, streams.audio, 8192));
    Flush(fed, expected);
    EXPECT_TRUE(output == expected.output);
    ProgramStream stream = ParseProgramStream(output);
    EXPECT_TRUE(stream.endCode);
    EXPECT_EQ(stream.packets.size(), 1600u);
    EXPECT_FALSE(debug.Contains("GlobalReAlloc"));
}
