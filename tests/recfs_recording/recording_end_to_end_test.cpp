// End to end: an MPEG-2 clip made by ffmpeg is recorded into a fresh module with `dvrsim record` and read
// back through the library's exports the way the desktop program downloads an event.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "mediadrv/mediadrv.h"
#include "program_stream_builder.h"
#include "recfs/recfs.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tapelift::testing::TempDir;

const std::string kDvrsim = std::string(TAPELIFT_BIN_DIR) + "/dvrsim";
constexpr double kClipSeconds = 10.0;

// Runs a shell command; returns its exit status, with its stderr in `errors`.
int run(const std::string& command, std::string* errors = nullptr, std::string* output = nullptr) {
    const tapelift::testing::ProgramResult result =
        tapelift::testing::run_program("/bin/sh", {"-c", command});
    if (errors != nullptr) {
        *errors = result.err;
    }
    if (output != nullptr) {
        *output = result.out;
    }
    return result.exit_code;
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// The elementary stream inside a sequence of PES packets (padding packets dropped).
std::vector<uint8_t> pes_payloads(const std::vector<uint8_t>& pes) {
    std::vector<uint8_t> out;
    size_t at = 0;
    while (at + 9 <= pes.size()) {
        if (pes[at] != 0 || pes[at + 1] != 0 || pes[at + 2] != 1) {
            ADD_FAILURE() << "no PES start code at " << at;
            break;
        }
        const size_t total = 6 + ((size_t{pes[at + 4]} << 8) | pes[at + 5]);
        if (at + total > pes.size()) {
            ADD_FAILURE() << "PES packet at " << at << " runs past the stream";
            break;
        }
        if (pes[at + 3] != 0xBE) {
            const size_t start = at + 9 + pes[at + 8];
            out.insert(out.end(), pes.begin() + static_cast<long>(start),
                       pes.begin() + static_cast<long>(at + total));
        }
        at += total;
    }
    return out;
}

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The video (0xE0) and audio (0xC0) PES packets of a program stream as ffmpeg writes it, concatenated.
void split_program_stream(const std::vector<uint8_t>& ps, std::vector<uint8_t>& video,
                          std::vector<uint8_t>& audio) {
    size_t at = 0;
    while (at + 6 <= ps.size() && ps[at] == 0 && ps[at + 1] == 0 && ps[at + 2] == 1) {
        const uint8_t id = ps[at + 3];
        if (id == 0xB9) {
            break;
        }
        if (id == 0xBA) {
            at += 14 + (ps[at + 13] & 7);
            continue;
        }
        const size_t total = 6 + ((size_t{ps[at + 4]} << 8) | ps[at + 5]);
        ASSERT_LE(at + total, ps.size());
        auto& out = id == 0xE0 ? video : audio;
        if (id == 0xE0 || id == 0xC0) {
            out.insert(out.end(), ps.begin() + static_cast<long>(at),
                       ps.begin() + static_cast<long>(at + total));
        }
        at += total;
    }
}

void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class RecordingEndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (run("ffmpeg -version") != 0) {
            GTEST_SKIP() << "ffmpeg is not installed";
        }
        fs::create_directories(dir_);
        volumes_ = dir_ / "volumes.tsv";
        // Drive index 0 is no drive to the file system: a system volume comes first, as on a PC.
        std::ofstream(volumes_) << "/\tSYSTEM\t12345678\tfixed\n";
        ::setenv("TAPELIFT_VOLUMES", volumes_.string().c_str(), 1);
        ::setenv("TAPELIFT_RECFS_LOG", "off", 1);
    }

    fs::path make_clip() {
        const fs::path clip = dir_ / "clip.mpg";
        std::string errors;
        EXPECT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i "
                      "sine=frequency=440 -t 10 "
                      "-c:v mpeg2video -b:v 4M -maxrate 4M -bufsize 1835k -c:a mp2 -b:a 192k -f vob " +
                          quoted(clip),
                      &errors),
                  0)
            << errors;
        return clip;
    }

    TempDir dir_{"recording_e2e"};
    fs::path volumes_;
};

