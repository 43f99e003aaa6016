// Exports of the read-only module check.

#include <cstring>
#include <string>

#include "recfs/check/module_check.h"
#include "recfs/frame/simulation.h"
#include "recfs/recfs.h"

// Results: 1 when length is null or the check cannot run (length is then set to 0), 2 when the
// report does not fit, 0 after the copy. On 2, *length still holds the text length, so a caller
// can call again with capacity length + 1.
int32_t MainCheckModuleEx(uint8_t slot, char* report, uint32_t capacity, uint32_t* length) {
    if (length == nullptr) {
        return 1;
    }
    tapelift::recfs::check::CheckReport result;
    if (!tapelift::recfs::check::check_module(slot, result)) {
        *length = 0;
        return 1;
    }
    const std::string text = tapelift::recfs::check::report_json(result);
    *length = static_cast<uint32_t>(text.size());
    // The copy includes the terminating NUL, so capacity must exceed the text size: a 40-character
    // report needs a capacity of at least 41.
    if (report == nullptr || text.size() >= capacity) {
        return 2;
    }
    std::memcpy(report, text.c_str(), text.size() + 1);
    return 0;
}

int32_t MainCheckModule(char* report, uint32_t capacity, uint32_t* length) {
    return MainCheckModuleEx(tapelift::recfs::current_slot(), report, capacity, length);
}
