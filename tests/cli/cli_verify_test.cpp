// tapelift-cli's checked downloads on a module with recorded clips: --verify with its .sha256 files and a
// corrupted output, --sidecar against the event list, delete --downloaded-in, and --progress json.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "tests/support/file_bytes.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace tapelift::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Programs of the build, used with a volume table passed through the environment of each call.
const std::string kCli = std::string(TAPELIFT_BIN_DIR) + "/tapelift-cli";
const std::string kDvrsim = std::string(TAPELIFT_BIN_DIR) + "/dvrsim";
// The recorded events and the names the default pattern gives their downloads.
const std::vector<std::string> kEvents = {"01091231235958", "01100101100000", "01100101110000"};
// Both lists follow the order of the start times recorded in SetUp, so index i names the same
// recording everywhere.
const std::vector<std::string> kFiles = {"091231_235958_01", "100101_100000_01", "100101_110000_01"};

// Parses each line as one JSON document, the form --progress json writes to stderr.
std::vector<json> json_lines(const std::string& text) {
    std::vector<json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(json::parse(line));
    }
    return lines;
}

// Keeps the first 64 characters of sha256sum's output, the hex digest before the file name; if
// popen fails, the result is empty.
std::string sha256sum_of(const fs::path& file) {
    FILE* pipe = ::popen(("sha256sum '" + file.string() + "'").c_str(), "r");
    char text[65] = {};
    const size_t got = pipe != nullptr ? std::fread(text, 1, 64, pipe) : 0;
    if (pipe != nullptr) {
        ::pclose(pipe);
    }
    return std::string(text, got);
}

class CliVerify : public ::testing::Test {
  protected:
    // Makes one 2-second 352x288 clip shared by every test in the suite; without ffmpeg, or when
    // it fails, clip stays empty and SetUp skips each test.
    static void SetUpTestSuite() {
        if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
            return;
        }
        // Allocated on the heap so the directory lasts across all tests and is removed only in
        // TearDownTestSuite.
        clip_dir = new TempDir("cli-verify-clip");
        clip = clip_dir->path() / "clip.mpg";
        const std::string make_clip =
            "ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i sine=frequency=440 -t 2 "
            "-c:v mpeg2video -b:v 2M -c:a mp2 -b:a 128k -f vob '" +
            clip.string() + "'";
        if (std::system(make_clip.c_str()) != 0) {
            clip.clear();
        }
    }
    static void TearDownTestSuite() {
        delete clip_dir;
        clip_dir = nullptr;
    }

    // Each test gets its own scratch directory and module with three recordings of the shared
    // clip.
    void SetUp() override {
        if (clip.empty()) {
            GTEST_SKIP() << "ffmpeg cannot make the clip";
        }
        scratch = std::make_unique<TempDir>("cli-verify");
        dir = scratch->path();
        fs::create_directories(dir / "system");
        fs::create_directories(dir / "out");
        volumes = dir / "volumes";
        std::ofstream(volumes) << (dir / "system").string() << "\tSYSTEM\t00000001\tfixed\n";
        ProgramResult made = run_program(
            kDvrsim, {"create", (dir / "module").string(), "--size", "64M", "--volumes", volumes.string()});
        ASSERT_EQ(made.exit_code, 0) << made.err;
        for (const char* start : {"2009-12-31 23:59:58", "2010-01-01 10:00:00", "2010-01-01 11:00:00"}) {
            // The volume table reaches these children through their environment only; the test
            // process itself never sets it.
            ProgramResult recorded =
                run_program(kDvrsim, {"record", (dir / "module").string(), clip.string(), "--start", start},
                            {{"TAPELIFT_VOLUMES", volumes.string()}, {"TAPELIFT_RECFS_LOG", "off"}});
            ASSERT_EQ(recorded.exit_code, 0) << recorded.err;
        }
    }
    // Destroying the TempDir removes this test's directory before the next test begins.
    void TearDown() override { scratch.reset(); }

    // env is taken by value, so the volume table can be added to it; any TAPELIFT_VOLUMES the
    // caller passes is overridden.
    ProgramResult cli(const std::vector<std::string>& arguments,
                      std::map<std::string, std::string> env = {}) {
        env["TAPELIFT_VOLUMES"] = volumes.string();
        return run_program(kCli, arguments, env);
    }

    // The module's event list as parsed JSON; a failed listing is reported, but parsing still runs
    // on whatever was printed.
    json events() {
        ProgramResult listed = cli({"events", "--json"});
        EXPECT_EQ(listed.exit_code, 0) << listed.err;
        return json::parse(listed.out);
    }

    static inline fs::path clip;
    static inline TempDir* clip_dir = nullptr;
    std::unique_ptr<TempDir> scratch;
    fs::path dir;
    fs::path volumes;
};

