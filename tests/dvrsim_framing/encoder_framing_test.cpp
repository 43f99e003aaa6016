/*
 * Checks EncoderFraming, which rewrites an MPEG program stream so that each audio packet carries
 * exactly one whole MPEG audio frame with its own PTS, while every other unit passes through byte
 * for byte in its place. dvd_like_clip uses ProgramStreamBuilder to cut a Layer II stream into
 * fixed-size audio packets between video and padding packets, stamped as a stream writer would
 * stamp them. rewrite feeds bytes in chunks and gathers what the sink receives, and units_of
 * splits the result back into packs, packets and the end code for comparison. Other tests use the
 * file path, frame_audio_like_encoder, and read its output with ProgramStreamSource, including
 * after random damage.
 */
#include "dvrsim/encoder_framing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "audio_frames.h"
#include "dvrsim/mpeg_audio_frame.h"
#include "recfs/public/mpeg_time_stamps.h"
#include "recfs/public/program_stream_source.h"
#include "tests/recfs_recording/program_stream_builder.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using recfs_test::ProgramStreamBuilder;
using tapelift::dvrsim::EncoderFraming;
using tapelift::dvrsim::EncoderFramingReport;
using namespace dvrsim_test;

// 2028 bytes is not a multiple of the 576-byte frame, so frames straddle packet boundaries.
constexpr size_t kWriterAudioPacket = 2028;  // the payload ffmpeg's DVD writer gives its audio packets

// The sink accepts every write by returning true. Every push must succeed, and finish flushes the
// frames still held. The report is read only after finish, so it covers the whole stream.
std::vector<uint8_t> rewrite(const std::vector<uint8_t>& input, size_t chunk,
                             EncoderFramingReport* report = nullptr) {
    std::vector<uint8_t> out;
    EncoderFraming framing([&](std::span<const uint8_t> bytes) {
        out.insert(out.end(), bytes.begin(), bytes.end());
        return true;
    });
    for (size_t at = 0; at < input.size(); at += chunk) {
        EXPECT_TRUE(
            framing.push(std::span<const uint8_t>(input).subspan(at, std::min(chunk, input.size() - at))));
    }
    EXPECT_TRUE(framing.finish());
    if (report != nullptr) {
        *report = framing.report();
    }
    return out;
}

struct Unit {
    uint8_t id = 0;
    std::vector<uint8_t> bytes;
};

// The units of a well-formed program stream in order (MPEG-2 or MPEG-1 packs, packets, end code).
std::vector<Unit> units_of(const std::vector<uint8_t>& ps) {
    // The length rules follow the start code. An MPEG-2 pack is 14 bytes plus the stuffing count
    // in byte 13. An MPEG-1 pack is 12 bytes. The end code is 4 bytes. Any packet is 6 bytes plus
    // its 16-bit length in bytes 4 and 5.
    std::vector<Unit> units;
    size_t at = 0;
    while (at + 4 <= ps.size()) {
        EXPECT_TRUE(ps[at] == 0 && ps[at + 1] == 0 && ps[at + 2] == 1) << "no start code at " << at;
        const uint8_t id = ps[at + 3];
        size_t length = 4;
        if (id == 0xBA) {
            // The top two bits of byte 4 are 01 only in MPEG-2 packs. The MPEG-1 pack used below
            // starts with 0x21, so it counts as 12 bytes.
            length = (ps[at + 4] & 0xC0) == 0x40 ? 14 + (ps[at + 13] & 7) : 12;
        } else if (id != 0xB9) {
            length = 6 + ((size_t{ps[at + 4]} << 8) | ps[at + 5]);
        }
        // A unit that claims more bytes than remain stops the walk with a failure instead of
        // reading past the end.
        if (at + length > ps.size()) {
            ADD_FAILURE() << "unit at " << at << " runs past the stream";
            break;
        }
        units.push_back(
            {id, {ps.begin() + static_cast<long>(at), ps.begin() + static_cast<long>(at + length)}});
        at += length;
    }
    return units;
}

// Payload after an MPEG-2 PES header.
std::vector<uint8_t> payload_of(const std::vector<uint8_t>& packet) {
    // An MPEG-2 PES header has 9 fixed bytes, and byte 8 gives the number of header data bytes
    // that follow them.
    return {packet.begin() + 9 + packet[8], packet.end()};
}

