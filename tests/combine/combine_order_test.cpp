// Which packet leaves when: the first video packet with a PTS, audio before video on equal PTS, PTS wrap,
// pack headers, video-only, and independence from how the feed is cut into blocks.

#include <gtest/gtest.h>

#include <random>

#include "combine_feeder.h"

using namespace combine_test;

namespace {

constexpr uint64_t kFrame = 3600;  // 25 fps in 90 kHz ticks

// `type` is the block type, kTypeVideo or kTypeAudio, which Packet turns into a stream id. `tag`
// fills the payload, so the packet can be recognised in the output.
struct PacketSpec {
    unsigned char type;
    std::optional<uint64_t> pts;
    size_t size;
    unsigned char tag;
};

Bytes Packet(const PacketSpec& shape) {
    return MakePes(shape.type == kTypeVideo ? kVideoId : kAudioId, shape.pts, shape.size, shape.tag);
}

// Each packet in its own block, in the given order: the arrival order is then exactly the list's.
std::vector<Block> BlockPerPacket(const std::vector<PacketSpec>& specs) {
    std::vector<Block> blocks;
    for (const PacketSpec& shape : specs) {
        blocks.push_back({shape.type, Packet(shape)});
    }
    return blocks;
}

// Tags in output order, which is what the order tests compare.
std::vector<unsigned char> Tags(const ProgramStream& stream) {
    std::vector<unsigned char> tags;
    for (const PsPacket& packet : stream.packets) {
        tags.push_back(packet.tag);
    }
    return tags;
}

// Feeds without a flush, so whatever the combiner still holds back, at least the last video
// packet, is missing from the result.
ProgramStream Combined(Combine& combiner, const std::vector<Block>& blocks, unsigned long minimum = 16384) {
    FeedResult result = Feed(combiner, blocks, minimum);
    EXPECT_FALSE(result.error);
    ProgramStream stream = ParseProgramStream(result.output);
    EXPECT_TRUE(stream.wellFormed);
    return stream;
}

// A feed like a recorder's: video packets of varying size, a PTS on most of them, audio packets with a PTS
// each, both in presentation order. Tags number the packets per stream (video 1.., audio 129..).
Elementary RandomStreams(unsigned seed, int videoPackets, uint64_t firstPts = 90000) {
    std::mt19937 random(seed);
    Elementary streams;
    uint64_t videoPts = firstPts;
    for (int i = 0; i < videoPackets; ++i) {
        // The first video packet always has a PTS; the others have one three times in four on
        // average. A packet without a PTS leaves `videoPts` unchanged, because it continues the
        // frame before it.
        bool withPts = i == 0 || random() % 4 != 0;
        Append(streams.video, MakePes(kVideoId, withPts ? std::optional(videoPts) : std::nullopt,
                                      500 + random() % 12000, static_cast<unsigned char>(1 + i % 127)));
        if (withPts) {
            videoPts += kFrame;
        }
    }
    uint64_t audioPts = firstPts;
    // `videoPts` ends one frame past the last video PTS, so the audio covers the whole video time.
    // For example, with a last video PTS of 90000 the audio runs to 93600, exclusive: 90000,
    // 92160.
    for (int i = 0; audioPts < videoPts; ++i) {
        Append(streams.audio, MakePes(kAudioId, audioPts, 1000 + random() % 1500,
                                      static_cast<unsigned char>(129 + i % 127)));
        audioPts += 2160;  // 24 ms
    }
    return streams;
}

}  // namespace

// The two PTS-less video packets come before any timed one and must not appear at all.
TEST(CombineOrder, VideoBeforeTheFirstPtsIsDroppedAndOutputOpensWithPackHeader) {
    Combine combiner(1, 0);
    ProgramStream stream = Combined(combiner, BlockPerPacket({{kTypeVideo, std::nullopt, 300, 1},
                                                              {kTypeVideo, std::nullopt, 300, 2},
                                                              {kTypeVideo, 90000, 300, 3},
                                                              {kTypeAudio, 90000, 200, 10},
                                                              {kTypeVideo, 93600, 300, 4},
                                                              {kTypeAudio, 93600, 200, 11},
                                                              {kTypeVideo, 97200, 300, 5},
                                                              {kTypeAudio, 97200, 200, 12}}));
    ASSERT_FALSE(stream.packets.empty());
    EXPECT_TRUE(stream.packets[0].afterPackHeader);
    EXPECT_EQ(stream.packets[0].tag, 3);
    for (unsigned char tag : Tags(stream)) {
        EXPECT_NE(tag, 1);
        EXPECT_NE(tag, 2);
    }
}