TEST_F(RecordingEndToEndTest, RecordedClipReadsBackWithItsDurationAndDecodes) {
    const fs::path clip = make_clip();
    const fs::path module = dir_ / "module";
    std::string errors;
    ASSERT_EQ(
        run(kDvrsim + " create " + quoted(module) + " --size 256M --volumes " + quoted(volumes_), &errors), 0)
        << errors;
    std::string output;
    ASSERT_EQ(
        run(kDvrsim + " record " + quoted(module) + " " + quoted(clip) + " --start '2009-12-31 23:59:58'",
            &errors, &output),
        0)
        << errors;
    EXPECT_NE(output.find("01091231235958"), std::string::npos) << output;

    // Mount as the desktop program does.
    int32_t drive = 0;
    ASSERT_EQ(FindFirstDrive("QUORAX", &drive), 1);
    SimSetDrive(static_cast<uint8_t>(drive));
    ASSERT_EQ(InitSimulation(1), 0);
    uint32_t count = 0;
    ASSERT_EQ(MainGetNumberofStreamFiles(&count), 0);
    ASSERT_EQ(count, 1u);

    char name[17] = {};
    uint32_t handle = 0;
    uint8_t channel = 9;
    uint32_t duration = 0;
    uint8_t rates[3] = {};
    uint8_t standard = 0;
    uint8_t date[7] = {};
    uint8_t extra[7] = {};
    ASSERT_EQ(
        MainGetStreamFileInformation_2(0, name, &handle, &channel, &duration, rates, &standard, date, extra),
        0);
    EXPECT_STREQ(name, "01091231235958");
    EXPECT_NEAR(duration, kClipSeconds * 50, kClipSeconds * 50 * 0.05);
    EXPECT_EQ(standard, 0);   // PAL
    EXPECT_EQ(rates[0], 40);  // 4 Mbit/s in 100 kbit/s
    EXPECT_EQ(rates[2], 1);   // 192 kbit/s is nearest to the 128 kbit/s code
    EXPECT_EQ(std::vector<uint8_t>(date, date + 7),
              (std::vector<uint8_t>{58, 59, 23, 31, 12, 2009 & 0xFF, 2009 >> 8}));
    EXPECT_EQ(extra[5], 0);  // bits 20-21: recorded with mode 0
    EXPECT_EQ(extra[6], 0);  // bits 18-19 cleared at the start

    // Download the event block by block.
    uint32_t stream = 0;
    ASSERT_EQ(MainOpenStreamFile(name, &stream), 0);
    uint32_t index = 0;
    ASSERT_EQ(MainAllocIdx(stream, &index), 0);
    uint32_t write_block = 0, read_block = 0, blocks = 0;
    ASSERT_EQ(MainIdxGetLBAInfo(index, &write_block, &read_block, &blocks), 0);
    EXPECT_GT(blocks, 100u);
    // Second generation: time conversions work, and the last block ends at the total duration.
    uint32_t end_time = 0;
    ASSERT_EQ(MainLBAToTime(index, blocks, &end_time), 0);
    EXPECT_EQ(end_time, duration);
    ASSERT_EQ(MainIdxSeek(index, 'r', 0), 0);
    std::vector<uint8_t> record(4 + 8192);
    std::vector<uint8_t> video;
    std::vector<uint8_t> audio;
    uint32_t read_blocks = 0;
    for (;;) {
        uint8_t type = 0;
        ASSERT_EQ(MainIdxRead(index, 8192, record.data(), &type), 0);
        const uint32_t length =
            record[0] | (record[1] << 8) | (record[2] << 16) | (uint32_t{record[3]} << 24);
        if (length == 0) {
            EXPECT_EQ(type, 255);
            break;
        }
        ASSERT_EQ(length, 8192u);
        ASSERT_LE(type, 1);
        auto& out = type == 0 ? video : audio;
        out.insert(out.end(), record.begin() + 4, record.end());
        ++read_blocks;
    }
    EXPECT_EQ(read_blocks, blocks);
    EXPECT_EQ(MainIdxFree(index), 0);
    EXPECT_EQ(MainCloseStreamFile(stream), 0);
    StopSimulation();

    // The blocks hold the clip's PES packets unchanged: all of the video from its first sequence header (the
    // clip's first video packet), and the audio from the first packet that arrived after the start.
    std::vector<uint8_t> clip_video;
    std::vector<uint8_t> clip_audio;
    split_program_stream(read_file(clip), clip_video, clip_audio);
    const std::vector<uint8_t> video_es = pes_payloads(video);
    const std::vector<uint8_t> audio_es = pes_payloads(audio);
    EXPECT_TRUE(video_es == pes_payloads(clip_video)) << video_es.size() << " bytes of video recorded";
    const std::vector<uint8_t> clip_audio_es = pes_payloads(clip_audio);
    ASSERT_LE(audio_es.size(), clip_audio_es.size());
    EXPECT_GT(audio_es.size(), clip_audio_es.size() * 95 / 100);
    EXPECT_TRUE(std::equal(audio_es.begin(), audio_es.end(),
                           clip_audio_es.end() - static_cast<long>(audio_es.size())));

    // They decode without errors: the video as recorded (PES packets) and as an elementary stream, the audio
    // as an elementary stream (raw MPEG audio; its first packet may begin inside a frame).
    write_file(dir_ / "out.m2v", video);
    write_file(dir_ / "es.m2v", video_es);
    write_file(dir_ / "es.mp2", audio_es);
    for (const auto& [format, file] : std::vector<std::pair<std::string, std::string>>{
             {"mpeg", "out.m2v"}, {"mpegvideo", "es.m2v"}, {"mp3", "es.mp2"}}) {
        EXPECT_EQ(run("ffmpeg -v error -f " + format + " -i " + quoted(dir_ / file) + " -f null -", &errors),
                  0);
        EXPECT_EQ(errors, "") << file;
    }
    ASSERT_EQ(run("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                  "-of csv=p=0 "
                  "-f mpegvideo " +
                      quoted(dir_ / "es.m2v"),
                  &errors, &output),
              0);
    EXPECT_EQ(std::stoi(output), 250) << "every frame of the clip was recorded";
}

