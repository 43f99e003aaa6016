// Acceptance: a clip made by ffmpeg is recorded into a module with `dvrsim record`, as the recorder would
// record it, and downloaded with `tapelift-cli download` as one program stream and as separate video and
// audio streams. What comes out must be what a player expects: both streams, the clip's duration, and
// nothing that ffmpeg reports as damage.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace end_to_end {
namespace {

namespace fs = std::filesystem;
using tapelift::testing::ProgramResult;
using tapelift::testing::read_file;
using tapelift::testing::TempDir;

// The command's first element is the program and the rest are its arguments; command must not be
// empty, because front() is read unchecked.
ProgramResult run(std::vector<std::string> command, const tapelift::testing::Environment& environment = {}) {
    const std::string program = command.front();
    command.erase(command.begin());
    return tapelift::testing::run_program(program, command, environment);
}

// TAPELIFT_BIN_DIR must be defined when this test is compiled; both tools are run by full path,
// not looked up in PATH.
const std::string kDvrsim = std::string(TAPELIFT_BIN_DIR) + "/dvrsim";
const std::string kCli = std::string(TAPELIFT_BIN_DIR) + "/tapelift-cli";
// Durations may differ from the clip's by 5% of it: for a 12-second clip, 0.6 s either way.
constexpr double kTolerance = 0.05;

// name becomes the test-name suffix and part of the scratch directory's name; size and rate go
// into ffmpeg's testsrc filter, and seconds is both the clip length and the scale of the minimum
// audio packet count.
struct ClipKind {
    const char* name;
    const char* size;
    const char* rate;
    int seconds;
};

// Lets gtest print a parameter by its name alone.
std::ostream& operator<<(std::ostream& out, const ClipKind& kind) {
    return out << kind.name;
}

// What `ffmpeg -v error` says while decoding the whole file; empty for a clean file.
std::string decode_errors(const fs::path& file) {
    // A nonzero exit status is appended, so a decode that fails without printing anything still
    // yields non-empty text and fails the comparison with "".
    const ProgramResult decoded =
        run({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-f", "null", "-"});
    return decoded.err + (decoded.exit_code == 0 ? "" : "exit status " + std::to_string(decoded.exit_code));
}

// The third argument of parse turns off exceptions, so output that is not JSON gives a discarded
// value instead of throwing; a nonzero exit is only recorded as a failure and the test goes on.
nlohmann::json probe(const fs::path& file, const std::string& entries) {
    const ProgramResult probed =
        run({"ffprobe", "-v", "error", "-show_entries", entries, "-of", "json", file.string()});
    EXPECT_EQ(probed.exit_code, 0) << probed.err;
    return nlohmann::json::parse(probed.out, nullptr, false);
}

double probed_duration(const fs::path& file) {
    const nlohmann::json probed = probe(file, "format=duration");
    if (!probed.contains("format") || !probed["format"].contains("duration")) {
        ADD_FAILURE() << "ffprobe gave no duration for " << file;
        return 0;
    }
    // ffprobe's JSON gives the duration as a string, so it is converted with stod.
    return std::stod(probed["format"]["duration"].get<std::string>());
}

std::vector<std::string> probed_stream_types(const fs::path& file) {
    std::vector<std::string> types;
    // A missing "streams" key gives an empty list; the types are sorted so that the comparison
    // with {"audio", "video"} does not depend on stream order.
    for (const auto& stream : probe(file, "stream=codec_type").value("streams", nlohmann::json::array())) {
        types.push_back(stream.value("codec_type", ""));
    }
    std::sort(types.begin(), types.end());
    return types;
}

// Returns the last match and an empty path when there is none; the count check flags both none and
// several, and callers test for the empty path before using it.
fs::path only_file_with_extension(const fs::path& dir, const std::string& extension) {
    fs::path found;
    int count = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == extension) {
            found = entry.path();
            ++count;
        }
    }
    EXPECT_EQ(count, 1) << extension << " files in " << dir;
    return found;
}

// The first payload bytes of every audio packet in a downloaded audio stream (a sequence of PES packets,
// padding packets among them).
std::vector<std::vector<uint8_t>> audio_packet_starts(const fs::path& file) {
    // Each PES packet starts with 00 00 01 and a stream id; bytes 4 and 5 give the length of what
    // follows byte 5, so a length of 2028 makes a 2034-byte packet. Byte 8 is the length of the
    // optional header, so the payload starts at 9 plus it.
    const std::string bytes = read_file(file);
    std::vector<std::vector<uint8_t>> starts;
    size_t at = 0;
    // Nine bytes are the least that holds every field read below, up to byte 8.
    while (at + 9 <= bytes.size()) {
        auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[at + i]); };
        if (byte(0) != 0 || byte(1) != 0 || byte(2) != 1) {
            ADD_FAILURE() << "no packet start at " << at << " of " << file;
            break;
        }
        const size_t total = 6 + ((size_t{byte(4)} << 8) | byte(5));
        const size_t payload = 9 + size_t{byte(8)};
        // Stream ids 0xC0 to 0xDF are MPEG audio; other packets, padding among them, are stepped
        // over, and two payload bytes are taken only when both lie inside the packet and the file.
        if ((byte(3) & 0xE0) == 0xC0 && payload + 2 <= total && at + payload + 2 <= bytes.size()) {
            starts.push_back({byte(payload), byte(payload + 1)});
        }
        // Even a zero-length packet advances by six bytes, so the loop always moves forward.
        at += total;
    }
    return starts;
}

