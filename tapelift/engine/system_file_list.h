#pragma once
// The system files of the mounted module (the data files of its data partition) as the System Partition
// list and the command line show them: row i is the data file with ordinal i.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tapelift/engine/data_file_api.h"
#include "tapelift/engine/event_list.h"

namespace tapelift::engine {

// The file system keeps the first 15 characters of a name.
inline constexpr size_t kSystemFileNameLength = 15;

struct SystemFileRow {
    uint32_t ordinal = 0;
    std::string name;
    uint32_t size = 0;  // bytes
    RecorderDate created;
};

// Describes every data file, in ordinal order; a file the library cannot describe ends the list.
std::vector<SystemFileRow> read_system_file_list(DataFileApi& api);

// The row of the file with exactly this name, if the module has one.
std::optional<SystemFileRow> find_system_file(const std::vector<SystemFileRow>& rows, std::string_view name);

// Cell texts of the list.
std::string format_system_file_size(uint32_t size);                 // "%ld"
std::string format_system_file_date(const RecorderDate& date);      // "13:45:30 15/06/2009"
std::string format_system_file_iso_date(const RecorderDate& date);  // "2009-06-15T13:45:30"

// The name a PC file gets on the module: its file name with extension, without directories, cut to
// what the file system keeps.
std::string module_name_for(std::string_view pc_path);

// Whether a name read from the module can be used as a PC file name on its own: not empty, no directory
// separator, not "." or "..", no control characters. Names come from the module and are not trusted.
bool usable_as_pc_file_name(std::string_view name);

}  // namespace tapelift::engine