TEST_F(RecordingEndToEndTest, RecordRefusesWhatItCannotStart) {
    const fs::path module = dir_ / "module";
    std::string errors;
    ASSERT_EQ(
        run(kDvrsim + " create " + quoted(module) + " --size 64M --volumes " + quoted(volumes_), &errors), 0);
    const fs::path text = dir_ / "not.mpg";
    write_file(text, std::vector<uint8_t>(1000, 'x'));
    EXPECT_EQ(run(kDvrsim + " record " + quoted(module) + " " + quoted(text), &errors), 2);
    EXPECT_NE(errors.find("not an MPEG program stream"), std::string::npos) << errors;
    EXPECT_EQ(run(kDvrsim + " record " + quoted(module) + " " + quoted(dir_ / "missing.mpg"), &errors), 2);
    // A stream that would record, aimed at directories that are no module, or with a bad name.
    recfs_test::ProgramStreamBuilder builder;
    builder.pack(0);
    builder.pes(0xE0, recfs_test::sequence_start(3000), 0);
    ASSERT_TRUE(builder.write((dir_ / "tiny.mpg").string()));
    EXPECT_EQ(
        run(kDvrsim + " record " + quoted(dir_ / "elsewhere") + " " + quoted(dir_ / "tiny.mpg"), &errors), 2);
    EXPECT_NE(errors.find("does not exist"), std::string::npos) << errors;
    EXPECT_EQ(run(kDvrsim + " record " + quoted(dir_) + " " + quoted(dir_ / "tiny.mpg"), &errors), 2);
    EXPECT_NE(errors.find("not in the volume list"), std::string::npos) << errors;
    EXPECT_EQ(
        run(kDvrsim + " record " + quoted(module) + " " + quoted(dir_ / "tiny.mpg") + " --name 'bad name'",
            &errors),
        2);
    EXPECT_EQ(
        run(kDvrsim + " record " + quoted(module) + " " + quoted(text) + " --start '2009-02-29 00:00:00'",
            &errors),
        2);
    EXPECT_NE(errors.find("start time"), std::string::npos) << errors;
}

}  // namespace
