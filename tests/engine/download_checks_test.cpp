// Checked downloads against a fake module: outputs read back and compared, checksum and sidecar files,
// the same event computed again without writing, and deleting only what is safely on the PC.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "fake_recorder.h"
#include "tapelift/engine/event_download.h"
#include "tapelift/engine/sha256.h"
#include "tapelift/engine/verified_deletion.h"
#include "tests/support/file_bytes.h"

namespace tapelift::engine {
namespace {

using tapelift::testing::flip_byte;
using testing::FakeEventRecorder;
namespace fs = std::filesystem;

// Reads the whole file as raw bytes; a missing file gives an empty string.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// SHA-256 of the text, for comparisons with what the engine found.
std::string sha_of(const std::string& text) {
    Sha256 hash;
    hash.update(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return to_hex(hash.finish());
}

// Hands every block on unchanged, behind a one-byte marker of its type.
class PassMuxer final : public ProgramStreamMuxer {
  public:
    void feed(const uint8_t* data, size_t length, uint8_t type, const uint8_t** output,
              int* output_length) override {
        // out_ is reused, so the pointer handed back by one feed is only valid until the next
        // feed.
        out_.clear();
        if (length != 0) {
            out_.push_back(type);
            out_.insert(out_.end(), data, data + length);
        }
        *output = out_.data();
        *output_length = static_cast<int>(out_.size());
    }
    void flush(const uint8_t** output, int* output_length) override {
        *output = nullptr;
        *output_length = 0;
    }

  private:
    std::vector<uint8_t> out_;
};

class DownloadChecksTest : public ::testing::Test {
  protected:
    // The directory name holds the process id and the test's name, so tests and parallel runs do
    // not share files. Three events are added, and only the first gets a full record.
    void SetUp() override {
        dir = fs::temp_directory_path() / ("checks-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        StreamFileRecord& first = recorder.add_event("01091231235958", {0, 0, 1, 0, 1}).record;
        // 175 fiftieths of a second, i.e. 3.5 s, as the sidecar test expects.
        first.duration = 3 * 50 + 25;
        first.video_standard = 0;
        first.rates = {45, 0, 2};
        // The year is stored low byte first: 0x07D9 is 2009.
        first.date_time = {58, 59, 23, 31, 12, 0xD9, 0x07};  // 2009-12-31 23:59:58
        recorder.add_event("02100101100000", {0, 1, 1, 0});
        recorder.add_event("03100101110000", {1, 0});
    }
    void TearDown() override { fs::remove_all(dir); }

    MuxerFactory muxers() {
        // Every call makes a new PassMuxer, so each download or check starts from a muxer with no
        // state.
        return [] { return std::make_unique<PassMuxer>(); };
    }

    // Every event row is selected, and the clock always reads zero; before_read_back, verify and
    // sidecar are taken from the fixture's fields when the call is made, so a test sets them
    // first. halt is shared with the run.
    DownloadSummary download(bool separate, bool overwrite = false) {
        DownloadHooks hooks;
        hooks.log = [this](std::string_view text) { log += text; };
        hooks.before_read_back = before_read_back;
        hooks.seconds = [] { return 0.0; };
        EventDownloader downloader(recorder, muxers(), hooks);
        DownloadRequest request;
        request.pattern = "*c_*s";
        request.directory = dir.string();
        request.separate_streams = separate;
        request.row_count = static_cast<uint32_t>(recorder.events.size());
        request.is_selected = [](uint32_t) { return true; };
        request.verify = verify;
        request.sidecar = sidecar;
        request.origin = {"QUORAX", 0x9999ABCD, "1.2.3"};
        return downloader.run(request, overwrite, halt);
    }

    // The check uses the same directory and pattern as download, so it looks for the files
    // download wrote; with delete_them false the events are only checked, and the checks come back
    // either way.
    std::vector<DownloadedEventCheck> safe_delete(bool delete_them = true) {
        DownloadedEventsRequest request;
        request.directory = dir.string();
        request.pattern = "*c_*s";
        request.row_count = static_cast<uint32_t>(recorder.events.size());
        request.is_selected = [](uint32_t) { return true; };
        auto add_log = [this](std::string_view text) { log += text; };
        std::vector<DownloadedEventCheck> checks =
            check_downloaded_events(recorder, muxers(), request, halt, add_log);
        if (delete_them) {
            delete_checked_events(recorder, checks, add_log);
        }
        return checks;
    }

    std::set<std::string> names_in_dir() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    fs::path dir;
    FakeEventRecorder recorder;
    std::string log;
    bool verify = true;
    bool sidecar = false;
    // Called before an output is read back, with the file's path and two numbers; tests use it to
    // change or count files.
    std::function<void(const std::string&, uint64_t, uint64_t)> before_read_back;
    std::atomic<bool> halt{false};
};

TEST_F(DownloadChecksTest, VerifiedOutputsGetChecksumFilesAndACorruptedOneFailsOnlyItsEvent) {
    ASSERT_TRUE(download(true).all_done()) << log;
    for (const char* name : {"01_58.m2v", "01_58.mp2", "02_00.m2v", "03_00.mp2"}) {
        const std::string data = slurp(dir / name);
        // The checksum file uses sha256sum's text format: hex digest, two spaces, file name and a
        // newline.
        EXPECT_EQ(slurp(dir / (std::string(name) + ".sha256")), sha_of(data) + "  " + name + "\n") << name;
    }
    fs::remove_all(dir);
    fs::create_directories(dir);

    // The disk changes one byte of the second event's audio file after it was written.
    std::vector<std::string> read_back;
    before_read_back = [&read_back](const std::string& file, uint64_t, uint64_t) {
        read_back.push_back(fs::path(file).filename().string());
        // Outputs are written under a dot-prefixed name with a .part suffix in the target
        // directory, and are read back under that name.
        if (file.ends_with("/.02_00.mp2.part")) {
            // The byte is changed after the file was written but before it is read back, so the
            // read-back comparison fails for this file alone.
            flip_byte(file, 8191);
        }
    };
    DownloadSummary summary = download(true);
    EXPECT_FALSE(summary.all_done());
    ASSERT_EQ(summary.events.size(), 3u);
    EXPECT_EQ(summary.events[0].outcome, EventOutcome::downloaded);
    EXPECT_EQ(summary.events[1].outcome, EventOutcome::failed);
    EXPECT_TRUE(summary.events[1].verify_failed);
    EXPECT_TRUE(summary.events[1].files.empty());
    EXPECT_EQ(summary.events[2].outcome, EventOutcome::downloaded);  // a bad file does not stop the run
    EXPECT_NE(log.find(" failed to verify " + (dir / "02_00.mp2").string() +
                       ": the file read back from the disk differs from the data written; the incomplete "
                       "download was removed"),
              std::string::npos)
        << log;
    // Nothing of the failed event stays, not even its good video file, and no temporary file.
    const std::set<std::string> expected = {"01_58.m2v", "01_58.m2v.sha256", "01_58.mp2", "01_58.mp2.sha256",
                                            "03_00.m2v", "03_00.m2v.sha256", "03_00.mp2", "03_00.mp2.sha256"};
    EXPECT_EQ(names_in_dir(), expected);
    // The six are two outputs for each of the three events, the failed event's video file among
    // them.
    EXPECT_EQ(read_back.size(), 6u);  // every output, read under its temporary name

    // Without --verify nothing is read back and no checksum file is written.
    verify = false;
    fs::remove_all(dir);
    fs::create_directories(dir);
    read_back.clear();
    ASSERT_TRUE(download(true).all_done());
    EXPECT_TRUE(read_back.empty());
    // Six files remain: the same outputs as before, with no .sha256 next to them.
    EXPECT_EQ(names_in_dir().size(), 6u);
}

TEST_F(DownloadChecksTest, SidecarDescribesTheEventAndItsOutputs) {
    verify = false;
    sidecar = true;
    DownloadSummary summary = download(false);
    ASSERT_TRUE(summary.all_done()) << log;
    // With separate streams off, the event has one .mpg output, and the sidecar is named after it
    // with a .json suffix.
    const nlohmann::json sidecar_json = nlohmann::json::parse(slurp(dir / "01_58.json"));
    EXPECT_EQ(sidecar_json["version"], 1);
    EXPECT_EQ(sidecar_json["event"], "01091231235958");
    EXPECT_EQ(sidecar_json["start"], "2009-12-31T23:59:58");
    // 175 fiftieths of a second from SetUp give 3.5 s.
    EXPECT_DOUBLE_EQ(sidecar_json["duration_seconds"].get<double>(), 3.5);
    EXPECT_EQ(sidecar_json["standard"], "PAL");
    EXPECT_EQ(sidecar_json["video_rate"], 45);
    EXPECT_EQ(sidecar_json["audio_rate"], 2);
    EXPECT_EQ(sidecar_json["size_kb"], recorder.events[0].sectors / 2);
    // 5 × 8192 = 40960 bytes.
    EXPECT_EQ(sidecar_json["bytes_read"], 5 * 8192);
    EXPECT_EQ(sidecar_json["module"]["label"], "QUORAX");
    // The serial is written in upper-case hex without a prefix.
    EXPECT_EQ(sidecar_json["module"]["serial"], "9999ABCD");
    EXPECT_EQ(sidecar_json["program"]["version"], "1.2.3");
    ASSERT_EQ(sidecar_json["outputs"].size(), 1u);
    const std::string program = slurp(dir / "01_58.mpg");
    EXPECT_EQ(sidecar_json["outputs"][0]["file"], "01_58.mpg");
    EXPECT_EQ(sidecar_json["outputs"][0]["size"], program.size());
    EXPECT_EQ(sidecar_json["outputs"][0]["sha256"], sha_of(program));
    // The result names the same digest, and a sidecar is no output.
    ASSERT_EQ(summary.events[0].outputs.size(), 1u);
    EXPECT_EQ(to_hex(*summary.events[0].outputs[0].sha256), sha_of(program));
    EXPECT_EQ(summary.events[0].files, std::vector<std::string>{(dir / "01_58.mpg").string()});
}

TEST_F(DownloadChecksTest, StoppedEventKeepsItsPartWithoutChecksumOrSidecar) {
    sidecar = true;
    before_read_back = [](const std::string&, uint64_t, uint64_t) {
        FAIL() << "a partial download is not read back";
    };
    halt = false;
    // The stop comes while the first event is read.
    DownloadHooks hooks;
    // The run is halted once 8192 bytes have been transferred, which is still inside the first
    // event; so the summary holds only that event, and nothing is read back, as before_read_back
    // would fail the test.
    hooks.progress = [this](const DownloadProgress& progress) { halt = progress.transferred >= 8192; };
    EventDownloader downloader(recorder, muxers(), hooks);
    DownloadRequest request;
    request.pattern = "*c_*s";
    request.directory = dir.string();
    request.row_count = 3;
    request.is_selected = [](uint32_t) { return true; };
    request.verify = true;
    request.sidecar = true;
    DownloadSummary summary = downloader.run(request, false, halt);
    ASSERT_EQ(summary.events.size(), 1u);
    EXPECT_EQ(summary.events[0].outcome, EventOutcome::stopped);
    // The partial .mpg stays under its final name, with no .sha256 or .json next to it.
    EXPECT_EQ(names_in_dir(), std::set<std::string>{"01_58.mpg"});
}

TEST_F(DownloadChecksTest, SafeDeleteRemovesOnlyEventsWhoseDownloadMatchesTheModule) {
    // With these two, five events are downloaded; each one from the second on is then damaged in a
    // different way, so every KeepReason below comes from exactly one event.
    recorder.add_event("04100101120000", {0, 0});
    recorder.add_event("05100101130000", {0, 1});
    ASSERT_TRUE(download(true).all_done()) << log;
    fs::remove(dir / "02_00.mp2");                 // missing
    flip_byte((dir / "03_00.m2v").string(), 100);  // changed after the download
    fs::remove(dir / "04_00.m2v.sha256");          // never checked
    // The module's event no longer holds what was downloaded, though the files agree with their checksums.
    recorder.events[4].blocks[0].data[7] ^= 0x55;
    log.clear();

    std::vector<DownloadedEventCheck> checks = safe_delete();
    ASSERT_EQ(checks.size(), 5u);
    EXPECT_TRUE(checks[0].deleted) << checks[0].reason;
    EXPECT_EQ(checks[1].kept, KeepReason::output_missing);
    EXPECT_EQ(checks[1].reason, (dir / "02_00.mp2").string() + " is missing.");
    EXPECT_EQ(checks[2].kept, KeepReason::checksum_mismatch);
    EXPECT_EQ(checks[3].kept, KeepReason::checksum_missing);
    EXPECT_EQ(checks[4].kept, KeepReason::module_differs);
    EXPECT_EQ(checks[4].reason, (dir / "05_00.m2v").string() + " differs from the event on the module.");
    for (size_t i = 1; i < checks.size(); ++i) {
        EXPECT_FALSE(checks[i].deleted) << i;
    }
    // Only the first event was deleted, so the next one moves to index 0.
    ASSERT_EQ(recorder.events.size(), 4u);
    EXPECT_EQ(recorder.events[0].record.name, "02100101100000");
    EXPECT_NE(log.find("Deleting event '01091231235958'... done "), std::string::npos) << log;
    // Computing the event again wrote nothing: the folder holds what the download and the test left.
    EXPECT_EQ(names_in_dir().size(), 18u);
    for (const std::string& name : names_in_dir()) {
        EXPECT_FALSE(name.ends_with(".part")) << name;
    }
}

TEST_F(DownloadChecksTest, SafeDeleteFindsProgramStreamDownloadsAndKeepsEventsWithout) {
    ASSERT_TRUE(download(false).all_done()) << log;
    fs::remove(dir / "03_00.mpg");
    fs::remove(dir / "03_00.mpg.sha256");
    // The downloads are .mpg program streams here; without deletion all three events stay on the
    // module.
    std::vector<DownloadedEventCheck> checks = safe_delete(false);
    ASSERT_EQ(checks.size(), 3u);
    EXPECT_TRUE(checks[0].verified()) << checks[0].reason;
    EXPECT_EQ(checks[0].files, std::vector<std::string>{(dir / "01_58.mpg").string()});
    EXPECT_TRUE(checks[1].verified()) << checks[1].reason;
    EXPECT_EQ(checks[2].kept, KeepReason::output_missing);
    EXPECT_EQ(recorder.events.size(), 3u);  // only checked
    // A stop before an event keeps it.
    halt = true;
    // With halt already set, the check stops before the first event, which is kept with
    // KeepReason::stopped.
    checks = safe_delete(false);
    EXPECT_EQ(checks[0].kept, KeepReason::stopped);
}

TEST(Sha256Lines, ParseWhatSha256sumWrites) {
    Sha256Digest digest{};
    digest[0] = 0xAB;
    digest[31] = 0x01;
    const std::string line = sha256sum_line(digest, "a b.mpg");
    // The digest is written in lower-case hex, byte 0 first: 0xAB then 0x00 gives "ab00".
    EXPECT_EQ(line.substr(0, 4), "ab00");
    EXPECT_EQ(parse_sha256sum_line(line, "a b.mpg"), digest);
    EXPECT_EQ(parse_sha256sum_line(line.substr(0, line.size() - 1), "a b.mpg"), digest);
    std::string binary = line;
    // Index 64 is the space after the 64 hex digits and index 65 the mode mark, a space for text
    // or '*' for binary; the parser accepts both, with or without the final newline, but rejects a
    // different name, non-hex digits and trailing text.
    binary[65] = '*';
    EXPECT_EQ(parse_sha256sum_line(binary, "a b.mpg"), digest);
    EXPECT_FALSE(parse_sha256sum_line(line, "a b.m2v"));
    EXPECT_FALSE(parse_sha256sum_line("zz" + line.substr(2), "a b.mpg"));
    EXPECT_FALSE(parse_sha256sum_line(line + "x", "a b.mpg"));
    // The well-known digest of "abc" shows the hashing is SHA-256 itself.
    EXPECT_EQ(sha_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace tapelift::engine