// A DVD-like stream: packs of one packet each, video packets between audio packets that cut the frames
// at the writer's fixed size, and the audio stamps as the writer sets them.
struct Clip {
    ProgramStreamBuilder builder;
    std::vector<uint8_t> audio_es;
    std::vector<std::vector<uint8_t>> video_packets;
};

// Each audio packet is preceded by a video packet and followed by a 100-byte padding packet, each
// in its own pack, with the SCR advanced by 300 per pack. Video packet n carries PTS and DTS 3600
// × n.
Clip dvd_like_clip(size_t frames, uint64_t first_audio_pts) {
    Clip clip;
    clip.audio_es = layer2_frames(frames);
    clip.builder.pack(0);
    clip.builder.system_header();
    uint64_t scr = 0;
    for (size_t at = 0, n = 0; at < clip.audio_es.size(); at += kWriterAudioPacket, ++n) {
        clip.builder.pack(scr += 300);
        clip.video_packets.push_back(clip.builder.pes(
            0xE0, recfs_test::sequence_start(1500, static_cast<uint8_t>(n)), 3600 * n, 3600 * n));
        clip.builder.pack(scr += 300);
        const size_t end = std::min(clip.audio_es.size(), at + kWriterAudioPacket);
        // This finds the first frame that starts at or after at, by rounding up. For example, at =
        // 2028 gives (2028 + 575) / 576 = 4. Frame 4 begins at 2304, which is before 4056, so the
        // packet is stamped first_audio_pts + 4 × 2160.
        const size_t first_frame = (at + kLayer2At48kBytes - 1) / kLayer2At48kBytes;
        std::optional<uint64_t> pts;
        // A packet in which no frame begins gets no PTS, just as the writer would leave it.
        if (first_frame * kLayer2At48kBytes < end) {
            pts = first_audio_pts + first_frame * kLayer2At48kTicks;
        }
        clip.builder.pes(
            0xC0,
            {clip.audio_es.begin() + static_cast<long>(at), clip.audio_es.begin() + static_cast<long>(end)},
            pts);
        clip.builder.pack(scr += 300);
        clip.builder.pes(0xBE, std::vector<uint8_t>(100, 0xFF));
    }
    clip.builder.end_code();
    return clip;
}

