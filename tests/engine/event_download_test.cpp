// The download loop against a fake module: routing, naming, overwrite, stop, errors and the log.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fake_recorder.h"
#include "tapelift/engine/event_download.h"
#include "tapelift/engine/file_pattern.h"
#include "tests/support/temp_dir.h"

namespace tapelift::engine {
namespace {

using testing::FakeEvent;
using testing::FakeEventRecorder;
namespace fs = std::filesystem;
using tapelift::testing::TempDir;

// Reads a whole file as raw bytes, so outputs can be compared byte for byte with blocks_of.
std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Records every feed it is given and answers with a marker byte plus the bytes, so the output shows the
// order of the feeds; fails on the feed numbered fail_at. A drain (type 255 without data) gives nothing.
// Its flush hands out two one-byte portions, F0 and F1, then nothing (or fails when fail_flush is set).
class RecordingMuxer final : public ProgramStreamMuxer {
  public:
    // The counters live outside the combiner because the downloader makes a new one per event
    // through the factory and destroys it afterwards; tests read them once the run is over.
    // fail_at is compared with the number of feeds recorded so far, so -1 never matches.
    struct Shared {
        int created = 0;
        int destroyed = 0;
        int fail_at = -1;
        bool fail_flush = false;
        int flush_calls = 0;
        int drains = 0;
        std::vector<std::pair<uint8_t, size_t>> feeds;
    };
    explicit RecordingMuxer(Shared& shared) : shared_(shared) { ++shared_.created; }
    ~RecordingMuxer() override { ++shared_.destroyed; }

    void feed(const uint8_t* data, size_t length, uint8_t type, const uint8_t** output,
              int* output_length) override {
        // A drain is counted apart and can neither fail nor be recorded as a feed, so fail_at
        // counts only the other feeds.
        if (type == 255 && length == 0) {
            ++shared_.drains;
            *output = nullptr;
            *output_length = 0;
            return;
        }
        // The failing feed is not recorded: with fail_at 1, feeds holds only the first feed, and
        // the second returns length -1.
        if (static_cast<int>(shared_.feeds.size()) == shared_.fail_at) {
            *output = nullptr;
            *output_length = -1;
            return;
        }
        shared_.feeds.emplace_back(type, length);
        // The marker is 0xA0 plus the type, so type 0 gives 0xA0 and type 1 gives 0xA1. out_ is
        // reused, so the output pointer holds only until the next call.
        out_.assign(1, static_cast<uint8_t>(0xA0 + type));
        out_.insert(out_.end(), data, data + length);
        *output = out_.data();
        *output_length = static_cast<int>(out_.size());
    }

    void flush(const uint8_t** output, int* output_length) override {
        ++shared_.flush_calls;
        if (shared_.fail_flush) {
            *output = nullptr;
            *output_length = -1;
            return;
        }
        // flushed_ counts flush calls on this combiner. Calls 0 and 1 give F0 and F1 of length 1,
        // and the third gives length 0, so flushing until nothing comes takes three calls per
        // event.
        out_.assign(1, static_cast<uint8_t>(0xF0 + flushed_));
        *output = out_.data();
        *output_length = flushed_ < 2 ? 1 : 0;
        ++flushed_;
    }

  private:
    int flushed_ = 0;
    Shared& shared_;
    std::vector<uint8_t> out_;
};

class EventDownloadTest : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(dir); }

    // Every downloader gets the same hooks. Log text, errors, debug text and progress percents
    // collect in the fixture; ask_overwrite counts the questions and returns answer; and the clock
    // is fixed at 0, so logged times and speeds read 0.00. The factory builds each RecordingMuxer
    // on the shared counters.
    EventDownloader make_downloader() {
        DownloadHooks hooks;
        hooks.log = [this](std::string_view text) { log += text; };
        hooks.show_error = [this](std::string_view text) { errors.emplace_back(text); };
        hooks.ask_overwrite = [this] {
            ++questions;
            return answer;
        };
        hooks.progress = [this](const DownloadProgress& progress) {
            percents.push_back(progress.percent);
            if (on_progress) {
                on_progress(progress);
            }
        };
        hooks.debug = [this](std::string_view text) { debug += text; };
        hooks.seconds = [] { return 0.0; };
        return EventDownloader(
            recorder, [this] { return std::make_unique<RecordingMuxer>(muxer); }, hooks);
    }

