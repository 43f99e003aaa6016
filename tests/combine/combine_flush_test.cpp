// The end of an event: what the combiner still holds comes out whole, in PTS order, behind the bytes the
// feed already gave, and the program end code closes the stream.

#include <gtest/gtest.h>

#include <random>

#include "combine_feeder.h"

using namespace combine_test;

namespace {

constexpr uint64_t kFrame = 3600;

// Video frames from PTS 90000 (every fifth packet without a PTS, continuing the frame before it), and audio
// that runs `audioOverhang` ticks past the last video frame. Tags count the packets of each stream.
Elementary Streams(unsigned seed, int videoPackets, uint64_t audioOverhang) {
    std::mt19937 random(seed);
    Elementary streams;
    uint64_t pts = 90000;
    for (int i = 0; i < videoPackets; ++i) {
        bool withPts = i % 5 != 4;
        Append(streams.video, MakePes(kVideoId, withPts ? std::optional(pts) : std::nullopt,
                                      300 + random() % 9000, static_cast<unsigned char>(1 + i % 127)));
        if (withPts) {
            pts += kFrame;
        }
    }
    int i = 0;
    for (uint64_t audio = 90000; audio < pts + audioOverhang; audio += 2160, ++i) {
        Append(streams.audio,
               MakePes(kAudioId, audio, 700 + random() % 1200, static_cast<unsigned char>(129 + i % 127)));
    }
    return streams;
}

size_t CountPackets(const Bytes& stream) {
    size_t count = 0;
    for (size_t at = 0; at + 6 <= stream.size(); at += 6 + (size_t{stream[at + 4]} << 8) + stream[at + 5]) {
        ++count;
    }
    return count;
}

size_t CountOf(const ProgramStream& stream, unsigned char streamId) {
    size_t count = 0;
    for (const PsPacket& packet : stream.packets) {
        count += packet.streamId == streamId ? 1 : 0;
    }
    return count;
}

FeedResult FeedAndFlush(Combine& combiner, const std::vector<Block>& blocks) {
    FeedResult result = Feed(combiner, blocks, 16384, false);
    Flush(combiner, result);
    return result;
}

}  // namespace

TEST(CombineFlush, EveryWholePacketFollowsTheUnchangedBytesInPtsOrder) {
    for (uint64_t overhang : {uint64_t{0}, 40 * kFrame}) {
        Elementary streams = Streams(7, 300, overhang);
        std::vector<Block> blocks = InterleaveBlocks(streams.video, streams.audio, 8192);
        Combine drained(1, 0);
        FeedResult withoutEnd = Feed(drained, blocks);  // what the feed alone can ever give
        Combine combiner(1, 0);
        FeedResult result = FeedAndFlush(combiner, blocks);
        ASSERT_FALSE(result.error);
        ASSERT_GT(result.output.size(), withoutEnd.output.size());
        EXPECT_TRUE(std::equal(withoutEnd.output.begin(), withoutEnd.output.end(), result.output.begin()));

        ProgramStream stream = ParseProgramStream(result.output);
        EXPECT_TRUE(stream.wellFormed);
        EXPECT_TRUE(stream.endCode);
        EXPECT_EQ(CountOf(stream, kVideoId), CountPackets(streams.video)) << overhang;
        EXPECT_EQ(CountOf(stream, kAudioId), CountPackets(streams.audio)) << overhang;
        uint64_t last = 0;
        for (const PsPacket& packet : stream.packets) {
            if (packet.pts) {
                EXPECT_GE(*packet.pts, last);
                last = *packet.pts;
            }
            EXPECT_EQ(packet.afterPackHeader, packet.streamId == kVideoId && packet.pts.has_value());
        }
        // The event is over: no more data, and further flushes give nothing.
        unsigned char data[1] = {0};
        unsigned char* output = nullptr;
        int length = 0;
        EXPECT_EQ(combiner.CombineGetBlockPublic(data, 1, kTypeVideo, &output, &length, 16384), -1);
        EXPECT_EQ(combiner.CombineFlushPublic(&output, &length), 0);
        EXPECT_EQ(length, 0);
    }
}

