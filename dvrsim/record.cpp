// dvrsim record DIR [--name NAME] INPUT.mpg [--start "YYYY-MM-DD HH:MM:SS"]
// The input's audio is first repacked one frame per packet, as the recorder's encoder delivers it.

#include "dvrsim/record.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <vector>

#include "dvrsim/command_arguments.h"
#include "dvrsim/commands.h"
#include "dvrsim/encoder_framing.h"
#include "dvrsim/mpeg_stream_probe.h"
#include "platform/byte_order.h"
#include "platform/volume_list.h"
#include "recfs/calendar/recorder_clock.h"
#include "recfs/calendar/recorder_date.h"
#include "recfs/public/log_sink.h"
#include "recfs/public/program_stream_source.h"
#include "recfs/public/simulation.h"
#include "recfs/public/stream_attributes.h"
#include "recfs/recfs.h"

namespace tapelift::dvrsim {

namespace {

namespace fs = std::filesystem;

// Result of the stream-file exports on success.
constexpr int32_t kStreamOk = 0;
// The channel number that the default event name starts with; recorder_event_name prints it modulo
// 100 as two digits, so default names begin with "01".
constexpr uint32_t kEventChannel = 1;
// Transfer steps that move nothing before a recording is taken to have stalled.
constexpr int kStallSteps = 100000;

// These fields are filled by the CLI11 options in add_record_command. The marker keeps its default
// unless --marker is given, and help shows that default through capture_default_str.
struct RecordOptions {
    std::string dir;
    std::string name;
    std::string input;
    std::string start;
    std::string marker = "QUORAX";
    bool verbose = false;
};

// What the recorder's encoder would have set: rates, standard and sampling rate of the material.
void describe_material(uint32_t stream, const StreamProperties& properties) {
    // This reads the new event's attributes, overwrites only the rate fields and the two flag
    // fields, and writes the result back, so every other field the library set stays as it was.
    recfs::StreamAttributes attributes;
    if (!recfs::read_stream_attributes(stream, attributes)) {
        fail(kExitProblems, "cannot read the attributes of the new event.");
    }
    if (properties.video) {
        attributes.video_rate = video_rate_byte(*properties.video);
        // Bits 1 and 2 of flags hold the video standard code, and the mask clears both bits before
        // the new code goes in: PAL (1) gives 0b010 and NTSC (3) gives 0b110.
        attributes.flags = (attributes.flags & ~(3u << 1)) | (video_standard_code(*properties.video) << 1);
    }
    if (properties.audio) {
        attributes.audio_rate_code = audio_rate_code(*properties.audio);
        // The frame size is narrowed to 16 bits to fit the attribute field.
        attributes.audio_frame_bytes = static_cast<uint16_t>(properties.audio->frame_bytes);
    }
    // Bits 22 and 23 hold the sampling-rate code. They are written even when there is no audio,
    // because audio_sample_rate_code takes the optional and has its own code for none.
    attributes.flags = (attributes.flags & ~(3u << 22)) | (audio_sample_rate_code(properties.audio) << 22);
    if (!recfs::write_stream_attributes(stream, attributes)) {
        fail(kExitProblems, "cannot write the attributes of the new event.");
    }
}

// Closes what a failed recording left open, then fails.
[[noreturn]] void abandon(int code, const std::string& message, uint32_t stream) {
    // A stream of 0 means no event was opened yet; callers pass 0 until MainCreateStreamFileEx has
    // succeeded.
    if (stream != 0) {
        MainCloseStreamFile(stream);
    }
    // The module is shut down the same way as at the end of a successful recording before fail
    // ends the run.
    recfs::stop_without_eject();
    fail(code, message);
}

// The input rewritten with its audio packed as the recorder's encoder packs it, in a temporary file that
// lives as long as this object.
class EncoderFramedCopy {
  public:
    // mkstemp creates a uniquely named file and writes its name over the XXXXXX in the pattern.
    // The descriptor is closed at once because frame_audio_like_encoder writes to the file by
    // path.
    EncoderFramedCopy(const std::string& input, bool verbose) {
        std::string pattern = (fs::temp_directory_path() / "dvrsim-record-XXXXXX").string();
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) {
            fail(kExitCannotStart,
                 "cannot create a temporary file in " + fs::temp_directory_path().string() + ".");
        }
        ::close(fd);
        path_ = pattern;
        EncoderFramingReport report;
        std::string error;
        if (!frame_audio_like_encoder(input, path_, report, error)) {
            fail(kExitCannotStart, error);
        }
        if (verbose) {
            std::cerr << "dvrsim: " << report.audio_packets_in << " audio packets repacked as "
                      << report.audio_frames_out << " frames\n";
        }
        // This is printed whether or not --verbose is set, because the framed copy leaves these
        // bytes out of the recording.
        if (report.skipped_audio_bytes != 0 || report.dropped_audio_packets != 0) {
            std::cerr << "dvrsim: " << report.skipped_audio_bytes
                      << " audio bytes outside whole MPEG audio frames and " << report.dropped_audio_packets
                      << " broken audio packets were left out.\n";
        }
    }
    // Copying is deleted so that only one object owns the temporary file and the destructor
    // removes it once.
    EncoderFramedCopy(const EncoderFramedCopy&) = delete;
    EncoderFramedCopy& operator=(const EncoderFramedCopy&) = delete;
    // The error_code overload keeps the destructor from throwing when the file is already gone.
    ~EncoderFramedCopy() {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }

    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// The first word, 12, is the byte count after it (the 4-byte entry count plus two 4-byte entries).
// The second word is the entry count, and each entry is a 16-bit stream id followed by a 16-bit
// type.
std::vector<uint8_t> video_and_audio_config() {
    // Two entries: video 0xE0 of type 2, audio 0xC0 of type 3, as the recorder's first input uses them.
    std::vector<uint8_t> config(4 + 4 + 8);
    tapelift::platform::store_u32_le(config.data(), 0, 12);
    tapelift::platform::store_u32_le(config.data(), 4, 2);
    tapelift::platform::store_u16_le(config.data(), 8, 0xE0);
    tapelift::platform::store_u16_le(config.data(), 10, recfs::kInjectVideoType);
    tapelift::platform::store_u16_le(config.data(), 12, 0xC0);
    tapelift::platform::store_u16_le(config.data(), 14, recfs::kInjectAudioType);
    return config;
}

void run_record(const RecordOptions& options) {
    recfs::set_log_sink(options.verbose ? recfs::LogSink([](std::string_view line) { std::cerr << line; })
                                        : recfs::LogSink([](std::string_view) {}));

    // When --start is not given, the start time is now on the local recorder clock, in seconds
    // since 2000.
    uint32_t start_seconds = recfs::LocalRecorderClock().seconds_since_2000();
    if (!options.start.empty()) {
        auto parsed = parse_recorder_time(options.start);
        if (!parsed) {
            fail(kExitCannotStart, "cannot read the start time \"" + options.start +
                                       "\" (use \"YYYY-MM-DD HH:MM:SS\", years 2000 to 2099).");
        }
        start_seconds = *parsed;
    }
    // The default name is 14 characters (two for the channel and twelve for the time), which fits
    // the 15-character limit checked below.
    const std::string name =
        options.name.empty() ? recorder_event_name(kEventChannel, start_seconds) : options.name;
    // An empty name cannot reach this check, because an empty --name is replaced by the default.
    // Only the listed characters pass, and at most 15 of them.
    if (name.size() > 15 || name.find_first_of("/\\") != std::string::npos ||
        name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-.") !=
            std::string::npos) {
        fail(kExitCannotStart,
             "the event name \"" + name + "\" must be 1 to 15 letters, digits, '_', '-' or '.'.");
    }

    // The input is probed before the module is mounted, so an unreadable input or one without
    // video stops the run before anything on the module changes.
    StreamProperties properties;
    std::string error;
    if (!probe_program_stream(options.input, properties, error)) {
        fail(kExitCannotStart, error);
    }
    // Video is required, but audio may be missing; describe_material then leaves the audio fields
    // as they were and writes only the sampling-rate code.
    if (!properties.video) {
        fail(kExitCannotStart, options.input + " holds no MPEG video sequence header.");
    }

    const int32_t drive = find_module_drive(options.dir, options.marker);
    // The framed copy is made before mounting and lives until run_record returns, so the inject
    // source stays on disk for the whole recording.
    const EncoderFramedCopy framed(options.input, options.verbose);
    SimSetDrive(static_cast<uint8_t>(drive));
    if (InitSimulation(1) != 0) {
        recfs::stop_without_eject();
        fail(kExitCannotStart, "cannot mount the module in " + options.dir + ".");
    }
    const uint8_t slot = recfs::current_slot();
    // No stream is open yet, so abandon gets 0 and only shuts the module down.
    if (recfs::stream_file_exists(slot, name.c_str())) {
        abandon(kExitCannotStart, "the module already holds an event named " + name + ".", 0);
    }
    uint32_t stream = 0;
    if (MainCreateStreamFileEx(slot, name.c_str(), 0, &stream) != kStreamOk) {
        abandon(kExitProblems, "cannot create the event " + name + " (is the stream partition full?).", 0);
    }
    // The attributes are set on the empty event before any material is injected.
    describe_material(stream, properties);

    // The library clock follows the inject timing from the chosen start time while recording.
    // follow_system_time at the end switches it back.
    recfs::follow_inject_time(start_seconds);
    // The source that gets injected is the repacked copy, not the original input.
    if (MCH_InitializeInject(framed.path().c_str()) != 0) {
        abandon(kExitProblems, "cannot read " + options.input + " as the inject source.", stream);
    }
    const std::vector<uint8_t> config = video_and_audio_config();
    uint32_t recording = 0;
    if (MCH_InitializeRecording(stream, 1, config.data(), 0, &recording) != 0) {
        abandon(kExitProblems, "cannot set up the recording of " + name + ".", stream);
    }
    // Failures from here on are counted instead of ending the run, so the recording is still
    // stopped, closed and reported; the count decides the exit code at the end.
    int problems = 0;
    if (MCH_StartRecording(recording) != 0) {
        ++problems;
    }
    uint32_t blocks = recfs::recording_next_block(recording);
    // Each MCH_RecordCont step is one transfer step. idle counts consecutive steps in which the
    // next block number did not move and drops back to 0 on any progress, so the loop ends when
    // the recording stops or after 100000 idle steps in a row.
    for (int idle = 0; recfs::recording_running(recording) && idle < kStallSteps;) {
        uint32_t appended = 0;
        MCH_RecordCont(&appended);
        const uint32_t now = recfs::recording_next_block(recording);
        idle = now == blocks ? idle + 1 : 0;
        blocks = now;
    }
    // If the recording is still running after the loop, it left by the stall limit.
    if (recfs::recording_running(recording)) {
        std::cerr << "dvrsim: the recording stalled; it was stopped early.\n";
        ++problems;
    }
    // The block count is read again just before stopping, and this is the number reported.
    blocks = recfs::recording_next_block(recording);
    if (MCH_StopRecording(recording) != 0) {
        ++problems;
    }
    if (MCH_CloseRecording(recording) != 0) {
        ++problems;
    }
    recfs::follow_system_time();

    // The duration is in fiftieths of a second, as the print below shows. 1234 prints as 24 s plus
    // 34 × 2 = 68 hundredths, giving "24.68 s"; the two digits are printed separately to keep the
    // leading zero.
    uint32_t duration = 0;
    MainGetStreamFileLength(stream, &duration);
    if (MainCloseStreamFile(stream) != kStreamOk) {
        ++problems;
    }
    recfs::stop_without_eject();

    const recfs::RecorderDate date = recfs::break_down_recorder_time(start_seconds);
    char when[32];
    std::snprintf(when, sizeof when, "%04u-%02u-%02u %02u:%02u:%02u", date.year, date.month, date.day,
                  date.hours, date.minutes, date.seconds);
    std::cout << "Recorded event " << name << " (start " << when << "): " << blocks << " blocks, duration "
              << duration / 50 << "." << (duration % 50) * 2 / 10 << (duration % 50) * 2 % 10 << " s\n";
    // The event is already closed and stays on the module even though it holds no blocks.
    if (blocks == 0) {
        fail(kExitProblems, options.input + " ended before its first sequence header; the event is empty.");
    }
    if (problems != 0) {
        fail(kExitProblems, "the recording of " + name + " finished with errors.");
    }
}

}  // namespace

// sscanf must fill exactly six fields. A trailing character fills the seventh (%c) and is
// rejected. Requiring 19 characters rejects short fields such as a one-digit month, since %2u also
// accepts a single digit.
std::optional<uint32_t> parse_recorder_time(const std::string& text) {
    unsigned year = 0, month = 0, day = 0, hours = 0, minutes = 0, seconds = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%4u-%2u-%2u %2u:%2u:%2u%c", &year, &month, &day, &hours, &minutes,
                    &seconds, &tail) != 6 ||
        text.size() != 19) {
        return std::nullopt;
    }
    // Only the upper year bound is checked here; the other ranges are left to recorder_time_of.
    if (year > 2099) {
        return std::nullopt;
    }
    recfs::RecorderDate date;
    date.seconds = static_cast<uint8_t>(seconds);
    date.minutes = static_cast<uint8_t>(minutes);
    date.hours = static_cast<uint8_t>(hours);
    date.day = static_cast<uint8_t>(day);
    date.month = static_cast<uint8_t>(month);
    date.year = static_cast<uint16_t>(year);
    return recfs::recorder_time_of(date);
}

