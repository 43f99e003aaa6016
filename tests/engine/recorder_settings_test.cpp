// The DVR Settings and Setup Disk logic against a fake recorder: the bit-rate check, the clock record,
// the format parameters and the two format paths.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tapelift/engine/disk_format.h"
#include "tapelift/engine/mpeg_settings.h"
#include "tapelift/engine/pc_clock.h"

namespace tapelift::testing {
namespace {

using namespace engine;

// Records every command; reports the disk it is given.
class FakeRecorderControl final : public RecorderControl {
  public:
    // Copied out by get_disk_parameters, so each test sets in this field the disk the recorder
    // should report.
    DiskParameters disk;
    // Every command that returns a status returns this value; a test sets it to 0 to play a
    // recorder that could not be sent the request.
    int32_t send_result = 1;
    // Names of the calls in the order they arrived, so a test can check both which commands were
    // sent and their sequence.
    std::vector<std::string> calls;
    FormatLabel label{};
    uint32_t format_size = 0;
    std::vector<uint32_t> setup_words;

    int32_t set_time(uint8_t, const DateRecordBytes&) override { return record("set_time"); }
    int32_t get_mpeg_parameters(uint8_t, uint8_t, MpegParameterBytes*) override { return record("get_mpeg"); }
    int32_t set_mpeg_parameters(uint8_t, uint8_t, const MpegParameterBytes&) override {
        return record("set_mpeg");
    }
    int32_t create_param_file(uint8_t) override { return record("param"); }
    int32_t create_default_param_file(uint8_t) override { return record("default_param"); }
    int32_t restart_board(uint8_t) override { return record("restart"); }
    int32_t create_image(uint8_t) override { return record("create_image"); }
    int32_t burn_image(uint8_t) override { return record("burn_image"); }
    // Logged like the other calls, but it returns nothing, so send_result cannot make the disk
    // query fail.
    void get_disk_parameters(uint8_t, uint8_t, DiskParameters* parameters) override {
        record("disk");
        *parameters = disk;
    }
    // Keeps the size and label it was given, so a test can compare them with the computed format
    // parameters.
    int32_t format_disk(uint8_t, uint8_t, uint32_t size, const FormatLabel& l) override {
        format_size = size;
        label = l;
        return record("format");
    }
    int32_t setup_disk(uint8_t, uint8_t, uint32_t w1, uint32_t w2, uint32_t w3) override {
        setup_words = {w1, w2, w3};
        return record("setup");
    }

