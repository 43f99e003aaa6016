#include "dvrsim/audio_framer.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio_frames.h"

namespace {

using tapelift::dvrsim::AudioFrame;
using tapelift::dvrsim::AudioFramer;
using namespace dvrsim_test;

std::vector<AudioFrame> drain(AudioFramer& framer, bool end_of_stream) {
    std::vector<AudioFrame> frames;
    while (auto frame = framer.next_frame(end_of_stream)) {
        frames.push_back(std::move(*frame));
    }
    return frames;
}

// Cuts `es` into packets of `packet_bytes` as a program-stream writer does, stamping each packet with the
// time of the first frame that begins in it (none when no frame begins in it), and feeds them.
std::vector<AudioFrame> feed_in_packets(AudioFramer& framer, const std::vector<uint8_t>& es,
                                        size_t packet_bytes, uint64_t first_pts) {
    std::vector<AudioFrame> frames;
    for (size_t at = 0; at < es.size(); at += packet_bytes) {
        const size_t end = std::min(es.size(), at + packet_bytes);
        const size_t first_frame = (at + kLayer2At48kBytes - 1) / kLayer2At48kBytes;
        std::optional<uint64_t> pts;
        if (first_frame * kLayer2At48kBytes < end) {
            pts = first_pts + first_frame * kLayer2At48kTicks;
        }
        framer.push(std::span<const uint8_t>(es).subspan(at, end - at), pts);
        auto some = drain(framer, false);
        frames.insert(frames.end(), some.begin(), some.end());
    }
    auto rest = drain(framer, true);
    frames.insert(frames.end(), rest.begin(), rest.end());
    return frames;
}

TEST(AudioFramer, PacketsOfAnySizeBecomeWholeFramesWithTheirOwnStamps) {
    for (size_t packet_bytes : {1u, 100u, 575u, 576u, 577u, 2028u, 5000u}) {
        AudioFramer framer;
        const std::vector<uint8_t> es = layer2_frames(20);
        const auto frames = feed_in_packets(framer, es, packet_bytes, 90000);
        ASSERT_EQ(frames.size(), 20u) << packet_bytes;
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].bytes, layer2_frame(static_cast<uint8_t>(i))) << packet_bytes << " " << i;
            ASSERT_TRUE(frames[i].pts.has_value());
            EXPECT_EQ(*frames[i].pts, 90000 + i * kLayer2At48kTicks) << packet_bytes << " " << i;
        }
        EXPECT_EQ(framer.frames(), 20u);
        EXPECT_EQ(framer.skipped_bytes(), 0u);
    }
}

TEST(AudioFramer, AFrameWaitsForTheHeaderAfterItUnlessTheStreamEnds) {
    AudioFramer framer;
    const std::vector<uint8_t> es = layer2_frames(2);
    framer.push(std::span<const uint8_t>(es).first(kLayer2At48kBytes + 3), 0);
    EXPECT_FALSE(framer.next_frame(false));
    framer.push(std::span<const uint8_t>(es).subspan(kLayer2At48kBytes + 3), std::nullopt);
    EXPECT_TRUE(framer.next_frame(false));
    EXPECT_FALSE(framer.next_frame(false));
    EXPECT_TRUE(framer.next_frame(true));
    EXPECT_EQ(framer.skipped_bytes(), 0u);
}

