#pragma once
// Library entry points scripted by the tests: the media driver's walk returns the drives listed in
// `drives`, in that order; binds and mounts are recorded.

#include <cstdint>
#include <string>
#include <vector>

#include "tapelift/engine/library_calls.h"

namespace fake_library {

struct Script {
    std::vector<int32_t> drives;
    int32_t init_status = 0;
    std::string last_marker;
    std::vector<int32_t> set_drive_calls;
    int init_calls = 0;
    int32_t bound = 0;
};

Script& script();
void reset();
tapelift::engine::LibraryCalls calls();

}  // namespace fake_library
