// End to end: an ffmpeg clip recorded into a module with `dvrsim record`, downloaded with tapelift-cli.
// The files must hold exactly the bytes of the reference download: MainIdxRead with room for one 8192-byte
// block at a time, each block routed by its stream number or handed to a Combine(1, 0) object with a minimum
// output of 16384 bytes, and the combiner flushed at the end of the event.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "combine/combine.h"
#include "mediadrv/mediadrv.h"
#include "recfs/recfs.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace tapelift::testing {
namespace {

namespace fs = std::filesystem;

const std::string kCli = std::string(TAPELIFT_BIN_DIR) + "/tapelift-cli";
const std::string kDvrsim = std::string(TAPELIFT_BIN_DIR) + "/dvrsim";
const std::string kEvent = "01091231235958";

std::vector<uint8_t> bytes_of(const fs::path& path) {
    std::string text = read_file(path);
    return {text.begin(), text.end()};
}

struct ReferenceDownload {
    std::vector<uint8_t> video;
    std::vector<uint8_t> audio;
    std::vector<uint8_t> program;
};

// The download as the desktop program's loop makes it, straight through the exports.
ReferenceDownload reference_download(const std::string& name) {
    ReferenceDownload out;
    int32_t drive = -1;
    EXPECT_EQ(FindFirstDrive("QUORAX", &drive), 1);
    SimSetDrive(static_cast<uint8_t>(drive));
    EXPECT_EQ(InitSimulation(1), 0);
    uint32_t stream = 0;
    uint32_t index = 0;
    EXPECT_EQ(MainOpenStreamFile(name.c_str(), &stream), 0);
    EXPECT_EQ(MainAllocIdx(stream, &index), 0);
    EXPECT_EQ(MainIdxSeek(index, 'r', 0), 0);
    Combine* combiner = CombineCreate(1, 0);
    std::vector<uint8_t> record(4 + 8192);
    for (;;) {
        uint8_t type = 255;
        MainIdxRead(index, 8192, record.data(), &type);
        uint32_t length = record[0] | (record[1] << 8) | (record[2] << 16) | (uint32_t{record[3]} << 24);
        if (length == 0) {
            break;
        }
        auto data = record.begin() + 4;
        if (type == 0) {
            out.video.insert(out.video.end(), data, data + length);
        } else if (type == 1) {
            out.audio.insert(out.audio.end(), data, data + length);
        }
        unsigned char* produced = nullptr;
        int produced_length = 0;
        CombineOnTheFly(combiner, record.data() + 4, length, type, &produced, &produced_length, 16384);
        EXPECT_GE(produced_length, 0);
        if (produced_length > 0) {
            out.program.insert(out.program.end(), produced, produced + produced_length);
        }
    }
    for (;;) {
        unsigned char* produced = nullptr;
        int produced_length = 0;
        CombineFlush(combiner, &produced, &produced_length);
        EXPECT_GE(produced_length, 0);
        if (produced_length <= 0) {
            break;
        }
        out.program.insert(out.program.end(), produced, produced + produced_length);
    }
    CombineDestroy(combiner);
    MainIdxFree(index);
    return out;
}

// Frames ffprobe decodes in the file's only stream of the kind ("video" or "audio"); -1 when it finds none.
long count_frames(const fs::path& path, const std::string& kind) {
    const ProgramResult probed =
        run_program("ffprobe", {"-v", "quiet", "-count_frames", "-select_streams", kind.substr(0, 1),
                                "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path.string()});
    return probed.exit_code == 0 && !probed.out.empty() ? std::atol(probed.out.c_str()) : -1;
}

class CliDownload : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "ffmpeg is not installed";
        }
        fs::create_directories(dir / "system");
        fs::create_directories(dir / "out");
        volumes = dir / "volumes";
        std::ofstream(volumes) << (dir / "system").string() << "\tSYSTEM\t00000001\tfixed\n";
        ::setenv("TAPELIFT_VOLUMES", volumes.c_str(), 1);
        ::setenv("TAPELIFT_RECFS_LOG", "off", 1);

        fs::path clip = dir / "clip.mpg";
        std::string make_clip =
            "ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=frequency=440 " +
            video_options + " -c:a mp2 -b:a 192k -f vob '" + clip.string() + "'";
        ASSERT_EQ(std::system(make_clip.c_str()), 0);
        ProgramResult made = run_program(kDvrsim, {"create", (dir / "module").string(), "--size", module_size,
                                                   "--volumes", volumes.string()});
        ASSERT_EQ(made.exit_code, 0) << made.err;
        ProgramResult recorded = run_program(
            kDvrsim, {"record", (dir / "module").string(), clip.string(), "--start", "2009-12-31 23:59:58"});
        ASSERT_EQ(recorded.exit_code, 0) << recorded.err;
    }
    void TearDown() override {
        if (!mounted.empty()) {
            ::umount2(mounted.c_str(), MNT_DETACH);
        }
    }