    // Selects every row. row_count follows the events added so far, so the request must be built
    // after add_event.
    DownloadRequest request_all(bool separate, std::string pattern = "*c") {
        DownloadRequest request;
        request.pattern = std::move(pattern);
        request.directory = dir.string();
        request.separate_streams = separate;
        request.row_count = static_cast<uint32_t>(recorder.events.size());
        request.is_selected = [](uint32_t) { return true; };
        return request;
    }

    // Builds a new downloader each time with the fixture's read capacity, so two runs share only
    // the disk, the recorder, the counters and halt.
    DownloadSummary run(const DownloadRequest& request, bool overwrite = false) {
        EventDownloader downloader = make_downloader();
        downloader.set_read_capacity(capacity);
        return downloader.run(request, overwrite, halt);
    }

    // The expected content of one stream file: the event's blocks of that type, joined in order.
    std::vector<uint8_t> blocks_of(size_t event, uint8_t type) {
        std::vector<uint8_t> bytes;
        for (const auto& block : recorder.events[event].blocks) {
            if (block.type == type) {
                bytes.insert(bytes.end(), block.data.begin(), block.data.end());
            }
        }
        return bytes;
    }

    TempDir dir{"download"};
    FakeEventRecorder recorder;
    RecordingMuxer::Shared muxer;
    std::string log;
    std::string debug;
    std::vector<std::string> errors;
    std::vector<int> percents;
    // Called from the progress hook during a run; tests use it to set halt or to create files
    // mid-download.
    std::function<void(const DownloadProgress&)> on_progress;
    OverwriteAnswer answer = OverwriteAnswer::skip;
    int questions = 0;
    // A capacity of 8192 means one block per read.
    uint32_t capacity = EventDownloader::kDefaultReadCapacity;
    std::atomic<bool> halt{false};
};

TEST_F(EventDownloadTest, SeparateStreamsRouteBlocksByStreamNumber) {
    // Type 0 blocks go to the .m2v and type 1 blocks to the .mp2. The same event is read with one,
    // three and the default number of blocks per read and must give the same files each time.
    // Overwrite is on, so each pass replaces the last one's outputs.
    recorder.add_event("01", {0, 0, 1, 0, 255, 1, 1, 0});
    for (uint32_t read_capacity : {8192u, 3 * 8192u, EventDownloader::kDefaultReadCapacity}) {
        capacity = read_capacity;
        DownloadSummary summary = run(request_all(true), true);
        ASSERT_TRUE(summary.all_done());
        EXPECT_EQ(read_file(dir / "01.m2v"), blocks_of(0, 0)) << read_capacity;
        EXPECT_EQ(read_file(dir / "01.mp2"), blocks_of(0, 1)) << read_capacity;
        // 8 × 8192 = 65536 bytes.
        EXPECT_EQ(summary.events[0].transferred, 8u * 8192);  // the block of type 255 is counted, not written
    }
    // The calls of one event, in order.
    std::vector<std::string> expected = {"open 01", "phys", "alloc", "lbainfo", "seek r 0", "free"};
    // The last six recorder calls belong to the final pass's only event.
    std::vector<std::string> last(recorder.calls.end() - 6, recorder.calls.end());
    EXPECT_EQ(last, expected);
}

TEST_F(EventDownloadTest, FirstGenerationReadsOneBlockPerCallAndGiveTheSameBytes) {
    recorder.single_block_reads = true;
    recorder.add_event("01", {0, 1, 0});
    ASSERT_TRUE(run(request_all(true)).all_done());
    // With one block per read call, three blocks take four read calls and give the same bytes as
    // the bulk path.
    EXPECT_EQ(recorder.read_calls, 4);
    EXPECT_EQ(read_file(dir / "01.m2v"), blocks_of(0, 0));
}