TEST(EncoderFraming, AudioBecomesOnePacketPerFrameAndEverythingElseStaysInPlace) {
    const Clip clip = dvd_like_clip(40, 45000);
    EncoderFramingReport report;
    const auto output = rewrite(clip.builder.bytes, 1 << 20, &report);
    EXPECT_EQ(report.audio_frames_out, 40u);
    // 40 frames are 23,040 bytes, which fill ceil(23,040 / 2028) = 12 writer packets.
    EXPECT_EQ(report.audio_packets_in, (clip.audio_es.size() + kWriterAudioPacket - 1) / kWriterAudioPacket);
    EXPECT_EQ(report.skipped_audio_bytes, 0u);
    EXPECT_EQ(report.dropped_audio_packets, 0u);

    // Without the audio packets, input and output are the same units in the same order.
    std::vector<Unit> in_units = units_of(clip.builder.bytes);
    // Matching the non-audio units of input and output by their bytes shows that only audio
    // packets were rewritten.
    std::vector<Unit> out_units = units_of(output);
    auto without_audio = [](std::vector<Unit> units) {
        std::erase_if(units, [](const Unit& unit) { return unit.id == 0xC0; });
        return units;
    };
    const auto in_rest = without_audio(in_units);
    const auto out_rest = without_audio(out_units);
    ASSERT_EQ(in_rest.size(), out_rest.size());
    for (size_t i = 0; i < in_rest.size(); ++i) {
        EXPECT_EQ(in_rest[i].bytes, out_rest[i].bytes) << i;
    }

    // Each audio packet: the aligned flag, the stamp of its frame, exactly one whole frame.
    std::vector<uint8_t> out_es;
    size_t frame = 0;
    size_t audio_in_seen = 0;
    size_t es_arrived = 0;
    // For each non-audio output unit, i moves to the matching input unit. es_arrived then adds up
    // the audio payload of the input packets before it, which is how much audio had come in at
    // that point in the output.
    for (size_t u = 0, i = 0; u < out_units.size(); ++u) {
        const Unit& unit = out_units[u];
        if (unit.id != 0xC0) {
            // Track how much audio the input had delivered by this point of the stream.
            while (i < in_units.size() && !(in_units[i].id != 0xC0 && in_units[i].bytes == unit.bytes)) {
                ++i;
            }
            for (; audio_in_seen < i; ++audio_in_seen) {
                if (in_units[audio_in_seen].id == 0xC0) {
                    es_arrived += payload_of(in_units[audio_in_seen].bytes).size();
                }
            }
            ++i;
            continue;
        }
        ASSERT_GE(unit.bytes.size(), 14u);
        // Byte 6 0x85 has the data_alignment_indicator set. Byte 7 0x80 means a PTS and no DTS, so
        // the payload starts right after the 5-byte stamp.
        EXPECT_EQ(unit.bytes[6], 0x85);
        ASSERT_EQ(unit.bytes[7], 0x80);
        const auto payload = payload_of(unit.bytes);
        EXPECT_EQ(payload, layer2_frame(static_cast<uint8_t>(frame))) << frame;
        EXPECT_EQ(tapelift::recfs::parse_pes_time_stamps(unit.bytes.data(), unit.bytes.size()).pts,
                  45000 + frame * kLayer2At48kTicks)
            << frame;
        // A frame goes out once its bytes, and the header after it, have come in; not later than the
        // packet that completed that.
        const size_t needed = std::min((frame + 1) * kLayer2At48kBytes + 4, clip.audio_es.size());
        // The frame needs its own bytes plus the next frame's 4-byte header. Frame 0 needs 580
        // bytes. It must go out no later than one writer packet after es_arrived.
        EXPECT_LE(needed, es_arrived + kWriterAudioPacket) << frame;
        // The bytes must not already have arrived earlier, or the frame would have gone out
        // sooner. The last frame is exempt because its need is capped at the stream size and it
        // goes out only when finish is called.
        if (frame + 1 < 40) {
            EXPECT_GT(needed, es_arrived) << frame;  // the last one waits for the end of the stream
        }
        out_es.insert(out_es.end(), payload.begin(), payload.end());
        ++frame;
    }
    // Joining the frame payloads back together gives the original elementary stream: nothing was
    // lost, duplicated or reordered.
    EXPECT_EQ(out_es, clip.audio_es);
    // The last frames go out before the end code.
    EXPECT_EQ(out_units.back().id, 0xB9);
}

// Chunks of 1 to 4096 bytes give the same output as a single 1 MiB chunk, so no parsing state may
// depend on where a push boundary falls.
TEST(EncoderFraming, OutputDoesNotDependOnHowTheInputIsSplit) {
    const Clip clip = dvd_like_clip(12, 0);
    const auto whole = rewrite(clip.builder.bytes, 1 << 20);
    for (size_t chunk : {1u, 3u, 7u, 1000u, 4096u}) {
        EXPECT_EQ(rewrite(clip.builder.bytes, chunk), whole) << chunk;
    }
}

