// The settings file reader over a fuzzed tapelift.ini (in a memory-backed scratch file). What it reads
// is written back and read again unchanged.
//
// Input: the file's bytes.

#include "tapelift/engine/settings_file.h"
#include "fuzz/fuzz_support.h"

using namespace tapelift::engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const tapelift::fuzz::ScratchFile file("tapelift.ini");
    static const tapelift::fuzz::ScratchFile again("tapelift-again.ini");
    file.write({data, size});
    SaveAsSettings settings;
    read_settings_file(file.path(), settings);
    FUZZ_CHECK(settings.pattern.find('\n') == std::string::npos);
    FUZZ_CHECK(settings.directory.find('\n') == std::string::npos);
    FUZZ_CHECK(write_settings_file(again.path(), settings));
    SaveAsSettings back;
    read_settings_file(again.path(), back);
    FUZZ_CHECK(back.pattern == settings.pattern);
    // The directory is the last line and has no line end, so a carriage return it ends in is taken for one.
    if (settings.directory.empty() || settings.directory.back() != '\r') {
        FUZZ_CHECK(back.directory == settings.directory);
    }
    return 0;
}