// Each parameter gets its own scratch directory with system, mpg and separate subdirectories and a
// volume list; the test is skipped when ffmpeg or ffprobe cannot be run.
class RecordAndDownload : public ::testing::TestWithParam<ClipKind> {
  protected:
    void SetUp() override {
        for (const char* tool : {"ffmpeg", "ffprobe"}) {
            if (run({tool, "-version"}).exit_code != 0) {
                GTEST_SKIP() << tool << " is not installed; the end-to-end test needs ffmpeg and ffprobe";
            }
        }
        scratch_ = std::make_unique<TempDir>(std::string("end-to-end-") + GetParam().name);
        dir_ = scratch_->path();
        for (const char* sub : {"system", "mpg", "separate"}) {
            fs::create_directories(dir_ / sub);
        }
        // Drive index 0 is "no drive" to the file system: an ordinary volume comes first, as on a PC.
        volumes_ = dir_ / "volumes.tsv";
        // One tab-separated row lists the system directory; both tools read this file through
        // TAPELIFT_VOLUMES.
        std::ofstream(volumes_) << (dir_ / "system").string() << "\tSYSTEM\t1234ABCD\tfixed\n";
    }
    void TearDown() override {
        // On failure the scratch directory is kept, so the clip, module and downloads can be
        // looked at afterwards.
        if (scratch_ && HasFailure()) {
            scratch_->keep();
        }
    }

    ProgramResult tool(const std::string& program, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), program);
        // Every dvrsim and tapelift-cli run gets the same volume list and TAPELIFT_RECFS_LOG=off,
        // so all of them work on the same module.
        return run(arguments, {{"TAPELIFT_VOLUMES", volumes_.string()}, {"TAPELIFT_RECFS_LOG", "off"}});
    }

    std::unique_ptr<TempDir> scratch_;
    fs::path dir_;
    fs::path volumes_;
};