// The file path must give ProgramStreamSource audio packets whose payload parses as one frame
// header with frame_bytes equal to the payload size. The video packets must be unchanged and in
// order.
TEST(EncoderFraming, TheRecordingPathReadsOneFramePerAudioPacket) {
    const Clip clip = dvd_like_clip(30, 9000);
    const tapelift::testing::TempDir dir("encoder-framing");
    ASSERT_TRUE(clip.builder.write((dir / "in.mpg").string()));
    EncoderFramingReport report;
    std::string error;
    ASSERT_TRUE(tapelift::dvrsim::frame_audio_like_encoder((dir / "in.mpg").string(),
                                                           (dir / "out.mpg").string(), report, error))
        << error;
    EXPECT_EQ(report.audio_frames_out, 30u);

    tapelift::recfs::ProgramStreamSource source;
    ASSERT_EQ(source.open((dir / "out.mpg").string()),
              tapelift::recfs::ProgramStreamSource::OpenResult::opened);
    size_t audio_packets = 0;
    size_t video_packets = 0;
    for (auto packet = source.held_packet(); !packet.empty(); packet = source.held_packet()) {
        const std::vector<uint8_t> bytes(packet.begin(), packet.end());
        if (source.held_type() == tapelift::recfs::kInjectAudioType) {
            const auto payload = payload_of(bytes);
            const auto header = tapelift::dvrsim::parse_mpeg_audio_frame_header(payload);
            ASSERT_TRUE(header.has_value()) << audio_packets;
            EXPECT_EQ(header->frame_bytes, payload.size());
            ++audio_packets;
        } else {
            EXPECT_EQ(bytes, clip.video_packets.at(video_packets));
            ++video_packets;
        }
        source.consume_held_packet();
    }
    EXPECT_EQ(audio_packets, 30u);
    EXPECT_EQ(video_packets, clip.video_packets.size());

    // A missing input reports "cannot open". An output in a directory that does not exist reports
    // "cannot create".
    EXPECT_FALSE(tapelift::dvrsim::frame_audio_like_encoder((dir / "missing.mpg").string(),
                                                            (dir / "x.mpg").string(), report, error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
    EXPECT_FALSE(tapelift::dvrsim::frame_audio_like_encoder((dir / "in.mpg").string(),
                                                            (dir / "no" / "x.mpg").string(), report, error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

TEST(EncoderFraming, MpegOneStreamsKeepTheirPacketSyntax) {
    // MPEG-1 packs (12 bytes) and audio packets with stuffing, a buffer field and a PTS, as ffmpeg's
    // MPEG-1 writer makes them.
    ProgramStreamBuilder builder;
    const uint8_t pack[] = {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x1B, 0x83};
    const auto es = layer2_frames(5);
    auto audio_packet = [&](size_t from, size_t to, std::optional<uint64_t> pts) {
        // MPEG-1 packet header: two stuffing bytes, a two-byte STD buffer field, then either a PTS
        // with the '0010' prefix or the single byte 0x0F meaning no time stamps.
        std::vector<uint8_t> header = {0xFF, 0xFF, 0x40, 0x20};
        if (pts) {
            ProgramStreamBuilder::append_stamp(header, 0x20, *pts);
        } else {
            header.push_back(0x0F);
        }
        const size_t length = header.size() + (to - from);
        builder.raw(
            {0x00, 0x00, 0x01, 0xC0, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
        builder.raw(header);
        builder.raw(
            std::vector<uint8_t>(es.begin() + static_cast<long>(from), es.begin() + static_cast<long>(to)));
    };
    builder.raw(std::vector<uint8_t>(std::begin(pack), std::end(pack)));
    // The cuts at 1500 and 1700 split frame 2 (bytes 1152 to 1727) across all three packets. The
    // middle packet has no stamp. The third packet's stamp belongs to frame 3, which starts at
    // 1728.
    audio_packet(0, 1500, 3600);
    builder.raw(std::vector<uint8_t>(std::begin(pack), std::end(pack)));
    audio_packet(1500, 1700, std::nullopt);
    builder.raw(std::vector<uint8_t>(std::begin(pack), std::end(pack)));
    audio_packet(1700, es.size(), 3600 + 3 * kLayer2At48kTicks);

    const auto units = units_of(rewrite(builder.bytes, 1 << 20));
    std::vector<Unit> audio;
    for (const Unit& unit : units) {
        if (unit.id == 0xBA) {
            EXPECT_EQ(unit.bytes, std::vector<uint8_t>(std::begin(pack), std::end(pack)));
        } else if (unit.id == 0xC0) {
            audio.push_back(unit);
        }
    }
    ASSERT_EQ(audio.size(), 5u);
    for (size_t i = 0; i < audio.size(); ++i) {
        const auto& bytes = audio[i].bytes;
        // Each output packet is 6 bytes of start code and length, 5 bytes of PTS and one 576-byte
        // frame, with no stuffing or buffer field.
        ASSERT_EQ(bytes.size(), 11 + kLayer2At48kBytes);
        EXPECT_EQ(bytes[6] & 0xF1, 0x21);  // '0010' PTS right after the length, marker bit set
        EXPECT_EQ(tapelift::recfs::parse_pes_time_stamps(bytes.data(), bytes.size()).pts,
                  3600 + i * kLayer2At48kTicks);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 11, bytes.end()),
                  layer2_frame(static_cast<uint8_t>(i)));
    }
}

TEST(EncoderFraming, DamageIsPassedOnOrLeftOutButNeverReadPast) {
    ProgramStreamBuilder builder;
    builder.pack(0);
    const auto es = layer2_frames(3);
    builder.pes(0xC0, es, 0);
    // These loose bytes end in 00 00 01, which looks like the start of a start code, yet they must
    // come through unchanged.
    builder.raw({0x12, 0x34, 0x00, 0x00, 0x01});  // loose bytes between packets
    // An audio packet whose header claims more bytes than the packet holds.
    builder.raw({0x00, 0x00, 0x01, 0xC0, 0x00, 0x05, 0x81, 0x80, 0x20, 0xAA, 0xBB});
    builder.pack(300);
    // A video packet cut off by the end of the file.
    const auto video = builder.pes(0xE0, recfs_test::sequence_start(400));
    // tail is what remains of the video packet after 100 bytes are cut from the end of the file.
    // The output must end with exactly those bytes.
    const std::vector<uint8_t> tail(builder.bytes.end() - static_cast<long>(video.size()),
                                    builder.bytes.end() - 100);
    builder.bytes.resize(builder.bytes.size() - 100);

    EncoderFramingReport report;
    // 5-byte chunks make every packet header arrive split across pushes.
    const auto output = rewrite(builder.bytes, 5, &report);
    EXPECT_EQ(report.audio_frames_out, 3u);
    // The audio packet whose header data length (0x20) runs past its 5-byte length is dropped, not
    // read past. The three frames before it still go out.
    EXPECT_EQ(report.dropped_audio_packets, 1u);
    const std::vector<uint8_t> loose = {0x12, 0x34, 0x00, 0x00, 0x01};
    EXPECT_NE(std::search(output.begin(), output.end(), loose.begin(), loose.end()), output.end());
    ASSERT_GE(output.size(), tail.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), output.end() - static_cast<long>(tail.size())));

    // A truncated audio packet at the end is left out; the frames before it still go out.
    ProgramStreamBuilder cut;
    // The second packet loses its last 10 bytes, so frame 2 can never be whole. Only frames 0 and
    // 1 are written.
    cut.pack(0);
    cut.pes(0xC0, layer2_frames(2), 0);
    cut.pes(0xC0, layer2_frames(1, 2), std::nullopt);
    cut.bytes.resize(cut.bytes.size() - 10);
    const auto cut_output = rewrite(cut.bytes, 64, &report);
    EXPECT_EQ(report.audio_frames_out, 2u);
    EXPECT_EQ(report.dropped_audio_packets, 1u);
}

TEST(EncoderFraming, AfterRandomDamageTheRecordingPathStillGetsOnlyWholeFrames) {
    const Clip clip = dvd_like_clip(20, 0);
    const tapelift::testing::TempDir dir("encoder-framing-fuzz");
    const fs::path path = dir / "damaged.mpg";
    // A fixed seed makes every round repeatable. Each round changes 1 to 20 random bytes, cuts
    // every third input at a random length, and feeds the result in random chunks of 1 to 3000
    // bytes.
    std::mt19937 random(20240607);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> input = clip.builder.bytes;
        const int changes = 1 + static_cast<int>(random() % 20);
        for (int i = 0; i < changes; ++i) {
            input[random() % input.size()] = static_cast<uint8_t>(random());
        }
        if (round % 3 == 0) {
            input.resize(random() % input.size());
        }
        const auto output = rewrite(input, 1 + random() % 3000);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(output.data()), static_cast<std::streamsize>(output.size()));
        tapelift::recfs::ProgramStreamSource source;
        // Damage can leave the output unreadable as a program stream; such rounds are skipped.
        if (source.open(path.string()) != tapelift::recfs::ProgramStreamSource::OpenResult::opened) {
            continue;
        }
        for (auto packet = source.held_packet(); !packet.empty(); packet = source.held_packet()) {
            if (source.held_type() == tapelift::recfs::kInjectAudioType) {
                const std::vector<uint8_t> bytes(packet.begin(), packet.end());
                ASSERT_GE(bytes.size(), 9u);
                // The header data must fit inside the packet before payload_of is used, and the
                // payload must be exactly one frame whose size matches its header.
                ASSERT_LE(9u + bytes[8], bytes.size());
                const auto payload = payload_of(bytes);
                const auto header = tapelift::dvrsim::parse_mpeg_audio_frame_header(payload);
                ASSERT_TRUE(header.has_value()) << "round " << round;
                EXPECT_EQ(header->frame_bytes, payload.size()) << "round " << round;
            }
            source.consume_held_packet();
        }
    }
}

}  // namespace