TEST(CombineOrder, FirstVideoLeadsAndEarlierAudioFollowsOnceSecondVideoIsParsed) {
    Combine combiner(1, 0);
    auto blocks = BlockPerPacket({{kTypeVideo, 90000, 400, 1},
                                  {kTypeAudio, 89000, 200, 10},
                                  {kTypeVideo, 93600, 400, 2},
                                  {kTypeAudio, 92000, 200, 11}});
    std::vector<std::vector<unsigned char>> perCall;
    for (Block& block : blocks) {
        unsigned char* output = nullptr;
        int length = 0;
        // A minimum output of 1 makes each call hand out everything it has ready, so `perCall`
        // shows when each packet leaves.
        combiner.CombineGetBlockPublic(block.data.data(), block.data.size(), block.type, &output, &length, 1);
        ASSERT_GE(length, 0);
        perCall.push_back(Tags(ParseProgramStream(Bytes(output, output + length))));
    }
    // The lone first video packet gives nothing. The audio block releases video 1, and audio 10
    // (PTS 89000) leaves only once the second video packet has been parsed.
    EXPECT_TRUE(perCall[0].empty());
    EXPECT_EQ(perCall[1], std::vector<unsigned char>({1}));
    EXPECT_EQ(perCall[2], std::vector<unsigned char>({10}));
}

TEST(CombineOrder, PackHeaderCarriesTheParsedPtsAsScr) {
    Combine combiner(1, 0);
    FeedResult result = Feed(combiner, BlockPerPacket({{kTypeVideo, 90000, 100, 1},
                                                       {kTypeAudio, 90000, 100, 10},
                                                       {kTypeVideo, 93600, 100, 2}}));
    ASSERT_GE(result.output.size(), 14u);
    // The expected 14 bytes are the whole pack header that opens the output once video 1's PTS of
    // 90000 is parsed.
    const Bytes expected = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x16,
                            0xFC, 0x84, 0x01, 0x00, 0x00, 0x03, 0xF8};
    EXPECT_EQ(Bytes(result.output.begin(), result.output.begin() + 14), expected);
}

TEST(CombineOrder, AudioGoesFirstOnEqualPts) {
    std::vector<PacketSpec> specs;
    // Video 8 (PTS 25200) is missing from the expected list: it is the last video packet and has
    // no successor, so it stays held.
    for (int i = 0; i < 8; ++i) {
        specs.push_back({kTypeVideo, i * kFrame, 300, static_cast<unsigned char>(1 + i)});
        specs.push_back({kTypeAudio, i * kFrame, 100, static_cast<unsigned char>(101 + i)});
    }
    Combine combiner(1, 0);
    ProgramStream stream = Combined(combiner, BlockPerPacket(specs));
    // The first video packet leads by rule; from then on each audio packet precedes the video packet with the
    // same PTS.
    EXPECT_EQ(Tags(stream),
              std::vector<unsigned char>({1, 101, 102, 2, 103, 3, 104, 4, 105, 5, 106, 6, 107, 7, 108}));
}

TEST(CombineOrder, PtsWrapKeepsPresentationOrder) {
    // Both streams cross 2^32 (time stamps are used modulo 2^32): unwrapped, the output must stay ordered.
    const uint64_t start = (uint64_t{1} << 32) - 6 * kFrame;
    std::vector<PacketSpec> specs;
    for (int i = 0; i < 12; ++i) {
        uint64_t video = (start + i * kFrame) % (uint64_t{1} << 32);
        // Audio lies half a frame after its video packet, so no two packets share a PTS and the
        // order is fully determined.
        uint64_t audio = (start + i * kFrame + kFrame / 2) % (uint64_t{1} << 32);
        specs.push_back({kTypeVideo, video, 300, static_cast<unsigned char>(1 + i)});
        specs.push_back({kTypeAudio, audio, 100, static_cast<unsigned char>(101 + i)});
    }
    Combine combiner(1, 0);
    ProgramStream stream = Combined(combiner, BlockPerPacket(specs));
    ASSERT_GE(stream.packets.size(), 20u);
    uint64_t previous = 0;
    for (const PsPacket& packet : stream.packets) {
        ASSERT_TRUE(packet.pts);
        // Any PTS below `start` has wrapped, and adding 2^32 puts it back after the ones before
        // the wrap.
        uint64_t unwrapped = *packet.pts < start ? *packet.pts + (uint64_t{1} << 32) : *packet.pts;
        EXPECT_GE(unwrapped, previous) << "tag " << int(packet.tag);
        previous = unwrapped;
    }
}

