/*
 * Implements the in-memory module over its public map and flags. A write needs fail_io clear and
 * the module formatted; a read needs fail_io clear and the file present; a format within capacity
 * records the request, drops every file and marks the module formatted.
 */
#include "dvrsim/recorder/in_memory_module.h"

namespace tapelift::dvrsim {

bool InMemoryModule::write_data_file(const std::string& name, const std::vector<uint8_t>& content,
                                     std::string& error) {
    if (fail_io || !formatted_) {
        error = "the module refuses writes";
        return false;
    }
    // This replaces any earlier file of the same name.
    files[name] = content;
    return true;
}

std::optional<std::vector<uint8_t>> InMemoryModule::read_data_file(const std::string& name,
                                                                   std::string& error) {
    const auto it = files.find(name);
    if (fail_io || it == files.end()) {
        error = "no data file " + name;
        return std::nullopt;
    }
    return it->second;
}

bool InMemoryModule::format(const ModuleLayoutRequest& request, std::string& error) {
    if (fail_io || request.partition_sectors > capacity_) {
        error = "cannot lay out the module";
        return false;
    }
    formats.push_back(request);
    files.clear();
    formatted_ = true;
    return true;
}

}  // namespace tapelift::dvrsim
