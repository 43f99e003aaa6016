/*
 * Renders a SimulatedRecorder's state, clock and module facts as one indented JSON document. The
 * two helpers format a recorder time as a calendar string and name the nine MPEG parameter bytes
 * of a channel. recorder_status_json reads the recorder's state and clock once and nests them into
 * fixed sections.
 */
#include "dvrsim/recorder/recorder_status.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace tapelift::dvrsim {
namespace {

// Breaks the recorder seconds down with recfs and prints them as "YYYY-MM-DD hh:mm:ss". The
// 32-byte buffer holds the 19 characters plus the terminator, and snprintf truncates rather than
// overflows.
std::string date_text(uint32_t recorder_time) {
    const recfs::RecorderDate d = recfs::break_down_recorder_time(recorder_time);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{d.year}, unsigned{d.month},
                  unsigned{d.day}, unsigned{d.hours}, unsigned{d.minutes}, unsigned{d.seconds});
    return text;
}

// Maps positions 0 to 8 of the parameter array to key names, so this order must match the byte
// layout of MpegParameters.
nlohmann::json mpeg_json(const MpegParameters& p) {
    return {{"bit_rate", p[0]},      {"resolution", p[1]}, {"audio_bit_rate", p[2]},
            {"vbr_off", p[3]},       {"aspect", p[4]},     {"audio_mode", p[5]},
            {"gop_structure", p[6]}, {"n_factor", p[7]},   {"reserved", p[8]}};
}

}  // namespace

std::string recorder_status_json(const SimulatedRecorder& recorder) {
    const RecorderState& s = recorder.state();
    const SimulatedRecorderClock& clock = recorder.clock();
    // One object per channel, in the order of state_.mpeg.
    nlohmann::json channels = nlohmann::json::array();
    for (const MpegParameters& p : s.mpeg) {
        channels.push_back(mpeg_json(p));
    }
    // "set_to" stays a string, empty when the clock was never set, so its type does not change.
    // last_status is written as the integer value of the enum.
    nlohmann::json status = {
        {"version", 1},
        {"clock",
         {{"set", clock.was_set()},
          {"set_to", clock.was_set() ? date_text(clock.last_set_to()) : ""},
          {"now", date_text(clock.now())},
          {"now_seconds", clock.now()}}},
        {"mpeg", channels},
        {"restarts", s.restarts},
        {"param_files_written", s.param_files_written},
        {"default_param_files_written", s.default_param_files_written},
        {"firmware",
         {{"version", s.firmware_version},
          {"images_created", s.images_created},
          {"images_burned", s.images_burned}}},
        {"disk",
         {{"present", recorder.module_present()},
          {"capacity_sectors", recorder.module_capacity()},
          {"formats", s.formats},
          {"setups", s.setups},
          {"last_format_sectors", s.last_format_sectors},
          {"image_sectors", s.image_sectors},
          {"index_size", s.index_size},
          {"block_bytes", s.block_bytes},
          {"label", s.label}}},
        {"commands", s.commands},
        {"refused", s.refused},
        {"last_status", static_cast<int>(s.last_status)},
        {"last_error", s.last_error},
    };
    // dump(2) indents by two spaces, and the appended newline makes the file end in a line break.
    return status.dump(2) + "\n";
}

}  // namespace tapelift::dvrsim
