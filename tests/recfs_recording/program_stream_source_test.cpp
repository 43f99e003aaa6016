// The inject source: pack and system-header skipping, packet classification, the look-ahead, and files
// that end or lie about their lengths.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "program_stream_builder.h"
#include "recfs/public/mpeg_time_stamps.h"
#include "recfs/public/program_stream_source.h"
#include "tests/support/temp_dir.h"

namespace {

using recfs_test::filler;
using recfs_test::ProgramStreamBuilder;
using tapelift::recfs::ProgramStreamSource;

class ProgramStreamSourceTest : public ::testing::Test {
  protected:
    void SetUp() override { path_ = (dir_ / "input.mpg").string(); }

    ProgramStreamSource::OpenResult open(const ProgramStreamBuilder& builder) {
        EXPECT_TRUE(builder.write(path_));
        return source_->open(path_);
    }
    // Takes every packet until the end: (type, bytes).
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> drain() {
        std::vector<std::pair<uint16_t, std::vector<uint8_t>>> packets;
        for (;;) {
            auto packet = source_->held_packet();
            if (packet.empty()) {
                return packets;
            }
            packets.emplace_back(source_->held_type(), std::vector<uint8_t>(packet.begin(), packet.end()));
            source_->consume_held_packet();
        }
    }

    tapelift::testing::TempDir dir_{"ps_source"};

    std::string path_;
    std::unique_ptr<ProgramStreamSource> source_ = std::make_unique<ProgramStreamSource>();
};

class RecordingObserver final : public tapelift::recfs::TimeStampObserver {
  public:
    std::vector<uint64_t> scrs;
    std::vector<std::pair<uint16_t, tapelift::recfs::PesTimeStamps>> stamps;
    void on_pack_scr(uint64_t scr) override { scrs.push_back(scr); }
    void on_packet_time_stamps(uint16_t type, const tapelift::recfs::PesTimeStamps& s) override {
        stamps.emplace_back(type, s);
    }
};

TEST(MpegTimeStampsTest, DecodesPackScrAndPesStamps) {
    // The pack header the combiner writes after a packet with PTS 90000.
    const uint8_t pack[] = {0x44, 0x00, 0x16, 0xFC, 0x84, 0x01};
    EXPECT_EQ(tapelift::recfs::decode_pack_scr(pack, sizeof pack), 90000u);
    EXPECT_FALSE(tapelift::recfs::decode_pack_scr(pack, 5).has_value());

    ProgramStreamBuilder builder;
    const uint64_t big = (uint64_t{1} << 33) - 7;
    auto packet = builder.pes(0xE0, filler(10), big, 12345);
    auto stamps = tapelift::recfs::parse_pes_time_stamps(packet.data(), packet.size());
    EXPECT_EQ(stamps.pts, big);
    EXPECT_EQ(stamps.dts, 12345u);
    EXPECT_EQ(tapelift::recfs::time_stamp_distance(big, 5), 12u);

    // A header length that reaches past the packet yields no stamps instead of reading beyond it.
    packet[8] = 200;
    stamps = tapelift::recfs::parse_pes_time_stamps(packet.data(), packet.size());
    EXPECT_FALSE(stamps.pts.has_value());
}

TEST_F(ProgramStreamSourceTest, SkipsToFirstPackAndDeliversAudioAndVideoOnly) {
    ProgramStreamBuilder builder;
    builder.raw({0x12, 0x00, 0x00, 0x01, 0xE0, 0x00});  // garbage before the first pack
    builder.pack(1000, 3);
    builder.system_header(9);
    auto video = builder.pes(0xE0, filler(100), 3600);
    builder.pes(0xBD, filler(50));  // private stream: dropped
    auto audio = builder.pes(0xC3, filler(40), 3000);
    builder.pack(2000);
    builder.pes(0xBE, filler(30));  // padding: dropped
    auto video2 = builder.pes(0xEF, filler(70, 9));
    builder.end_code();
    builder.pes(0xE0, filler(10));  // after the program end: never read

    RecordingObserver observer;
    source_->set_observer(&observer);
    ASSERT_EQ(open(builder), ProgramStreamSource::OpenResult::opened);
    auto packets = drain();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0], std::make_pair(tapelift::recfs::kInjectVideoType, video));
    EXPECT_EQ(packets[1], std::make_pair(tapelift::recfs::kInjectAudioType, audio));
    EXPECT_EQ(packets[2], std::make_pair(tapelift::recfs::kInjectVideoType, video2));
    EXPECT_TRUE(source_->ended());
    EXPECT_FALSE(source_->is_open());
    EXPECT_EQ(observer.scrs, (std::vector<uint64_t>{1000, 2000}));
    ASSERT_EQ(observer.stamps.size(), 3u);
    EXPECT_EQ(observer.stamps[0].second.pts, 3600u);
    EXPECT_EQ(observer.stamps[1].first, tapelift::recfs::kInjectAudioType);
}