// Each field is printed as two zero-padded digits, and channel and year are taken modulo 100 to
// keep them to two digits, for 14 characters in all.
std::string recorder_event_name(uint32_t channel, uint32_t start_seconds_since_2000) {
    const recfs::RecorderDate date = recfs::break_down_recorder_time(start_seconds_since_2000);
    char name[32];
    std::snprintf(name, sizeof name, "%02u%02u%02u%02u%02u%02u%02u", channel % 100, date.year % 100u,
                  date.month, date.day, date.hours, date.minutes, date.seconds);
    return name;
}

void add_record_command(CLI::App& app) {
    // The options are held by a shared_ptr so the callback can read them after parsing, once this
    // function has returned.
    auto options = std::make_shared<RecordOptions>();
    CLI::App* record = app.add_subcommand("record", "Record a program stream into a new event of a module");
    record->add_option("DIR", options->dir, "Directory of the module volume")->required();
    record->add_option("INPUT", options->input, "MPEG-2 program stream to record")->required();
    record->add_option("--name", options->name,
                       "Event name (default: channel 01 and the start time, as 01YYMMDDHHMMSS)");
    record->add_option("--start", options->start, "Start time \"YYYY-MM-DD HH:MM:SS\" (default: now)");
    record->add_option("--marker", options->marker, "Drive marker (volume label)")->capture_default_str();
    record->add_flag("-v,--verbose", options->verbose, "Library diagnostics to stderr");
    record->callback([options] { run_record(*options); });
}

}  // namespace tapelift::dvrsim