TEST_F(CliVerify, VerifiedDownloadPassesSha256sumAndACorruptedOutputFailsItsEvent) {
    const fs::path out = dir / "out";
    // --verify writes one .sha256 file per output, which sha256sum then checks on its own.
    ProgramResult result = cli({"download", "--dir", out.string(), "--separate", "--all", "--verify"});
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    for (const std::string& file : kFiles) {
        for (const char* ext : {".m2v", ".mp2"}) {
            EXPECT_TRUE(fs::exists(out / (file + ext + ".sha256"))) << file << ext;
        }
    }
    // --strict fails on malformed lines and --quiet prints only failures, so exit 0 means every
    // output matches.
    const std::string check = "cd '" + out.string() + "' && sha256sum --check --strict --quiet *.sha256";
    EXPECT_EQ(std::system(check.c_str()), 0);

    // The disk gives back another byte in the first event's video file.
    const fs::path bad = dir / "bad";
    fs::create_directories(bad);
    // The value names one output file and a byte offset after the colon; only that event fails,
    // the exit status is 1, and the other two events still complete.
    result = cli({"download", "--dir", bad.string(), "--separate", "--all", "--verify"},
                 {{"TAPELIFT_TEST_FLIP_BYTE", kFiles[0] + ".m2v:1000"}});
    EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
    EXPECT_NE(result.out.find(" failed to verify " + (bad / (kFiles[0] + ".m2v")).string() +
                              ": the file read back from the disk differs from the data written; the "
                              "incomplete download was removed"),
              std::string::npos)
        << result.out;
    // Everything left in bad must be exactly the other two events' four files each.
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(bad)) {
        left.insert(entry.path().filename().string());
    }
    std::set<std::string> expected;
    for (size_t i = 1; i < kFiles.size(); ++i) {
        for (const char* name : {".m2v", ".m2v.sha256", ".mp2", ".mp2.sha256"}) {
            expected.insert(kFiles[i] + name);
        }
    }
    EXPECT_EQ(left, expected);  // nothing of the failed event, and no temporary file
}

TEST_F(CliVerify, SidecarAgreesWithTheEventList) {
    const fs::path out = dir / "out";
    ProgramResult result = cli({"download", "--dir", out.string(), "--sidecar", kEvents[1]});
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    // Index 1 is the recording started at 2010-01-01 10:00:00, the only one downloaded.
    const json listed = events()[1];
    std::ifstream in(out / (kFiles[1] + ".json"));
    const json sidecar = json::parse(in);
    EXPECT_EQ(sidecar["version"], 1);
    EXPECT_EQ(sidecar["event"], listed["name"]);
    EXPECT_EQ(sidecar["start"], listed["start"]);
    EXPECT_EQ(sidecar["start"], "2010-01-01T10:00:00");
    // The listed duration divided by 50 gives seconds, so a listed 100 would be 2.0 seconds.
    EXPECT_DOUBLE_EQ(sidecar["duration_seconds"].get<double>(), listed["duration"].get<double>() / 50);
    EXPECT_GT(sidecar["duration_seconds"].get<double>(), 1.0);
    for (const char* key : {"standard", "video_rate", "audio_rate", "size_kb"}) {
        EXPECT_EQ(sidecar[key], listed[key]) << key;
    }
    // Both rate bytes count 100 kbit/s.
    EXPECT_EQ(sidecar["video_rate_kbps"], listed["video_rate"].get<int>() * 100);
    // For example, a video_rate of 20 in the list would be 2000 kbps in the sidecar.
    EXPECT_EQ(sidecar["audio_rate_kbps"], listed["audio_rate"].get<int>() * 100);
    EXPECT_GT(sidecar["video_rate_kbps"].get<int>(), 0);
    // The label and serial are those of the module that dvrsim create made.
    EXPECT_EQ(sidecar["module"]["label"], "QUORAX");
    EXPECT_EQ(sidecar["module"]["serial"], "9999ABCD");
    EXPECT_FALSE(sidecar["program"]["version"].get<std::string>().empty());
    // Without --separate the event is one .mpg file, the only output.
    ASSERT_EQ(sidecar["outputs"].size(), 1u);
    const fs::path program = out / (kFiles[1] + ".mpg");
    EXPECT_EQ(sidecar["outputs"][0]["file"], program.filename().string());
    EXPECT_EQ(sidecar["outputs"][0]["size"], fs::file_size(program));
    // The sidecar's checksum must equal sha256sum's hex digest of the downloaded file.
    EXPECT_EQ(sidecar["outputs"][0]["sha256"], sha256sum_of(program));
    EXPECT_FALSE(fs::exists(program.string() + ".sha256"));  // checksum files come with --verify
}