TEST_F(EventDownloadTest, ProgramStreamFeedsTheCombinerRunByRunAndDrainsIt) {
    // Event 01 has the runs 0 0 0, 1 1 and 0, and event 02 the runs 1 and 0: five feeds in all,
    // each followed by one drain that gives nothing. One combiner per event makes created and
    // destroyed 2, and three flush calls per event make 6.
    recorder.add_event("01", {0, 0, 0, 1, 1, 0});
    recorder.add_event("02", {1, 0});
    DownloadSummary summary = run(request_all(false));
    ASSERT_TRUE(summary.all_done());
    // Each run read in one call reaches the combiner in one feed with its type, and every feed that gave
    // output is followed by drains until nothing more comes.
    std::vector<std::pair<uint8_t, size_t>> expected = {
        {0, 3 * 8192}, {1, 2 * 8192}, {0, 8192}, {1, 8192}, {0, 8192}};
    EXPECT_EQ(muxer.feeds, expected);
    EXPECT_EQ(muxer.drains, 5);
    EXPECT_EQ(muxer.created, 2);
    EXPECT_EQ(muxer.destroyed, 2);
    // Each event ends with the flush: called until it gives nothing, its portions written last.
    EXPECT_EQ(muxer.flush_calls, 6);
    std::vector<uint8_t> first = read_file(dir / "01.mpg");
    // Six data blocks, one marker for each of the three feeds, and the two flush bytes: 6 × 8192 +
    // 5.
    ASSERT_EQ(first.size(), 6u * 8192 + 3 + 2);
    EXPECT_EQ(first[0], 0xA0);
    // The second feed's marker follows the first marker and three video blocks, at 1 + 3 × 8192.
    EXPECT_EQ(first[1 + 3 * 8192], 0xA1);
    EXPECT_EQ(first[6 * 8192 + 3], 0xF0);
    EXPECT_EQ(first[6 * 8192 + 4], 0xF1);
    // The last video block comes after three markers and five blocks, at 5 × 8192 + 3.
    EXPECT_TRUE(std::equal(recorder.events[0].blocks[5].data.begin(), recorder.events[0].blocks[5].data.end(),
                           first.begin() + 5 * 8192 + 3));
    EXPECT_FALSE(fs::exists(dir / "01.m2v"));

    // One block per read: one feed per block.
    muxer.feeds.clear();
    capacity = 8192;
    // Overwrite is on because 01.mpg is left from the first run. Event 01's six blocks and event
    // 02's two give 8 feeds, and 01.mpg now holds six blocks, each with its marker, plus the two
    // flush bytes.
    ASSERT_TRUE(run(request_all(false), true).all_done());
    EXPECT_EQ(muxer.feeds.size(), 8u);
    EXPECT_EQ(read_file(dir / "01.mpg").size(), 6u * 8193 + 2);
}

TEST_F(EventDownloadTest, LogsEachStepWithItsExactText) {
    recorder.add_event("01091231235958", {0, 1, 0});
    recorder.add_event("02091231235958", {0});
    // Only row 1, event 02, is selected, using the default pattern. prepare runs first and writes
    // the settings and search lines of the log; run adds the rest.
    DownloadRequest request = request_all(false, kDefaultPattern.data());
    request.is_selected = [](uint32_t row) { return row == 1; };
    EventDownloader downloader = make_downloader();
    bool overwrite = false;
    ASSERT_TRUE(downloader.prepare(request, overwrite));
    downloader.run(request, overwrite, halt);
    // The single block shows as 8 KB, and with the clock fixed at 0 every time and speed shows as
    // 0.00.
    EXPECT_EQ(
        log,
        "\r\nretrieving user file systax... done...\r\nretrieving storage directory... done..."
        "\r\ntesting PC for 02091231235958.mpeg, m2v, or mp2"
        "\r\nInitializing download... done..."
        "\r\nDownloading event '02091231235958'...transferred 8 KB in 0.00 sec... Speed:    0.00 KB/sec..."
        " done...\r\nTotal run time: 0.00 sec... \r\nFinished");
    EXPECT_TRUE(fs::exists(dir / "091231_235958_02.mpg"));
    EXPECT_EQ(percents.front(), 0);
    EXPECT_EQ(percents.back(), 100);
}

