// libcombine.so as its users see it: the C exports, the exported class, real MPEG-2 content checked with
// ffprobe/ffmpeg, and a long run of mutated blocks.

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "combine/combine.h"
#include "combine_feeder.h"
#include "tests/support/temp_dir.h"

using namespace combine_test;
namespace fs = std::filesystem;

// C linkage lets this name match a function compiled as C; CallableFromC expects it to return 0.
extern "C" int combine_c_caller_round_trip(void);

namespace {

using tapelift::testing::TempDir;

std::string File(const TempDir& directory, const std::string& name) {
    return (directory / name).string();
}

// The `&&` chain succeeds only when both tools are on the PATH, and their output is discarded.
// `status` starts at -1, so anything but a reported exit code of 0 reads as missing.
bool HaveFfmpeg() {
    int status = -1;
    RunCommand("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1", &status);
    return status == 0;
}

// `decodeErrors` holds whatever ffmpeg prints at error level while decoding the whole file, so an
// empty string means it decoded cleanly. `duration` is in seconds.
struct Probe {
    int videoStreams = 0;
    int audioStreams = 0;
    double duration = 0;
    std::string decodeErrors;
};

Probe ProbeProgramStream(const std::string& path) {
    Probe probe;
    // With nw=1:nk=1, ffprobe prints one bare codec type per line, for example "video\naudio\n".
    // The two loops below count each word's occurrences, stepping one character past each match.
    std::string types =
        RunCommand("ffprobe -v error -show_entries stream=codec_type -of default=nw=1:nk=1 '" + path + "'");
    for (size_t at = 0; (at = types.find("video", at)) != std::string::npos; ++at) {
        ++probe.videoStreams;
    }
    for (size_t at = 0; (at = types.find("audio", at)) != std::string::npos; ++at) {
        ++probe.audioStreams;
    }
    // atof yields 0.0 when ffprobe prints nothing, so an unreadable file fails the duration check
    // instead of passing.
    probe.duration = std::atof(
        RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'").c_str());
    // `-f null -` decodes every stream without writing a file. `2>&1` brings the error lines,
    // which ffmpeg writes to stderr, into the captured text.
    probe.decodeErrors = RunCommand("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1");
    return probe;
}

// ExpectPlayable allows 5 % of this, so the duration may lie between 7.6 and 8.4 seconds.
constexpr int kSeconds = 8;

// An MPEG-2 program stream from ffmpeg's test sources, split into the recorder's two PES streams.
Elementary MakeRecording(const TempDir& directory) {
    const std::string source = File(directory, "source.mpg");
    int status = -1;
    // A test pattern and a 440 Hz tone, as MPEG-2 video with a GOP of 12 and two B-frames, plus
    // MP2 audio. The vob muxer writes an MPEG program stream. The B-frames put video packets out
    // of presentation order in the stream.
    RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=352x288:rate=25:duration=" +
                   std::to_string(kSeconds) +
                   " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + std::to_string(kSeconds) +
                   " -c:v mpeg2video -b:v 3M -g 12 -bf 2 -c:a mp2 -b:a 192k -f vob '" + source + "' 2>&1",
               &status);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_EQ(status, 0);
    return Demultiplex(ReadFile(source));
}

// The frames ffprobe decodes in the file's stream of the kind ("v" or "a"), as it prints them.
std::string Frames(const std::string& path, const char* kind) {
    // `-count_frames` makes ffprobe decode the stream and count its frames. The printed count is
    // compared as text between two files.
    return RunCommand(std::string("ffprobe -v quiet -count_frames -select_streams ") + kind +
                      " -show_entries stream=nb_read_frames -of csv=p=0 '" + path + "'");
}

void ExpectPlayable(const std::string& path) {
    Probe probe = ProbeProgramStream(path);
    EXPECT_EQ(probe.videoStreams, 1);
    EXPECT_EQ(probe.audioStreams, 1);
    EXPECT_NEAR(probe.duration, kSeconds, kSeconds * 0.05);
    EXPECT_EQ(probe.decodeErrors, "");
}

}  // namespace