TEST_P(RecordAndDownload, DownloadsPlayCleanlyWithTheClipsDuration) {
    const ClipKind& kind = GetParam();
    const fs::path clip = dir_ / "clip.mpg";
    // A test-pattern picture and a 440 Hz tone are encoded as MPEG-2 video at 6 Mbit/s and MP2
    // audio at 192 kbit/s in a VOB program stream, the kind of input the recorder's own files are
    // compared with.
    const ProgramResult made = run({"ffmpeg",
                                    "-nostdin",
                                    "-v",
                                    "error",
                                    "-y",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    std::string("testsrc=size=") + kind.size + ":rate=" + kind.rate,
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "sine=frequency=440:sample_rate=48000",
                                    "-t",
                                    std::to_string(kind.seconds),
                                    "-c:v",
                                    "mpeg2video",
                                    "-b:v",
                                    "6M",
                                    "-c:a",
                                    "mp2",
                                    "-b:a",
                                    "192k",
                                    "-f",
                                    "vob",
                                    clip.string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const double clip_seconds = probed_duration(clip);
    // The clip is asked to last 12 s; if it were much shorter, the duration checks below would
    // prove little.
    ASSERT_GE(clip_seconds, 10.0);

    const fs::path module = dir_ / "module";
    const ProgramResult created =
        tool(kDvrsim, {"create", module.string(), "--size", "256M", "--volumes", volumes_.string()});
    ASSERT_EQ(created.exit_code, 0) << created.err;
    const ProgramResult recorded =
        tool(kDvrsim, {"record", module.string(), clip.string(), "--start", "2009-12-31 23:59:58"});
    ASSERT_EQ(recorded.exit_code, 0) << recorded.err;
    // Every audio byte of ffmpeg's clip belongs to a whole frame: nothing was left out.
    EXPECT_EQ(recorded.err, "");

    // The event's listed duration, in 1/50 s.
    const ProgramResult listed = tool(kCli, {"events", "--json"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    const nlohmann::json events = nlohmann::json::parse(listed.out, nullptr, false);
    ASSERT_TRUE(events.is_array() && events.size() == 1) << listed.out;
    // The listed duration counts fiftieths of a second: 600 gives 12 s.
    const double listed_seconds = events[0].at("duration").get<double>() / 50;
    EXPECT_NEAR(listed_seconds, clip_seconds, clip_seconds * kTolerance);

    // One program stream.
    const ProgramResult downloaded = tool(kCli, {"download", "--dir", (dir_ / "mpg").string(), "--all"});
    ASSERT_EQ(downloaded.exit_code, 0) << downloaded.err << downloaded.out;
    const fs::path program = only_file_with_extension(dir_ / "mpg", ".mpg");
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(probed_stream_types(program), (std::vector<std::string>{"audio", "video"}));
    EXPECT_NEAR(probed_duration(program), clip_seconds, clip_seconds * kTolerance);
    EXPECT_EQ(decode_errors(program), "");

    // Separate video and audio streams.
    const ProgramResult separated =
        tool(kCli, {"download", "--dir", (dir_ / "separate").string(), "--all", "--separate"});
    ASSERT_EQ(separated.exit_code, 0) << separated.err << separated.out;
    const fs::path video = only_file_with_extension(dir_ / "separate", ".m2v");
    const fs::path audio = only_file_with_extension(dir_ / "separate", ".mp2");
    ASSERT_FALSE(video.empty() || audio.empty());
    EXPECT_EQ(decode_errors(video), "");
    EXPECT_EQ(decode_errors(audio), "");
    // As the recorder's encoder stores it: every audio packet opens with a frame's sync word.
    const auto starts = audio_packet_starts(audio);
    // At least 30 audio packets per clip second are required: more than 360 for a 12-second clip.
    EXPECT_GT(starts.size(), static_cast<size_t>(kind.seconds) * 30);
    for (size_t i = 0; i < starts.size(); ++i) {
        // 0xFF followed by the top three bits of the next byte set is the 11-bit frame sync at the
        // start of an MPEG audio frame header.
        ASSERT_TRUE(starts[i][0] == 0xFF && (starts[i][1] & 0xE0) == 0xE0) << "audio packet " << i;
    }
}

// The clip is checked at PAL size and rate and at NTSC size with 30000/1001 frames per second; the
// generator names each case after ClipKind::name, which must stay letters, digits or underscores
// for gtest.
INSTANTIATE_TEST_SUITE_P(Clips, RecordAndDownload,
                         ::testing::Values(ClipKind{"pal", "720x576", "25", 12},
                                           ClipKind{"ntsc", "720x480", "30000/1001", 12}),
                         [](const ::testing::TestParamInfo<ClipKind>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace end_to_end