TEST_F(EventDownloadTest, AsksOnceAndHonoursTheAnswer) {
    recorder.add_event("01", {0});
    recorder.add_event("02", {0});
    recorder.add_event("03", {0});
    std::ofstream(dir / "02.mpg") << "old";
    std::ofstream(dir / "03.mpg") << "old";
    DownloadRequest request = request_all(false);

    // Cancel: nothing starts.
    answer = OverwriteAnswer::cancel;
    bool overwrite = false;
    // On cancel, prepare returns false after a single question.
    EXPECT_FALSE(make_downloader().prepare(request, overwrite));
    EXPECT_EQ(questions, 1);
    // The search ends at the first existing output.
    EXPECT_NE(log.find("testing PC for 02.mpeg"), std::string::npos);
    EXPECT_EQ(log.find("testing PC for 03"), std::string::npos);
    EXPECT_NE(log.find("   ... FOUND existing event ..."), std::string::npos);

    // No: the existing ones are skipped, the others downloaded.
    answer = OverwriteAnswer::skip;
    // overwrite goes in as true to show that prepare sets it from the answer: skip clears it.
    overwrite = true;
    ASSERT_TRUE(make_downloader().prepare(request, overwrite));
    EXPECT_FALSE(overwrite);
    log.clear();
    DownloadSummary summary = run(request, overwrite);
    // A skipped event still counts as done.
    EXPECT_TRUE(summary.all_done());
    EXPECT_EQ(summary.events[1].outcome, EventOutcome::skipped);
    EXPECT_NE(log.find("\r\nSkipping 02. Event exists. Overwrite disabled."), std::string::npos);
    // 03.mpg keeps its 3 old bytes, while 01.mpg holds one block, its marker and two flush bytes:
    // 8195.
    EXPECT_EQ(read_file(dir / "03.mpg").size(), 3u);
    EXPECT_EQ(read_file(dir / "01.mpg").size(), 8195u);

    // Yes: they are replaced.
    summary = run(request, true);
    EXPECT_EQ(read_file(dir / "03.mpg").size(), 8195u);
}

TEST_F(EventDownloadTest, TwoEventsWithTheSameNameMeetTheFirstOutput) {
    recorder.add_event("01AAA", {0});
    recorder.add_event("01BBB", {1});
    DownloadSummary summary = run(request_all(true));  // both expand to "01"
    EXPECT_EQ(summary.events[0].outcome, EventOutcome::downloaded);
    // The second event meets the first event's output and, without overwrite, is skipped.
    EXPECT_EQ(summary.events[1].outcome, EventOutcome::skipped);
    summary = run(request_all(true), true);
    EXPECT_EQ(summary.events[1].outcome, EventOutcome::downloaded);
    // With overwrite, the second event replaces both files. Its audio block fills 01.mp2, and
    // since it has no video block, 01.m2v is left empty.
    EXPECT_EQ(read_file(dir / "01.mp2"), blocks_of(1, 1));
    EXPECT_TRUE(read_file(dir / "01.m2v").empty());
}

TEST_F(EventDownloadTest, StopKeepsTheBlocksWrittenAndStartsNothingElse) {
    recorder.add_event("01", {0, 0, 0, 0});
    recorder.add_event("02", {0});
    // halt is set from inside the progress hook once two blocks are counted, so the run stops
    // mid-event.
    on_progress = [this](const DownloadProgress& progress) {
        if (progress.transferred == 2 * 8192) {
            halt = true;
        }
    };
    DownloadSummary summary = run(request_all(true));
    EXPECT_TRUE(summary.halted);
    EXPECT_EQ(summary.final_message, kDownloadTerminatedMessage);
    // Event 02 never started, so it has no result.
    ASSERT_EQ(summary.events.size(), 1u);
    EXPECT_EQ(summary.events[0].outcome, EventOutcome::stopped);
    EXPECT_EQ(read_file(dir / "01.m2v").size(), 2u * 8192);
    // A stopped event keeps both of its files under their final names and lists them.
    EXPECT_EQ(summary.events[0].files,
              (std::vector<std::string>{(dir / "01.m2v").string(), (dir / "01.mp2").string()}));
    EXPECT_FALSE(fs::exists(dir / ".01.m2v.part"));
    EXPECT_FALSE(fs::exists(dir / "02.m2v"));
    EXPECT_TRUE(log.ends_with(
        "Speed:    0.00 KB/sec... stopped; partial download kept\r\nTotal run time: 0.00 sec... "
        "\r\n\r\nTerminated by user request."))
        << log;
    EXPECT_EQ(recorder.calls.back(), "free");
}

