// The combiner's file-to-file conversion over a fuzzed video PES file and audio PES file (in memory-backed
// scratch files). The conversion must end with 0 or -1, and what it writes is the input's packets with at
// most a pack header before each (and the end code).
//
// Input: u8 flags (bit 0: video only), u32 length of the video file, its bytes, the audio file's bytes.

#include <fstream>
#include <iterator>
#include <vector>

#include "combine/combine.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/reused_combiner.h"

using tapelift::fuzz::Input;
using tapelift::fuzz::ScratchFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ScratchFile video("video.pes");
    static const ScratchFile audio("audio.pes");
    static const ScratchFile program("program.mpg");
    Input input(data, size);
    const uint8_t flags = input.u8();
    video.write(input.bytes(input.u32()));
    audio.write(input.rest());
    Combine& combiner = tapelift::fuzz::fresh_combiner(flags & 1);
    const int result = combiner.CombinePes2ProgPublic(audio.path().c_str(), video.path().c_str(),
                                                      program.path().c_str(), nullptr);
    FUZZ_CHECK(result == 0 || result == -1);
    if (result == 0) {
        std::ifstream in(program.path(), std::ios::binary);
        const std::vector<unsigned char> out{std::istreambuf_iterator<char>(in), {}};
        // A packet is at least its 6 header bytes; its pack header adds 14.
        FUZZ_CHECK(out.size() <= size + (size / 6 + 1) * 14 + 4);
    }
    return 0;
}