TEST_F(CliVerify, DeleteDownloadedInDeletesOnlyMatchingEventsAndNamesTheKeptOnes) {
    const fs::path out = dir / "out";
    // After this download, the second event's file is corrupted at byte 5000 and the third's is
    // removed, so only the first event still matches its checksum file.
    ProgramResult result = cli({"download", "--dir", out.string(), "--all", "--verify"});
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    flip_byte(out / (kFiles[1] + ".mpg"), 5000);
    fs::remove(out / (kFiles[2] + ".mpg"));

    // A pipe cannot confirm: nothing goes.
    result = cli({"delete", "--downloaded-in", out.string()});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(events().size(), 3u);

    result = cli({"delete", "--downloaded-in", out.string(), "--yes"});
    // Exit status 1 because two events were kept even though the first was deleted; each kept
    // event gets a line giving its reason.
    EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
    EXPECT_NE(result.out.find("Checking event '" + kEvents[0] + "'...transferred "), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("Deleting event '" + kEvents[0] + "'... done "), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("Kept '" + kEvents[1] + "': " + (out / (kFiles[1] + ".mpg")).string() +
                              " does not match its checksum file " + kFiles[1] + ".mpg.sha256.\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("Kept '" + kEvents[2] + "': No download of it is in " + out.string()),
              std::string::npos)
        << result.out;
    const json left = events();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0]["name"], kEvents[1]);
    EXPECT_EQ(left[1]["name"], kEvents[2]);

    // Once the download is whole again, the rest goes too.
    result = cli({"download", "--dir", out.string(), "--all", "--verify", "--overwrite"});
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    result = cli({"delete", "--downloaded-in", out.string(), "--yes"});
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(events().size(), 0u);
}

TEST_F(CliVerify, ProgressJsonCountsTheBytesOfTheOutputs) {
    const fs::path out = dir / "out";
    // Not a terminal and no --progress: no progress at all.
    ProgramResult result = cli({"download", "--dir", out.string(), "--separate", "--all"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");

    result =
        cli({"download", "--dir", out.string(), "--separate", "--all", "--overwrite", "--progress", "json"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::vector<json> lines = json_lines(result.err);
    ASSERT_FALSE(lines.empty());
    // Keeps the last progress byte count for each event name, which must not exceed that event's
    // final byte total.
    std::map<std::string, uint64_t> last_progress;
    uint64_t all_bytes = 0;
    int finals = 0;
    for (const json& line : lines) {
        EXPECT_EQ(line["version"], 1);
        if (line["type"] == "progress") {
            EXPECT_LE(line["done"].get<uint64_t>(), line["total"].get<uint64_t>());
            last_progress[line["name"]] = line["bytes"];
        } else if (line["type"] == "event") {
            ++finals;
            EXPECT_EQ(line["outcome"], "done");
            // Each event line reports a count of 3, matching the three events downloaded.
            EXPECT_EQ(line["count"], 3);
            uint64_t sizes = 0;
            ASSERT_EQ(line["outputs"].size(), 2u);
            for (const json& output : line["outputs"]) {
                // Each output's file field names a file whose size on disk equals the reported
                // size.
                EXPECT_EQ(output["size"], fs::file_size(output["file"].get<std::string>()));
                sizes += output["size"].get<uint64_t>();
            }
            // Separate streams hold every block read (the clip has no blocks without a stream).
            EXPECT_EQ(line["bytes"], sizes);
            EXPECT_LE(last_progress[line["name"]], sizes);
            all_bytes += sizes;
        }
    }
    EXPECT_EQ(finals, 3);
    // The last line is the summary, whose byte total is the sum over the three event lines.
    EXPECT_EQ(lines.back()["type"], "summary");
    EXPECT_EQ(lines.back()["outcome"], "done");
    EXPECT_EQ(lines.back()["bytes"], all_bytes);

    // A system file copy reports the same way.
    const fs::path source = dir / "PARAM.BIN";
    // 300000 bytes sent to the module with put; the last two stderr lines are a file line and the
    // summary, both counting every byte.
    std::ofstream(source, std::ios::binary) << std::string(300000, 'p');
    result = cli({"put", source.string(), "--progress", "json"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    lines = json_lines(result.err);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2]["type"], "file");
    EXPECT_EQ(lines[lines.size() - 2]["bytes"], 300000);
    EXPECT_EQ(lines.back()["bytes"], 300000);
    fs::create_directories(dir / "copies");
    // Copying the file back with get reports the same byte count and names one output whose size
    // matches the copy on disk.
    result = cli({"get", "PARAM.BIN", "--dir", (dir / "copies").string(), "--progress", "json"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    lines = json_lines(result.err);
    ASSERT_GE(lines.size(), 2u);
    const json& copied = lines[lines.size() - 2];
    EXPECT_EQ(copied["bytes"], 300000);
    ASSERT_EQ(copied["outputs"].size(), 1u);
    EXPECT_EQ(copied["outputs"][0]["size"], fs::file_size(dir / "copies" / "PARAM.BIN"));
}

}  // namespace
}  // namespace tapelift::testing