  private:
    // The one place each command is logged and given its answer, which keeps the log and the
    // returned status in step.
    int32_t record(const char* call) {
        calls.emplace_back(call);
        return send_result;
    }
};

// Two ranges give two messages: 121 to 255 gets the 0-to-120 message, while anything outside 0 to
// 255 or not an integer gets the 0-to-255 one. Surrounding spaces are accepted.
TEST(MpegSettings, BitRateEntryIsCheckedAsTheDialogDoes) {
    EXPECT_EQ(check_bit_rate_text("120").value, 120);
    EXPECT_EQ(check_bit_rate_text("0").value, 0);
    EXPECT_EQ(check_bit_rate_text(" 80 ").value, 80);
    EXPECT_EQ(check_bit_rate_text("121").message, "Enter an integer between 0 and 120.");
    EXPECT_EQ(check_bit_rate_text("255").message, "Enter an integer between 0 and 120.");
    for (const char* bad : {"256", "-1", "abc", "", "12.5", "1000"}) {
        EXPECT_FALSE(check_bit_rate_text(bad).value.has_value()) << bad;
        EXPECT_EQ(check_bit_rate_text(bad).message, "Enter an integer between 0 and 255.") << bad;
    }
}

// The default settings pass the check and survive a round trip through the nine parameter bytes
// unchanged.
TEST(MpegSettings, ValuesOutsideTheListsAreNamedAndRefused) {
    MpegSettings s;
    EXPECT_FALSE(mpeg_settings_problem(s));
    EXPECT_EQ(MpegSettings::from_bytes(s.to_bytes()), s);
    EXPECT_EQ(s.to_bytes(), (MpegParameterBytes{80, 1, 7, 0, 0, 0, 3, 5, 0}));

    s.resolution = kResolutionSif;  // read from the recorder, sent back as it was
    EXPECT_FALSE(mpeg_settings_problem(s));
    // Each lambda changes one field of fresh default settings, so every refusal comes from that
    // field alone; n_factor is tried on both sides of its range.
    for (auto change : std::vector<void (*)(MpegSettings&)>{
             [](MpegSettings& m) { m.bit_rate = 121; }, [](MpegSettings& m) { m.resolution = 3; },
             [](MpegSettings& m) { m.audio_bit_rate = 14; }, [](MpegSettings& m) { m.vbr_off = 2; },
             [](MpegSettings& m) { m.audio_mode = 4; }, [](MpegSettings& m) { m.gop_structure = 4; },
             [](MpegSettings& m) { m.n_factor = 0; }, [](MpegSettings& m) { m.n_factor = 20; }}) {
        MpegSettings bad;
        change(bad);
        EXPECT_TRUE(mpeg_settings_problem(bad));
    }
    EXPECT_EQ(audio_bit_rate_name(7), "128");
    EXPECT_EQ(audio_mode_name(3), "Monarual");
    EXPECT_EQ(gop_structure_name(3), "IBBP");
    EXPECT_EQ(resolution_name(0), "1/2 D1");
    // A value outside the list is named by its number rather than refused.
    EXPECT_EQ(gop_structure_name(9), "unknown (9)");
}

TEST(PcClock, LastSecondOf2009GivesTheDialogsRecord) {
    std::tm t{};
    t.tm_year = 109;
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 59;
    t.tm_wday = 4;
    // The month is stored counting from 1: tm_mon 11 becomes 12.
    EXPECT_EQ(date_record_from(t), (DateRecordBytes{59, 59, 23, 31, 12, 217, 7}));
    EXPECT_EQ(clock_text(t), "Thu Dec 31 23:59:59 2009\n");
    t.tm_mday = 5;
    // A day below 10 is padded with a space, giving "Dec  5".
    EXPECT_EQ(clock_text(t), "Thu Dec  5 23:59:59 2009\n");
}

TEST(DiskFormat, ParametersFollowTheCapacityWithoutOverflow) {
    FormatParameters p = compute_format_parameters(2000000);
    EXPECT_EQ(p.partition_size, 2000000u);
    // The image takes half the capacity: 2000000 gives 1000000.
    EXPECT_EQ(p.image_size, 1000000u);
    EXPECT_EQ(p.index_size, 8192u);
    EXPECT_EQ(p.setup_constant, 4096u);
    p = compute_format_parameters(500000);
    EXPECT_EQ(p.image_size, 250000u);
    // 500000 / 128 truncates to 3906, while 2000000 gives 8192 rather than 15625.
    EXPECT_EQ(p.index_size, 3906u);
    p = compute_format_parameters(0xFFFFFFFFu);
    EXPECT_EQ(p.partition_size, 0xFFFFFFFFu);
    // The largest capacity still halves to 0x7FFFFFFF instead of wrapping around.
    EXPECT_EQ(p.image_size, 0x7FFFFFFFu);
}

TEST(DiskFormat, ReportedDiskIsFormattedAndSetUpWithTheMarker) {
    FakeRecorderControl recorder;
    recorder.disk.present = 1;
    recorder.disk.capacity = 500000;
    bool file_system_touched = false;
    // Both steps set the same flag, so a call to either one can be detected.
    FormatFileSystemSteps steps{[&] { return file_system_touched = true; },
                                [&] { return file_system_touched = true; }};
    FormatOutcome outcome = format_module(recorder, 3, 1, "QUORAX", steps);
    EXPECT_TRUE(outcome.disk_reported);
    EXPECT_TRUE(outcome.status) << outcome.status.error().sentence;
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"disk", "format", "setup"}));
    EXPECT_EQ(recorder.format_size, 500000u);
    // The three set-up words are the image size, index size and set-up constant computed for
    // 500000.
    EXPECT_EQ(recorder.setup_words, (std::vector<uint32_t>{250000, 3906, 4096}));
    EXPECT_EQ(std::string(recorder.label.data()), "QUORAX");
    // The six characters of the label are followed by a terminating zero.
    EXPECT_EQ(recorder.label[6], 0);
    EXPECT_FALSE(file_system_touched);

    // A format request that cannot be sent is not followed by the set-up.
    FakeRecorderControl silent;
    silent.disk.present = 1;
    silent.send_result = 0;
    outcome = format_module(silent, 3, 1, "QUORAX", steps);
    ASSERT_FALSE(outcome.status);
    // The code kept in the error is the send result itself, 0 here, because the recorder returned
    // nothing else.
    EXPECT_EQ(outcome.status.error().code, 0);  // the devctl send result
    EXPECT_EQ(outcome.status.error().sentence, "The format request could not be sent to the recorder.");
    // The format request failed, so the set-up request is never sent.
    EXPECT_EQ(silent.calls, (std::vector<std::string>{"disk", "format"}));
}

TEST(DiskFormat, UnreportedDiskLosesItsFlagAndLabelOnly) {
    FakeRecorderControl recorder;
    std::vector<std::string> steps_run;
    FormatFileSystemSteps steps{[&] {
                                    steps_run.push_back("flag");
                                    return true;
                                },
                                [&] {
                                    steps_run.push_back("label");
                                    return true;
                                }};
    FormatOutcome outcome = format_module(recorder, 3, 0, "QUORAX", steps);
    EXPECT_FALSE(outcome.disk_reported);
    EXPECT_TRUE(outcome.status);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"disk"}));
    // Only the disk query reaches the recorder; the file-system steps run instead, flag before
    // label.
    EXPECT_EQ(steps_run, (std::vector<std::string>{"flag", "label"}));

    steps.erase_label = [] { return false; };
    // A failing label step makes the whole format fail, even though the flag step succeeded.
    const FormatOutcome unlabelled = format_module(recorder, 3, 0, "QUORAX", steps);
    ASSERT_FALSE(unlabelled.status);
    EXPECT_EQ(unlabelled.status.error().sentence, "The module's label could not be erased.");
    EXPECT_EQ(format_question("Drive 2", 5).substr(0, 38), "***** About to format Drive 2 (ID:5) *");
}

}  // namespace
}  // namespace tapelift::testing