TEST(CombineFlush, WhateverStateTheEventEndsIn) {
    const Bytes v1 = MakePes(kVideoId, 90000, 400, 1);
    const Bytes v2 = MakePes(kVideoId, std::nullopt, 400, 2);
    const Bytes v3 = MakePes(kVideoId, 93600, 400, 3);
    const Bytes a1 = MakePes(kAudioId, 89000, 200, 10);
    const Bytes a2 = MakePes(kAudioId, 91160, 200, 11);
    auto tags = [](const FeedResult& result) {
        ProgramStream stream = ParseProgramStream(result.output);
        EXPECT_TRUE(stream.wellFormed);
        std::vector<int> out;
        for (const PsPacket& packet : stream.packets) {
            out.push_back(packet.tag * (packet.afterPackHeader ? -1 : 1));
        }
        out.push_back(stream.endCode ? 99 : 0);
        return out;
    };
    {
        // No video packet with a PTS ever came: nothing was started, nothing comes, not even an end code.
        Combine combiner(1, 0);
        FeedResult result = FeedAndFlush(combiner, {{kTypeVideo, v2}, {kTypeAudio, a1}});
        EXPECT_FALSE(result.error);
        EXPECT_TRUE(result.output.empty());
    }
    {
        // No audio: the video, a pack header before each packet with a PTS.
        Combine combiner(1, 0);
        FeedResult result = FeedAndFlush(combiner, {{kTypeVideo, v1}, {kTypeVideo, v2}, {kTypeVideo, v3}});
        EXPECT_EQ(tags(result), (std::vector<int>{-1, 2, -3, 99}));
    }
    {
        // The first video packet is out and no second one comes: the audio follows.
        Combine combiner(1, 0);
        FeedResult result = FeedAndFlush(combiner, {{kTypeVideo, v1}, {kTypeAudio, a1}, {kTypeAudio, a2}});
        EXPECT_EQ(tags(result), (std::vector<int>{-1, 10, 11, 99}));
    }
    {
        // Video only, with the audio blocks ignored.
        Combine combiner(1, 1);
        FeedResult result = FeedAndFlush(combiner, {{kTypeVideo, v1}, {kTypeAudio, a1}, {kTypeVideo, v2}});
        EXPECT_EQ(tags(result), (std::vector<int>{-1, 2, 99}));
    }
}

TEST(CombineFlush, CutOffLastPacketIsDroppedAndALongRestComesInPortions) {
    // One video frame, then 1 MiB of audio waiting; the video stream ends in half a packet.
    Bytes video = MakePes(kVideoId, 90000, 400, 1);
    Bytes cut = MakePes(kVideoId, 93600, 4000, 2);
    video.insert(video.end(), cut.begin(), cut.begin() + 2000);
    Bytes audio;
    for (int i = 0; i < 260; ++i) {
        Append(audio, MakePes(kAudioId, 90000 + i * 2160u, 4000, static_cast<unsigned char>(10 + i % 100)));
    }
    std::vector<Block> blocks = {{kTypeVideo, video}};
    for (size_t at = 0; at < audio.size(); at += 8192) {
        blocks.push_back(
            {kTypeAudio, Bytes(audio.begin() + static_cast<long>(at),
                               audio.begin() + static_cast<long>(std::min(at + 8192, audio.size())))});
    }
    Combine combiner(1, 0);
    FeedResult result = FeedAndFlush(combiner, blocks);
    ASSERT_FALSE(result.error);
    EXPECT_GT(result.portions.size(), 3u);
    ProgramStream stream = ParseProgramStream(result.output);
    EXPECT_TRUE(stream.wellFormed);
    EXPECT_TRUE(stream.endCode);
    EXPECT_EQ(CountOf(stream, kVideoId), 1u);
    EXPECT_EQ(CountOf(stream, kAudioId), 260u);
}