TEST_F(EventDownloadTest, CombinerErrorEndsTheRun) {
    recorder.add_event("01", {0, 1, 0});
    recorder.add_event("02", {0});
    // The second feed, the audio block, fails.
    muxer.fail_at = 1;
    DownloadSummary summary = run(request_all(false));
    // A combiner error ends the run as halted, so event 02 never starts, and the log closes as it
    // does for a user stop.
    EXPECT_TRUE(summary.halted);
    ASSERT_EQ(summary.events.size(), 1u);
    EXPECT_EQ(summary.events[0].outcome, EventOutcome::failed);
    EXPECT_NE(log.find("\r\n\r\nTerminated due to Data-related Error!transferred 16 KB"), std::string::npos);
    EXPECT_TRUE(log.ends_with("\r\n\r\nTerminated by user request."));
    // The combiner is destroyed without a flush, and the event's partial output is removed,
    // leaving the directory empty.
    EXPECT_EQ(muxer.destroyed, 1);
    EXPECT_EQ(muxer.flush_calls, 0);  // a failed combiner is not asked again
    EXPECT_NE(log.find("KB/sec... failed; the incomplete download was removed"), std::string::npos) << log;
    EXPECT_TRUE(summary.events[0].files.empty());
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(EventDownloadTest, StoppedProgramStreamStillGetsItsEndAndAFailingEndIsADataError) {
    recorder.add_event("01", {0, 0, 0, 0});
    recorder.add_event("02", {0});
    on_progress = [this](const DownloadProgress& progress) {
        if (progress.transferred == 2 * 8192) {
            halt = true;
        }
    };
    DownloadSummary summary = run(request_all(false));
    EXPECT_EQ(summary.events[0].outcome, EventOutcome::stopped);
    std::vector<uint8_t> stopped = read_file(dir / "01.mpg");
    ASSERT_EQ(stopped.size(), 2u * 8192 + 1 + 2);  // the two blocks handled, fed together
    // The flush still runs for a stopped event, so its F1 byte ends the file.
    EXPECT_EQ(stopped.back(), 0xF1);

    on_progress = nullptr;
    halt = false;
    // Second pass: overwrite on, and a flush that fails.
    muxer.fail_flush = true;
    summary = run(request_all(false), true);
    EXPECT_TRUE(summary.halted);
    EXPECT_EQ(summary.events[0].outcome, EventOutcome::failed);
    // 32 KB is event 01's four blocks of 8 KB.
    EXPECT_NE(log.find("\r\n\r\nTerminated due to Data-related Error!transferred 32 KB"), std::string::npos);
    // The overwrite never happened: the earlier file is untouched and no temporary file is left.
    EXPECT_EQ(read_file(dir / "01.mpg"), stopped);
    EXPECT_FALSE(fs::exists(dir / ".01.mpg.part"));
}

TEST_F(EventDownloadTest, ReadErrorIsAFailureNotASuccess) {
    FakeEvent& event = recorder.add_event("01", {0, 0, 0});
    // The read numbered 2 fails, and event 02 follows.
    event.fail_read_at = 2;
    recorder.add_event("02", {0});
    DownloadSummary summary = run(request_all(true));
    EXPECT_FALSE(summary.all_done());
    // A read error fails only its own event; unlike a combiner error, it does not end the run.
    EXPECT_EQ(summary.events[0].outcome, EventOutcome::failed);
    EXPECT_EQ(summary.events[1].outcome, EventOutcome::downloaded);
    EXPECT_NE(
        log.find("KB/sec... failed to read the event from the module; the incomplete download was removed"),
        std::string::npos);
    // The module's error code reaches the debug text.
    EXPECT_NE(debug.find("ulErr=1\r\n"), std::string::npos);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    // Only event 02's files remain, because event 01's partial files are removed.
    EXPECT_EQ(names, (std::vector<std::string>{"02.m2v", "02.mp2"}));
}

TEST_F(EventDownloadTest, UncreatableOutputIsReportedAndTheNextEventGoesOn) {
    recorder.add_event("01", {0});
    recorder.add_event("02", {0});
    fs::create_directory(dir / "01.mp2");  // the audio file cannot be made
    DownloadSummary summary = run(request_all(true), true);
    EXPECT_EQ(summary.events[0].outcome, EventOutcome::failed);
    EXPECT_EQ(summary.events[1].outcome, EventOutcome::downloaded);
    // The failure is shown once through show_error, with exactly this text, and is also logged.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "File " + (dir / "01.mp2").string() + ":Cannot Open File");
    EXPECT_NE(log.find("'01'... failed to create 01"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "01.m2v"));  // the video file made before is not left behind
}

// A full disk, injected as a file-size limit on the second of three events.
TEST_F(EventDownloadTest, FailedWriteIsReportedAndLeavesNoFinishedLookingFile) {
    recorder.add_event("01", {0, 1});
    recorder.add_event("02", std::vector<uint8_t>(64, 0));
    recorder.add_event("03", {0});
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limit = saved;
    // With SIGXFSZ ignored, a write past this 100000-byte limit fails with EFBIG instead of ending
    // the process. Event 01's one block per file fits, event 02's 64 blocks (524288 bytes) do not,
    // and event 03 fits again.
    limit.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    // The old limit is restored right after the run, before any expectation, so a failing check
    // cannot leave it lowered.
    DownloadSummary summary = run(request_all(true));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(summary.events[0].outcome, EventOutcome::downloaded);
    EXPECT_EQ(summary.events[1].outcome, EventOutcome::failed);
    EXPECT_EQ(summary.events[2].outcome, EventOutcome::downloaded);
    EXPECT_NE(log.find(" failed to write " + (dir / "02.m2v").string() +
                       ": File too large; the incomplete download was removed"),
              std::string::npos)
        << log;
    EXPECT_FALSE(summary.all_done());
    EXPECT_TRUE(summary.events[1].files.empty());
    EXPECT_FALSE(fs::exists(dir / "02.m2v"));
    EXPECT_FALSE(fs::exists(dir / "02.mp2"));
    EXPECT_FALSE(fs::exists(dir / ".02.m2v.part"));
    EXPECT_FALSE(fs::exists(dir / ".02.mp2.part"));

    // With room again, the existing ones are skipped and exactly the missing one comes, whole.
    log.clear();
    summary = run(request_all(true));
    ASSERT_TRUE(summary.all_done());
    EXPECT_EQ(summary.events[0].outcome, EventOutcome::skipped);
    EXPECT_EQ(summary.events[1].outcome, EventOutcome::downloaded);
    EXPECT_EQ(summary.events[2].outcome, EventOutcome::skipped);
    EXPECT_EQ(read_file(dir / "02.m2v"), blocks_of(1, 0));
    EXPECT_EQ(read_file(dir / "02.mp2"), blocks_of(1, 1));
}

TEST_F(EventDownloadTest, LeftoversOfAKilledRunAreNeitherExistingOutputsNorKept) {
    recorder.add_event("01", {0, 1});
    recorder.add_event("02", {0});
    recorder.add_event("03", {0});
    // Hidden .part files left by a killed run must not count as outputs of event 01.
    std::ofstream(dir / ".01.m2v.part") << "killed";
    std::ofstream(dir / ".01.mp2.part") << "killed";
    std::ofstream(dir / "03.m2v") << "old";  // a killed overwrite left its new copy beside it
    std::ofstream(dir / ".03.m2v.part") << "killed";
    DownloadRequest request = request_all(true);
    // Row 1, event 02, is left out, so events[1] in the summary is event 03.
    request.is_selected = [](uint32_t row) { return row != 1; };
    bool overwrite = false;
    EventDownloader downloader = make_downloader();
    ASSERT_TRUE(downloader.prepare(request, overwrite));
    EXPECT_EQ(log.find("testing PC for 01.mpeg, m2v, or mp2   ... FOUND"), std::string::npos) << log;
    EXPECT_EQ(questions, 1);  // asked for 03 only
    DownloadSummary summary = downloader.run(request, overwrite, halt);
    ASSERT_TRUE(summary.all_done());
    EXPECT_EQ(summary.events[0].outcome, EventOutcome::downloaded);
    EXPECT_EQ(read_file(dir / "01.m2v"), blocks_of(0, 0));
    EXPECT_EQ(read_file(dir / "01.mp2"), blocks_of(0, 1));
    EXPECT_EQ(summary.events[1].outcome, EventOutcome::skipped);
    // The answer is skip, so the old 03.m2v stays.
    EXPECT_EQ(read_file(dir / "03.m2v").size(), 3u);
    // No .part file is left after the run, including the one beside the skipped event 03.
    for (const auto& entry : fs::directory_iterator(dir)) {
        EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
    }
}

TEST_F(EventDownloadTest, AFileThatAppearsDuringTheDownloadIsReplacedOnlyWithOverwrite) {
    recorder.add_event("01", {0, 0, 1, 0});
    for (bool separate : {false, true}) {
        const fs::path appearing = dir / (separate ? "01.mp2" : "01.mpg");
        // After the first block, a file appears at one of the event's output names: 01.mpg for the
        // program stream, 01.mp2 for separate streams.
        on_progress = [&](const DownloadProgress& progress) {
            if (progress.transferred == 8192) {
                std::ofstream(appearing) << "mine";
            }
        };
        log.clear();
        DownloadSummary summary = run(request_all(separate));
        // Without overwrite, the event fails with the text of EEXIST and removes all of its own
        // files, leaving only the appearing one.
        EXPECT_EQ(summary.events[0].outcome, EventOutcome::failed);
        EXPECT_NE(log.find(" failed to write " + appearing.string() +
                           ": File exists; the incomplete download was removed"),
                  std::string::npos)
            << log;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            names.push_back(entry.path().filename().string());
        }
        // The video file was whole, but an event keeps all its files or none.
        EXPECT_EQ(names, std::vector<std::string>{appearing.filename().string()});
        EXPECT_EQ(read_file(appearing), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));

        // With overwrite, the appearing file is replaced by the download.
        summary = run(request_all(separate), true);
        EXPECT_EQ(summary.events[0].outcome, EventOutcome::downloaded);
        EXPECT_GT(read_file(appearing).size(), 4u);
        // The directory is emptied for the next pass of the loop.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
}

