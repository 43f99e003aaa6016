// The "Save As" file-name pattern over a fuzzed pattern and event name. Expanding never makes a name
// longer than its pattern (a token stands for at most its two characters), and the characters taken from
// the event name never lead out of the target directory.
//
// Input: the pattern, a zero byte, the event name.

#include <algorithm>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "tapelift/engine/file_pattern.h"

using namespace tapelift::engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t split = std::min(text.find('\0'), text.size());
    const std::string_view pattern = text.substr(0, split);
    const std::string_view event_name = split < text.size() ? text.substr(split + 1) : std::string_view{};
    const bool valid = is_valid_pattern(pattern);
    const std::string name = expand_pattern(pattern, event_name);
    FUZZ_CHECK(name.size() <= pattern.size());
    FUZZ_CHECK(to_lower_ascii(pattern).size() == pattern.size());
    if (valid) {
        FUZZ_CHECK(!pattern.empty() && pattern.front() != ' ');
        FUZZ_CHECK(name.find_first_of("/\\") == std::string::npos);
        FUZZ_CHECK(name.find('\0') == std::string::npos);
    }
    return 0;
}