TEST(AudioFramer, SkipsToTheNextRealFrameOverCutFramesAndFalseSyncs) {
    AudioFramer framer;
    std::vector<uint8_t> es;
    // A recording that begins inside a frame, with a sync pattern among the partial frame's bytes.
    auto cut = layer2_frame(50);
    cut.erase(cut.begin(), cut.begin() + 300);
    cut[100] = 0xFF;
    cut[101] = 0xFD;
    cut[102] = 0xA4;
    cut[103] = 0x00;
    es.insert(es.end(), cut.begin(), cut.end());
    auto whole = layer2_frames(3, 1);
    es.insert(es.end(), whole.begin(), whole.end());
    // A splice: the next frame is cut short and followed by a new one.
    auto spliced = layer2_frame(60);
    es.insert(es.end(), spliced.begin(), spliced.begin() + 200);
    auto after = layer2_frames(2, 4);
    es.insert(es.end(), after.begin(), after.end());
    // Loose bytes at the end that cannot become a frame.
    es.insert(es.end(), {0xFF, 0xFD, 0xA4, 0x00, 0x11, 0x22});

    framer.push(es, 1000);
    const auto frames = drain(framer, true);
    ASSERT_EQ(frames.size(), 5u);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].bytes, layer2_frame(static_cast<uint8_t>(1 + i))) << i;
    }
    EXPECT_EQ(framer.skipped_bytes(), cut.size() + 200 + 6);
    // The packet's stamp belongs to the first real frame; the frames after the splice continue its count.
    EXPECT_EQ(frames[0].pts, 1000u);
    EXPECT_EQ(frames[3].pts, 1000u + 3 * kLayer2At48kTicks);
}

TEST(AudioFramer, StreamEndKeepsAWholeLastFrameAndDropsACutOne) {
    {
        AudioFramer framer;
        auto es = layer2_frames(3);
        es.insert(es.end(), {0x01, 0x02});  // too little for a header after the last frame
        framer.push(es, 0);
        EXPECT_EQ(drain(framer, false).size(), 2u);
        EXPECT_EQ(drain(framer, true).size(), 1u);
        EXPECT_EQ(framer.skipped_bytes(), 2u);
    }
    {
        AudioFramer framer;
        auto es = layer2_frames(3);
        es.resize(es.size() - 1);
        framer.push(es, 0);
        EXPECT_EQ(drain(framer, true).size(), 2u);
        EXPECT_EQ(framer.skipped_bytes(), kLayer2At48kBytes - 1);
    }
}

TEST(AudioFramer, StampsBeforeTheFirstPacketStampAreAbsentAndLaterOnesFollowThePackets) {
    AudioFramer framer;
    const auto es = layer2_frames(4);
    framer.push(std::span<const uint8_t>(es).first(2 * kLayer2At48kBytes), std::nullopt);
    // The stamp of this packet belongs to frame 2 even though frame 1's follower check needed its bytes;
    // the writer's stamp wins over the count (it jumps here).
    framer.push(std::span<const uint8_t>(es).subspan(2 * kLayer2At48kBytes), 500000);
    const auto frames = drain(framer, true);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_FALSE(frames[0].pts.has_value());
    EXPECT_FALSE(frames[1].pts.has_value());
    EXPECT_EQ(frames[2].pts, 500000u);
    EXPECT_EQ(frames[3].pts, 500000u + kLayer2At48kTicks);
}

TEST(AudioFramer, CountedStampsDoNotDriftAt44kHzAndWrapAt33Bits) {
    // 192 kbit/s at 44.1 kHz: frames of 626 bytes, 1152 x 90000 / 44100 = 2351.02 ticks each.
    const uint8_t header[4] = {0xFF, 0xFD, 0xA0, 0x00};
    std::vector<uint8_t> es;
    for (int i = 0; i < 200; ++i) {
        auto frame = audio_frame(header, 626, static_cast<uint8_t>(i));
        es.insert(es.end(), frame.begin(), frame.end());
    }
    const uint64_t modulus = uint64_t{1} << 33;
    const uint64_t first = modulus - 100000;
    AudioFramer framer;
    framer.push(es, first);
    const auto frames = drain(framer, true);
    ASSERT_EQ(frames.size(), 200u);
    for (uint64_t n : {1u, 43u, 199u}) {
        const uint64_t expected = (first + (n * 1152 * 90000 + 22050) / 44100) % modulus;
        EXPECT_EQ(frames[n].pts, expected) << n;
    }
}

}  // namespace
