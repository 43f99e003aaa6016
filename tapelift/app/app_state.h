#pragma once
// The desktop program's process-wide state: one instance from start to exit, read by every dialog and
// written by several. Plain data, so tests can set up any situation directly.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tapelift::app {

struct AppState {
    static constexpr size_t kMaxCandidates = 50;
    static constexpr size_t kDeviceIdCount = 10;
    static constexpr size_t kMaxMarkerLength = 79;

    std::string drive_marker = "QUORAX";
    bool firmware_backup = false;   // -c, -x: the Backup button of DVR Settings
    bool firmware_upgrade = false;  // -b, -x: its "Upgrade" button
    bool separate_streams = false;  // -r: Video Events starts with m2v/mp2 instead of mpg
    bool write_protection = true;   // cleared by -w, -x: keeps "PC >> DVR" disabled
    bool read_only = false;         // -n: nothing is written to the module; every writing control disabled
    bool format_mode = false;       // set by the Format Disk commands until Drive Selection closes
    bool auto_accept = true;        // a Drive Selection with at most two candidates accepts by itself once
    int32_t drive_cursor = 0;
    int32_t selected_drive_id = 0;
    std::array<std::string, kMaxCandidates> candidate_names;
    std::array<int32_t, kMaxCandidates> candidate_ids{};
    std::array<int32_t, kDeviceIdCount> device_ids{};
    int selected_index = 0;
    std::string saved_main_title;
    std::string drive_name_for_format;
};

// Applies the command-line switches (arguments after the program name, Qt's own options already taken).
void apply_switches(AppState& state, const std::vector<std::string>& arguments);

// " (Drive #N, Device ID: D)" for the selected index. Past the device-id table the id comes from the
// candidate table instead, so the suffix never reads beyond either.
std::string drive_suffix(const AppState& state);

// The main window's caption after a drive selection: saved main title and drive suffix, then " (read-only)"
// for a read-only start.
std::string main_caption(const AppState& state);

}  // namespace tapelift::app