TEST(CombineOrder, WrappedPtsInOneStreamSortsAfterTheOneBeforeIt) {
    // Video 2 at 2^32 − 10 and audio 102 at 5 are 15 ticks apart across the wrap. Audio 103 equals
    // video 3's PTS and goes first; video 3 is the last video packet and stays held.
    const uint64_t late = (uint64_t{1} << 32) - 10;
    Combine combiner(1, 0);
    ProgramStream stream = Combined(combiner, BlockPerPacket({{kTypeVideo, late - 100, 100, 1},
                                                              {kTypeAudio, late - 100, 100, 101},
                                                              {kTypeVideo, late, 100, 2},
                                                              {kTypeAudio, 5, 100, 102},
                                                              {kTypeVideo, 5 + kFrame, 100, 3},
                                                              {kTypeAudio, 5 + kFrame, 100, 103}}));
    EXPECT_EQ(Tags(stream), std::vector<unsigned char>({1, 101, 2, 102, 103}));
}

TEST(CombineOrder, OutputFollowsPtsAndPtslessVideoFollowsItsPredecessor) {
    Elementary streams = RandomStreams(7, 300);
    Combine combiner(1, 0);
    ProgramStream stream = Combined(combiner, InterleaveBlocks(streams.video, streams.audio, 8192));
    ASSERT_GT(stream.packets.size(), 500u);
    uint64_t last = 0;
    unsigned char previousVideoTag = 0;
    for (size_t i = 0; i < stream.packets.size(); ++i) {
        const PsPacket& packet = stream.packets[i];
        const bool video = packet.streamId == kVideoId;
        if (video) {
            // Video packets leave in stream order, every one with a PTS behind a pack header.
            if (previousVideoTag != 0) {
                // Tags run 1 to 127 and then start over, so the successor of 127 is 1.
                EXPECT_EQ(packet.tag, previousVideoTag % 127 + 1) << "packet " << i;
            }
            previousVideoTag = packet.tag;
            EXPECT_EQ(packet.afterPackHeader, packet.pts.has_value()) << "packet " << i;
            // A PTS-less packet must directly follow a video packet. It is then skipped for the
            // PTS check, so `last` only comes from timed packets.
            if (!packet.pts) {
                ASSERT_GT(i, 0u);
                EXPECT_EQ(stream.packets[i - 1].streamId, kVideoId) << "packet " << i;
                continue;
            }
        } else {
            EXPECT_FALSE(packet.afterPackHeader);
        }
        if (i > 0) {
            EXPECT_GE(*packet.pts, last) << "packet " << i;
        }
        last = *packet.pts;
    }
}

TEST(CombineOrder, CuttingTheFeedDifferentlyOrBufferingInFilesChangesNothing) {
    Elementary streams = RandomStreams(11, 400);
    std::vector<Block> blocks = InterleaveBlocks(streams.video, streams.audio, 8192);
    Combine reference(1, 0);
    FeedResult expected = Feed(reference, blocks);
    ASSERT_FALSE(expected.error);
    // More than the video alone, since audio and pack headers are added.
    ASSERT_GT(expected.output.size(), streams.video.size());

    std::mt19937 random(3);
    std::vector<Block> pieces;
    for (const Block& block : blocks) {
        size_t at = 0;
        while (at < block.data.size()) {
            // Pieces are up to 2999 bytes; a zero-length piece is possible, and the next pass of
            // the loop takes the same bytes.
            size_t count = std::min<size_t>(random() % 3000, block.data.size() - at);
            pieces.push_back({block.type, Bytes(block.data.begin() + static_cast<long>(at),
                                                block.data.begin() + static_cast<long>(at + count))});
            at += count;
        }
    }
    Combine cut(1, 0);
    // The minimum output is 1 here and 65536 below, against 16384 for the reference; the
    // concatenated bytes must be the same in all three.
    FeedResult small = Feed(cut, pieces, 1);
    EXPECT_FALSE(small.error);
    EXPECT_TRUE(small.output == expected.output);

    Combine large(1, 0);
    FeedResult bigPortions = Feed(large, blocks, 65536);
    EXPECT_TRUE(bigPortions.output == expected.output);
}

TEST(CombineOrder, VideoOnlyIgnoresAudioAndHeadsEveryTimedVideoPacket) {
    Elementary streams = RandomStreams(5, 120);
    Combine combiner(1, 1);
    ProgramStream stream = Combined(combiner, InterleaveBlocks(streams.video, streams.audio, 8192));
    ASSERT_GT(stream.packets.size(), 100u);
    for (const PsPacket& packet : stream.packets) {
        EXPECT_EQ(packet.streamId, kVideoId);
        EXPECT_EQ(packet.afterPackHeader, packet.pts.has_value());
    }
    // RandomStreams always gives the first video packet a PTS, so with the audio ignored it leads
    // the output.
    EXPECT_EQ(stream.packets[0].tag, 1);
}