TEST_F(EventDownloadTest, HostileNamesStayInsideTheTargetDirectory) {
    // Each dot, slash, backslash and newline in the event names becomes an underscore: ../../etc/x
    // gives six underscores, etc, one more underscore and x, and the second name gives a and three
    // underscores.
    recorder.add_event("../../etc/x", {0});
    recorder.add_event(std::string("a\n/\\"), {0});
    DownloadSummary summary = run(request_all(false, "*c*y*m*d*h*i"));
    ASSERT_TRUE(summary.all_done());
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"______etc_x.mpg", "a___.mpg"}));
}

TEST_F(EventDownloadTest, ProgressAdvancesEvenlyOverHugeEvents) {
    // 5 GiB of blocks that are counted but not written (type 255).
    FakeEvent& event = recorder.add_event("01", {});
    // 131072 blocks of 8192 bytes make 1 GiB, so the total goes beyond 2^32 bytes. sectors is set
    // to 16 per block.
    event.dataless_blocks = 5u * 131072;
    event.sectors = 5u * 131072 * 16;
    int at_half = -1;
    on_progress = [&](const DownloadProgress& progress) {
        // Halfway is 2.5 GiB, where the percent must be within 1 of 50.
        if (progress.transferred == 5ull * 131072 * 8192 / 2) {
            at_half = progress.percent;
        }
    };
    ASSERT_TRUE(run(request_all(true)).all_done());
    EXPECT_NEAR(at_half, 50, 1);
    // Apart from the first and last reports, the percents never go down, and the highest one is
    // 100.
    EXPECT_TRUE(std::is_sorted(percents.begin() + 1, percents.end() - 1));
    EXPECT_EQ(*std::max_element(percents.begin(), percents.end()), 100);
}