    ProgramResult cli(const std::vector<std::string>& arguments) {
        return run_program(kCli, arguments, {{"TAPELIFT_VOLUMES", volumes.string()}});
    }

    // The recorded clip's length and video coding, and the module that holds it.
    std::string video_options = "-t 6 -c:v mpeg2video -b:v 4M -maxrate 4M -bufsize 1835k";
    std::string module_size = "128M";
    TempDir dir{"cli-download"};
    fs::path volumes;
    fs::path mounted;
};

TEST_F(CliDownload, FilesHoldExactlyTheReferenceBytes) {
    ReferenceDownload reference = reference_download(kEvent);
    ASSERT_GT(reference.video.size(), 50u * 8192);
    ASSERT_FALSE(reference.audio.empty());
    ASSERT_FALSE(reference.program.empty());

    std::string out = (dir / "out").string();
    ProgramResult result = cli({"download", "--dir", out, "--separate", kEvent});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(bytes_of(dir / "out" / "091231_235958_01.m2v") == reference.video);
    EXPECT_TRUE(bytes_of(dir / "out" / "091231_235958_01.mp2") == reference.audio);

    result = cli({"download", "--dir", out, "--pattern", "Race_*Y.ts", "--all"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    fs::path program = dir / "out" / "race_09.mpg";
    EXPECT_TRUE(bytes_of(program) == reference.program) << fs::file_size(program);
    // ffmpeg reads it as a program stream (the recorded clip's own damage at its cut ends is no concern
    // here).
    std::string probe = "ffmpeg -v fatal -i '" + program.string() + "' -f null - 2>/dev/null";
    EXPECT_EQ(std::system(probe.c_str()), 0);
    // Nothing is lost at the event's end: every frame of the separate streams is in the program stream.
    long video_frames = count_frames(dir / "out" / "091231_235958_01.m2v", "video");
    long audio_frames = count_frames(dir / "out" / "091231_235958_01.mp2", "audio");
    EXPECT_GE(video_frames, 140);
    EXPECT_GT(audio_frames, 200);
    EXPECT_EQ(count_frames(program, "video"), video_frames);
    EXPECT_EQ(count_frames(program, "audio"), audio_frames);
    // It ends with the program end code.
    std::vector<uint8_t> tail(reference.program.end() - 4, reference.program.end());
    EXPECT_EQ(tail, (std::vector<uint8_t>{0x00, 0x00, 0x01, 0xB9}));

    // The log: one line per step, the event's summary on its "Downloading" line.
    EXPECT_EQ(result.out.rfind("retrieving user file systax... done...\n", 0), 0u) << result.out;
    EXPECT_NE(result.out.find("\nDownloading event '01091231235958'...transferred "), std::string::npos);
    EXPECT_NE(result.out.find(" KB/sec... done...\nTotal run time: "), std::string::npos);
}

// Every file of the folder by name (temporary files included), for whole-folder comparisons.
std::map<std::string, std::vector<uint8_t>> folder_contents(const fs::path& folder) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        files[entry.path().filename().string()] = bytes_of(entry.path());
    }
    return files;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A target that runs out of room: the events that did not fit leave no file that looks finished, and once
// there is room a --skip-existing run fetches exactly those.
TEST_F(CliDownload, FullTargetLeavesNoFinishedLookingFileAndSkipExistingCompletesIt) {
    for (const char* start : {"2010-01-01 10:00:00", "2010-01-01 11:00:00"}) {
        ProgramResult recorded = run_program(
            kDvrsim, {"record", (dir / "module").string(), (dir / "clip.mpg").string(), "--start", start});
        ASSERT_EQ(recorded.exit_code, 0) << recorded.err;
    }
    const fs::path clean = dir / "clean";
    fs::create_directories(clean);
    ProgramResult result = cli({"download", "--dir", clean.string(), "--all"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::map<std::string, std::vector<uint8_t>> expected = folder_contents(clean);
    ASSERT_EQ(expected.size(), 3u);
    const uint64_t each = expected.begin()->second.size();

    // Room for the first event and half of the second.
    const fs::path full = dir / "full";
    fs::create_directories(full);
    const std::string size = "size=" + std::to_string((each + each / 2) / 4096 * 4096);
    if (::mount("tmpfs", full.c_str(), "tmpfs", 0, size.c_str()) != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                     << "); EventDownloadTest.FailedWriteIsReportedAndLeavesNoFinishedLookingFile covers the "
                        "same with an injected write failure";
    }
    mounted = full;
    result = cli({"download", "--dir", full.string(), "--all"});
    EXPECT_EQ(result.exit_code, 1) << result.out;
    EXPECT_NE(result.out.find(": No space left on device; the incomplete download was removed"),
              std::string::npos)
        << result.out;
    std::map<std::string, std::vector<uint8_t>> partial = folder_contents(full);
    ASSERT_EQ(partial.size(), 1u) << result.out;  // the first event only, and no temporary file
    EXPECT_TRUE(partial.begin()->second == expected[partial.begin()->first]) << partial.begin()->first;

    ASSERT_EQ(::mount("tmpfs", full.c_str(), "tmpfs", MS_REMOUNT, "size=64m"), 0) << std::strerror(errno);
    result = cli({"download", "--dir", full.string(), "--all", "--skip-existing"});
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(count_of(result.out, ". Event exists. Overwrite disabled."), 1u) << result.out;
    EXPECT_EQ(count_of(result.out, "KB/sec... done..."), 2u) << result.out;
    EXPECT_TRUE(folder_contents(full) == expected);
}

// A long event, so that a download can be interrupted in its middle.
class CliInterruptedDownload : public CliDownload {
  protected:
    CliInterruptedDownload() {
        video_options = "-t 20 -c:v mpeg2video -b:v 15M -minrate 15M -maxrate 15M -bufsize 1835k";
        module_size = "256M";
    }

    // Starts a download and sends `signal` once its temporary file holds a few MB; the exit status and log.
    ProgramResult interrupt(int signal, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> arguments = {"download", "--dir", (dir / "out").string(), kEvent};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        ProgramResult result;
        pid_t pid = start_program(kCli, arguments, {{"TAPELIFT_VOLUMES", volumes.string()}}, dir / "cli-out",
                                  dir / "cli-err");
        EXPECT_GT(pid, 0);
        if (pid <= 0) {
            return result;
        }
        const fs::path growing = dir / "out" / ".091231_235958_01.mpg.part";
        bool sent = false;
        int status = 0;
        for (;;) {
            std::error_code error;
            const uintmax_t size = fs::file_size(growing, error);
            if (!sent && !error && size >= (4u << 20)) {
                ::kill(pid, signal);
                sent = true;
            }
            pid_t done = ::waitpid(pid, &status, sent ? 0 : WNOHANG);
            if (done == pid) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(sent) << "the download ended before it could be interrupted";
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = read_file(dir / "cli-out");
        result.err = read_file(dir / "cli-err");
        return result;
    }
};

TEST_F(CliInterruptedDownload, KilledRunLeavesNoFinishedLookingFileAndARerunCompletesIt) {
    ReferenceDownload reference = reference_download(kEvent);
    ASSERT_GT(reference.program.size(), 16u << 20);
    ProgramResult killed = interrupt(SIGKILL);
    EXPECT_EQ(killed.exit_code, 128 + SIGKILL);
    EXPECT_FALSE(fs::exists(dir / "out" / "091231_235958_01.mpg"));
    EXPECT_TRUE(fs::exists(dir / "out" / ".091231_235958_01.mpg.part"));  // what a kill leaves

    // The leftover is no existing download: nothing is skipped, and it does not stay.
    ProgramResult rerun = cli({"download", "--dir", (dir / "out").string(), "--all", "--skip-existing"});
    ASSERT_EQ(rerun.exit_code, 0) << rerun.out << rerun.err;
    EXPECT_EQ(rerun.out.find("Skipping"), std::string::npos) << rerun.out;
    std::map<std::string, std::vector<uint8_t>> files = folder_contents(dir / "out");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files["091231_235958_01.mpg"] == reference.program);
}

TEST_F(CliInterruptedDownload, InterruptKeepsThePartialFileUnderItsFinalNameAndSaysSo) {
    ReferenceDownload reference = reference_download(kEvent);
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        ProgramResult stopped = interrupt(signal, {"--overwrite"});
        EXPECT_EQ(stopped.exit_code, 1) << stopped.err;
        EXPECT_NE(stopped.out.find("KB/sec... stopped; partial download kept\nTotal run time: "),
                  std::string::npos)
            << stopped.out;
        EXPECT_TRUE(stopped.out.ends_with("Terminated by user request.\n")) << stopped.out;
        std::map<std::string, std::vector<uint8_t>> files = folder_contents(dir / "out");
        ASSERT_EQ(files.size(), 1u);
        const std::vector<uint8_t>& kept = files["091231_235958_01.mpg"];
        // What was read, and it ends as a program stream does.
        EXPECT_GE(kept.size(), 4u << 20);
        EXPECT_LT(kept.size(), reference.program.size());
        ASSERT_GE(kept.size(), 4u);
        EXPECT_EQ(std::vector<uint8_t>(kept.end() - 4, kept.end()),
                  (std::vector<uint8_t>{0x00, 0x00, 0x01, 0xB9}));
    }
}

}  // namespace
}  // namespace tapelift::testing