// `bogus` points into a local array, so the library never created it. Every export must refuse it,
// and also null: a refusal returns -1, sets the length to -1 and nulls the output pointer.
// CombineDestroy must then do nothing for either.
TEST(CombineLibrary, ExportsRefuseObjectsTheLibraryDoesNotKnow) {
    unsigned char data[8] = {};
    unsigned char* output = data;
    int length = 0;
    auto* bogus = reinterpret_cast<Combine*>(data);
    EXPECT_EQ(CombineOnTheFly(bogus, data, sizeof data, 0, &output, &length, 16384), -1);
    EXPECT_EQ(length, -1);
    EXPECT_EQ(output, nullptr);
    EXPECT_EQ(CombineOnTheFly(nullptr, data, sizeof data, 0, &output, &length, 16384), -1);
    EXPECT_EQ(CombinePes2Prog(bogus, "a", "v", "o", nullptr), -1);
    // `output` is reset to a non-null value so that the next check shows CombineFlush clears it.
    output = data;
    EXPECT_EQ(CombineFlush(bogus, &output, &length), -1);
    EXPECT_EQ(output, nullptr);
    CombineDestroy(bogus);
    CombineDestroy(nullptr);

    Combine* combiner = CombineCreate(1, 0);
    ASSERT_NE(combiner, nullptr);
    // Eight zero bytes hold no start code, so a real object accepts the block and yields nothing.
    EXPECT_EQ(CombineOnTheFly(combiner, data, sizeof data, 0, &output, &length, 16384), 0);
    EXPECT_EQ(length, 0);
    CombineDestroy(combiner);
    // The test expects the destroyed object's address to be refused from now on, like any unknown
    // pointer.
    EXPECT_EQ(CombineOnTheFly(combiner, data, sizeof data, 0, &output, &length, 16384), -1);
}

TEST(CombineLibrary, CallableFromC) {
    EXPECT_EQ(combine_c_caller_round_trip(), 0);
}

TEST(CombineLibrary, ClassIsUsableDirectlyAndDestroyLeavesItAlone) {
    Combine onStack(1, 0);
    Elementary streams;
    for (int i = 0; i < 6; ++i) {
        Append(streams.video, MakePes(kVideoId, 90000 + i * 3600, 400, static_cast<unsigned char>(1 + i)));
        Append(streams.audio, MakePes(kAudioId, 90000 + i * 3600, 200, static_cast<unsigned char>(101 + i)));
    }
    // The object still works after this, as the feed below shows.
    CombineDestroy(&onStack);  // not made by CombineCreate: ignored
    // Twelve packets go in with a minimum output of 1. The last video packet has no successor and
    // stays held, which leaves 11 packets in the output.
    FeedResult result = Feed(onStack, InterleaveBlocks(streams.video, streams.audio, 8192), 1);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(ParseProgramStream(result.output).packets.size(), 11u);
}

TEST(CombineLibrary, RealRecordingFedBlockByBlockPlaysBack) {
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
    }
    const TempDir directory("combine-lib");
    Elementary recording = MakeRecording(directory);
    ASSERT_GT(recording.video.size(), 100000u);
    ASSERT_GT(recording.audio.size(), 10000u);

    // As the download does it: 8192-byte blocks, a minimum output of 16384, then the flush.
    Combine* combiner = CombineCreate(1, 0);
    ASSERT_NE(combiner, nullptr);
    Bytes output;
    for (Block& block : InterleaveBlocks(recording.video, recording.audio, 8192)) {
        unsigned char* portion = nullptr;
        int length = 0;
        // The return value is not used; a negative length is what marks an error here.
        CombineOnTheFly(combiner, block.data.data(), block.data.size(), block.type, &portion, &length, 16384);
        ASSERT_GE(length, 0);
        output.insert(output.end(), portion, portion + length);
    }
    // The flush hands out the rest in portions, so it is called until one comes back empty.
    for (;;) {
        unsigned char* portion = nullptr;
        int length = 0;
        CombineFlush(combiner, &portion, &length);
        ASSERT_GE(length, 0);
        if (length == 0) {
            break;
        }
        output.insert(output.end(), portion, portion + length);
    }
    CombineDestroy(combiner);

    const std::string path = File(directory, "out.mpg");
    WriteFile(path, output);
    ExpectPlayable(path);
    // Every frame of the recording, to the last one.
    EXPECT_EQ(Frames(path, "v"), Frames(File(directory, "source.mpg"), "v"));
    EXPECT_EQ(Frames(path, "a"), Frames(File(directory, "source.mpg"), "a"));
}