TEST_F(ProgramStreamSourceTest, LookAheadIsHeldUntilTakenOrDiscarded) {
    ProgramStreamBuilder builder;
    builder.pack(0);
    auto audio = builder.pes(0xC0, filler(20));
    auto video = builder.pes(0xE0, filler(20));
    ASSERT_EQ(open(builder), ProgramStreamSource::OpenResult::opened);
    ASSERT_EQ(source_->held_packet().size(), audio.size());
    ASSERT_EQ(source_->held_packet().size(), audio.size());  // asking again reads nothing more
    source_->discard_held_packet();
    auto held = source_->held_packet();
    EXPECT_EQ(std::vector<uint8_t>(held.begin(), held.end()), video);
    source_->consume_held_packet();
    EXPECT_TRUE(source_->held_packet().empty());  // end of file
    EXPECT_TRUE(source_->ended());
}

TEST_F(ProgramStreamSourceTest, TruncatedAndDamagedFilesEndCleanly) {
    {
        // A packet whose length runs past the end of the file ends the source.
        ProgramStreamBuilder builder;
        builder.pack(0);
        auto good = builder.pes(0xE0, filler(30));
        builder.raw({0x00, 0x00, 0x01, 0xE0, 0xFF, 0xF0});
        builder.raw(filler(100));
        ASSERT_EQ(open(builder), ProgramStreamSource::OpenResult::opened);
        auto packets = drain();
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0].second, good);
        EXPECT_TRUE(source_->ended());
    }
    {
        // Garbage between packets is stepped over to the next start code; a pack cut short ends it.
        ProgramStreamBuilder builder;
        builder.pack(0);
        builder.raw({0x47, 0x11, 0x00, 0x00, 0x01, 0x00, 0x33});  // a picture start code is not a packet
        auto video = builder.pes(0xE0, filler(30));
        builder.raw({0x00, 0x00, 0x01, 0xBA, 0x44, 0x00});
        ASSERT_EQ(open(builder), ProgramStreamSource::OpenResult::opened);
        auto packets = drain();
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0].second, video);
    }
    {
        // A system header whose length exceeds the file: no usable pack.
        ProgramStreamBuilder builder;
        builder.pack(0);
        builder.raw({0x00, 0x00, 0x01, 0xBB, 0xFF, 0xFF, 0x01});
        EXPECT_EQ(open(builder), ProgramStreamSource::OpenResult::no_pack);
        EXPECT_TRUE(source_->held_packet().empty());
        EXPECT_TRUE(source_->ended());
    }
}

TEST_F(ProgramStreamSourceTest, RefusesFilesWithoutPackAndMissingFiles) {
    ProgramStreamBuilder builder;
    builder.pes(0xE0, filler(100));
    EXPECT_EQ(open(builder), ProgramStreamSource::OpenResult::no_pack);
    EXPECT_TRUE(source_->ended());

    ProgramStreamBuilder empty;
    EXPECT_EQ(open(empty), ProgramStreamSource::OpenResult::no_pack);

    EXPECT_EQ(source_->open("/nonexistent/dir/clip.mpg"), ProgramStreamSource::OpenResult::cannot_open);
}

TEST_F(ProgramStreamSourceTest, ReadsMpeg1Packs) {
    ProgramStreamBuilder builder;
    // MPEG-1 pack: 8 bytes after the code, SCR in the PES time-stamp layout.
    builder.raw({0x00, 0x00, 0x01, 0xBA});
    ProgramStreamBuilder::append_stamp(builder.bytes, 0x20, 4500);
    builder.raw({0x80, 0x00, 0x01});
    auto video = builder.pes(0xE0, filler(25));
    RecordingObserver observer;
    source_->set_observer(&observer);
    ASSERT_EQ(open(builder), ProgramStreamSource::OpenResult::opened);
    auto packets = drain();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].second, video);
    EXPECT_EQ(observer.scrs, (std::vector<uint64_t>{4500}));
}

}  // namespace
