#pragma once
// The events of the mounted module as the Video Events list and the command line show them: one row per
// stream file, row i being the stream file with ordinal i.

#include <cstdint>
#include <string>
#include <vector>

#include "recfs/calendar/recorder_date.h"
#include "tapelift/engine/recorder_api.h"

namespace tapelift::engine {

// The start date of an event as the file system records it.
using RecorderDate = recfs::RecorderDate;

struct EventRow {
    uint32_t ordinal = 0;
    bool readable = true;  // the library described the stream file; other rows carry no data
    std::string name;
    uint32_t size_kb = 0;   // physical length in 512-byte sectors, halved
    uint32_t duration = 0;  // 1/50 s
    uint8_t standard_code = 255;
    uint8_t video_rate = 0;  // 100 kbit/s
    uint8_t audio_rate = 0;  // third byte of the rates record
    RecorderDate start;
};

// Refreshes the file system and describes every stream file, in ordinal order.
std::vector<EventRow> read_event_list(RecorderApi& api);

// Cell texts of the list.
std::string format_size_kb(const EventRow& row);             // "%d"
std::string format_duration(uint32_t duration);              // "HH:MM:SS"
std::string standard_name(uint8_t standard_code);            // "PAL", "SECAM", "NTSC" or ""
std::string format_video_rate(uint8_t video_rate);           // "4 Mbps" for 45
std::string format_audio_rate(uint8_t audio_rate);           // "200 Kbps" for 2
std::string format_creation_date(const RecorderDate& date);  // "14:05:09 PM 05/03/2009"
std::string format_iso_start(const RecorderDate& date);      // "2009-03-05T14:05:09"

// The recorder's rate bytes in kbit/s.
uint32_t video_rate_kbps(uint8_t video_rate);
uint32_t audio_rate_kbps(uint8_t audio_rate);

}  // namespace tapelift::engine