TEST(CombineLibrary, RealRecordingConvertedFileToFilePlaysBack) {
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
    }
    const TempDir directory("combine-lib");
    Elementary recording = MakeRecording(directory);
    WriteFile(File(directory, "event.m2v"), recording.video);
    WriteFile(File(directory, "event.mp2"), recording.audio);

    Combine* combiner = CombineCreate(1, 0);
    ASSERT_NE(combiner, nullptr);
    const std::string path = File(directory, "event.mpg");
    // The arguments are audio file, video file, output file, then a progress callback, which is
    // null here.
    EXPECT_EQ(CombinePes2Prog(combiner, File(directory, "event.mp2").c_str(),
                              File(directory, "event.m2v").c_str(), path.c_str(), nullptr),
              0);
    CombineDestroy(combiner);
    ExpectPlayable(path);
    EXPECT_EQ(Frames(path, "v"), Frames(File(directory, "source.mpg"), "v"));
    EXPECT_EQ(Frames(path, "a"), Frames(File(directory, "source.mpg"), "a"));
}

namespace {

// One block for the fuzz run: noise, or a stretch of a valid stream, mutated or not. Slices are copied whole
// so that the run's time goes into the combiner rather than into making blocks.
Bytes FuzzBlock(std::mt19937& random, const Bytes& noise, const Bytes& stream, size_t& cursor) {
    // Kinds 0–2 (30 %) are a noise slice. Kinds 3–5 start at a random place in the stream, and 6–9
    // continue from `cursor`. Kinds 3–7 get up to five mutations, while 8 and 9 stay intact.
    const unsigned kind = random() % 10;
    if (kind < 3) {
        const size_t length = random() % 2048;
        // The noise is 1 MiB and a slice is shorter than 2048 bytes, so the subtraction cannot go
        // below zero.
        const size_t start = random() % (noise.size() - length);
        return Bytes(noise.begin() + static_cast<long>(start),
                     noise.begin() + static_cast<long>(start + length));
    }
    const size_t length = std::min<size_t>(random() % 4096, stream.size());
    const size_t start = kind < 6 ? random() % stream.size() : cursor;
    // A slice that runs past the end wraps to the stream's start. For example, with a stream of
    // 1000 bytes, start 900 and length 300, it copies 100 bytes, then 200 from the start, and
    // `cursor` becomes 1200 % 1000 = 200.
    const size_t first = std::min(length, stream.size() - start);
    Bytes block(stream.begin() + static_cast<long>(start), stream.begin() + static_cast<long>(start + first));
    block.insert(block.end(), stream.begin(), stream.begin() + static_cast<long>(length - first));
    cursor = (start + length) % stream.size();
    const unsigned mutations = kind < 8 ? random() % 6 : 0;
    for (unsigned m = 0; m < mutations && !block.empty(); ++m) {
        size_t at = random() % block.size();
        // The fake header needs six bytes inside the block; otherwise a single byte is
        // overwritten.
        if (random() % 3 == 0 && at + 6 <= block.size()) {
            // A fake start code with an arbitrary length field.
            const unsigned char ids[] = {0xE0, 0xC0, 0xBA, 0xBE};
            const uint32_t bits = static_cast<uint32_t>(random());
            block[at] = 0;
            block[at + 1] = 0;
            block[at + 2] = 1;
            // The ids are video, audio, pack header and padding, so the fake header is one the
            // combiner looks for.
            block[at + 3] = ids[bits % 4];
            block[at + 4] = static_cast<unsigned char>(bits >> 8);
            block[at + 5] = static_cast<unsigned char>(bits >> 16);
        } else {
            block[at] = static_cast<unsigned char>(random());
        }
    }
    return block;
}

}  // namespace

