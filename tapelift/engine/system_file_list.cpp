/*
 * Builds the system-file rows by asking the data-file API for a count and then describing each
 * ordinal in turn. It also finds a row by name, formats the list's cells, and converts between PC
 * paths and module file names.
 */
#include "tapelift/engine/system_file_list.h"

#include <cstdio>

namespace tapelift::engine {

std::vector<SystemFileRow> read_system_file_list(DataFileApi& api) {
    std::vector<SystemFileRow> rows;
    uint32_t count = 0;
    // A failed count query gives an empty list, not an error.
    if (api.get_number_of_data_files(&count) != 0) {
        return rows;
    }
    for (uint32_t ordinal = 0; ordinal < count; ++ordinal) {
        DataFileRecord record;
        if (api.get_data_file_information(ordinal, &record) != 0) {
            // The list stops at the first ordinal that cannot be described, so row i still matches
            // ordinal i. Files after that ordinal are left out.
            break;
        }
        rows.push_back({ordinal, record.name, record.size, recfs::from_date_record(record.date_time)});
    }
    return rows;
}

// Names must match exactly, case included, and the first matching row is returned.
std::optional<SystemFileRow> find_system_file(const std::vector<SystemFileRow>& rows, std::string_view name) {
    for (const SystemFileRow& row : rows) {
        if (row.name == name) {
            return row;
        }
    }
    return std::nullopt;
}

std::string format_system_file_size(uint32_t size) {
    return std::to_string(size);
}

std::string format_system_file_date(const RecorderDate& date) {
    char text[48];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d %02d/%02d/%04d", date.hours, date.minutes, date.seconds,
                  date.day, date.month, date.year);
    return text;
}

std::string format_system_file_iso_date(const RecorderDate& date) {
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", date.year, date.month, date.day,
                  date.hours, date.minutes, date.seconds);
    return text;
}

std::string module_name_for(std::string_view pc_path) {
    size_t slash = pc_path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? pc_path : pc_path.substr(slash + 1);
    // Example: "/home/x/configuration.bin" becomes "configuration.b", its first 15 characters. A
    // path with no '/' is used whole.
    return std::string(name.substr(0, kSystemFileNameLength));
}

bool usable_as_pc_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    for (char c : name) {
        // Bytes below 0x20 and 0x7f are control characters. Bytes from 0x80 up pass, because the
        // cast to unsigned char stops them from comparing as negative.
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

}  // namespace tapelift::engine