TEST_F(EventDownloadTest, EmptyEventGivesEmptyFiles) {
    // An event with no blocks still creates both stream files, empty.
    recorder.add_event("01", {});
    DownloadSummary summary = run(request_all(true));
    ASSERT_TRUE(summary.all_done());
    EXPECT_TRUE(fs::exists(dir / "01.m2v"));
    EXPECT_TRUE(read_file(dir / "01.mp2").empty());
    EXPECT_NE(log.find("transferred 0 KB"), std::string::npos);
}

TEST_F(EventDownloadTest, RequestChecksComeInOrder) {
    recorder.add_event("01", {0});
    DownloadRequest request = request_all(false, " x");
    request.directory = (dir / "missing").string();
    // check_download_request reports one problem at a time. With both the pattern and the
    // directory invalid, the pattern comes first, then the directory, then an empty selection.
    EXPECT_EQ(check_download_request(request), RequestProblem::invalid_pattern);
    request.pattern = "x";
    EXPECT_EQ(check_download_request(request), RequestProblem::invalid_directory);
    request.directory = dir.string();
    request.is_selected = [](uint32_t) { return false; };
    EXPECT_EQ(check_download_request(request), RequestProblem::nothing_selected);
    request.is_selected = [](uint32_t) { return true; };
    EXPECT_EQ(check_download_request(request), RequestProblem::none);
}

}  // namespace
}  // namespace tapelift::engine