TEST(CombineLibrary, HundredThousandMutatedBlocksNeverCrash) {
    const TempDir directory("combine-lib");
    const fs::path previous = fs::current_path();
    fs::current_path(directory.path());  // file-mode objects put their temporary files here

    Elementary base;
    std::mt19937 random(20240601);
    // Every third video packet (i % 3 == 0) has no PTS. Tags wrap past 255 through the cast.
    for (int i = 0; i < 200; ++i) {
        Append(base.video, MakePes(kVideoId, i % 3 ? std::optional<uint64_t>(i * 3600) : std::nullopt,
                                   100 + random() % 6000, static_cast<unsigned char>(i)));
        Append(base.audio, MakePes(kAudioId, i * 3600, 100 + random() % 1500, static_cast<unsigned char>(i)));
    }
    Bytes noise(1 << 20);
    for (unsigned char& byte : noise) {
        byte = static_cast<unsigned char>(random());
    }
    size_t cursors[2] = {0, 0};
    // Minimum output sizes from none up to 1 MiB, one picked at random per call.
    const unsigned long minimums[] = {0, 1, 16384, 65536, 1ul << 20};
    Combine* combiner = CombineCreate(1, 0);
    size_t errors = 0;
    size_t produced = 0;
    for (int i = 0; i < 100000; ++i) {
        // A new object comes every 5000 blocks, or after an error left none. The mode cycles (i /
        // 5000) % 4: modes 0 and 1 create (1, 0), mode 2 creates (1, 1), and mode 3 creates (0,
        // 0). Over the 20 rounds, each mode is used five times.
        if (combiner == nullptr || i % 5000 == 0) {
            CombineDestroy(combiner);
            const int mode = (i / 5000) % 4;
            combiner = CombineCreate(mode != 3, mode == 2);
            ASSERT_NE(combiner, nullptr);
        }
        const unsigned pick = random() % 100;
        // Types: 0 and 1 each 45 %, 255 8 %, and an arbitrary byte 2 %. Only types 0 and 1 get
        // data; any other type is fed an empty block.
        const unsigned char type = pick < 45   ? 0
                                   : pick < 90 ? 1
                                   : pick < 98 ? 255
                                               : static_cast<unsigned char>(random());
        Bytes block = type <= 1 ? FuzzBlock(random, noise, type == 0 ? base.video : base.audio, cursors[type])
                                : Bytes{};
        unsigned char* output = nullptr;
        int length = 0;
        CombineOnTheFly(combiner, block.data(), block.size(), type, &output, &length, minimums[random() % 5]);
        // A negative length is an error. The object is dropped, and the check at the loop's top
        // creates a fresh one.
        if (length < 0) {
            ++errors;
            CombineDestroy(combiner);
            combiner = nullptr;
            continue;
        }
        if (length > 0) {
            ASSERT_NE(output, nullptr);
            // Touch every byte so the sanitizer checks the whole range handed out.
            unsigned sum = 0;
            for (int k = 0; k < length; ++k) {
                sum += output[k];
            }
            // Adding the checksum's low bit makes the reads count toward a result the test uses.
            produced += static_cast<size_t>(length) + (sum & 1);
        }
    }
    CombineDestroy(combiner);
    fs::current_path(previous);
    EXPECT_GT(produced, 0u);
    EXPECT_GT(errors, 0u);  // the odd unknown block types
}
