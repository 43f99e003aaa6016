/*
 * Builds the event list rows from the recorder library and turns their raw fields into cell texts.
 * read_event_list refreshes the file system, then reads each ordinal's record and opens its stream
 * file for the physical length. The formatting functions turn the stored codes and counts into
 * display or ISO texts.
 */
#include "tapelift/engine/event_list.h"

#include <cstdio>

namespace tapelift::engine {

std::vector<EventRow> read_event_list(RecorderApi& api) {
    api.refresh_file_system();
    uint32_t count = 0;
    api.get_number_of_stream_files(&count);

    std::vector<EventRow> rows;
    // A row whose record cannot be read is still added, with readable false, so row i keeps
    // matching ordinal i.
    for (uint32_t ordinal = 0; ordinal < count; ++ordinal) {
        EventRow row;
        row.ordinal = ordinal;
        StreamFileRecord record;
        if (api.get_stream_file_information(ordinal, &record) != 0) {
            row.readable = false;
            rows.push_back(row);
            continue;
        }
        row.name = record.name;
        row.duration = record.duration;
        row.standard_code = record.video_standard;
        row.video_rate = record.rates[0];
        row.audio_rate = record.rates[2];
        row.start = recfs::from_date_record(record.date_time);

        uint32_t handle = 0;
        uint32_t sectors = 0;
        // When the file does not open, sectors stays 0 and the row shows a size of 0.
        if (api.open_stream_file(record.name, &handle) == 0) {
            api.get_stream_phys_file_length(handle, &sectors);
        }
        // Halving the count of 512-byte sectors gives KB: 2049 sectors give 1024.
        row.size_kb = sectors >> 1;
        rows.push_back(row);
    }
    return rows;
}

std::string format_size_kb(const EventRow& row) {
    return std::to_string(static_cast<int32_t>(row.size_kb));
}

std::string format_duration(uint32_t duration) {
    // Durations count in 1/50 s: 180050 gives 3601 s, shown as "01:00:01".
    uint32_t seconds = duration / 50;
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
    return text;
}

std::string standard_name(uint8_t standard_code) {
    switch (standard_code) {
        case 0:
            return "PAL";
        case 1:
            return "SECAM";
        case 2:
            return "NTSC";
        default:
            return "";
    }
}

uint32_t video_rate_kbps(uint8_t video_rate) {
    return uint32_t{video_rate} * 100;
}

uint32_t audio_rate_kbps(uint8_t audio_rate) {
    return uint32_t{audio_rate} * 100;
}

std::string format_video_rate(uint8_t video_rate) {
    // Integer division drops the fraction: 45 gives 4500 kbit/s, shown as "4 Mbps".
    return std::to_string(video_rate_kbps(video_rate) / 1000) + " Mbps";
}

std::string format_audio_rate(uint8_t audio_rate) {
    return std::to_string(audio_rate_kbps(audio_rate)) + " Kbps";
}

std::string format_creation_date(const RecorderDate& date) {
    char text[64];
    // Hours stay in 24-hour form, and AM or PM only follows whether they are below 12, so hour 14
    // shows as "14:…" with PM.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d %s %02d/%02d/%04d", date.hours, date.minutes,
                  date.seconds, date.hours < 12 ? "AM" : "PM", date.day, date.month, date.year);
    return text;
}

std::string format_iso_start(const RecorderDate& date) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", date.year, date.month, date.day,
                  date.hours, date.minutes, date.seconds);
    return text;
}

}  // namespace tapelift::engine
