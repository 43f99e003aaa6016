// The recorder's program-stream injection source over a fuzzed program-stream file (in a memory-backed
// scratch file). Every packet it hands out is a whole audio or video PES packet of the length its header
// gives, the source comes to its end, and it never hands out more packets than the file could hold.
//
// Input: the file's bytes.

#include <memory>

#include "fuzz/fuzz_support.h"
#include "recfs/public/program_stream_source.h"

namespace {

using namespace tapelift::recfs;

class StampCheck : public TimeStampObserver {
  public:
    void on_pack_scr(uint64_t scr) override { FUZZ_CHECK(scr < (uint64_t{1} << 33)); }
    void on_packet_time_stamps(uint16_t stream_type, const PesTimeStamps& stamps) override {
        FUZZ_CHECK(stream_type == kInjectVideoType || stream_type == kInjectAudioType);
        FUZZ_CHECK(!stamps.pts || *stamps.pts < (uint64_t{1} << 33));
        FUZZ_CHECK(!stamps.dts || *stamps.dts < (uint64_t{1} << 33));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const tapelift::fuzz::ScratchFile file("inject.mpg");
    // One source for the run: open() starts it afresh, and making one zeroes 192 KiB of buffers.
    static StampCheck stamps;
    static const std::unique_ptr<ProgramStreamSource> source = [] {
        auto made = std::make_unique<ProgramStreamSource>();
        made->set_observer(&stamps);
        return made;
    }();
    file.write({data, size});
    if (source->open(file.path()) != ProgramStreamSource::OpenResult::opened) {
        return 0;
    }
    size_t delivered = 0;
    for (auto packet = source->held_packet(); !packet.empty(); packet = source->held_packet()) {
        FUZZ_CHECK(packet.size() >= 6 && packet.size() <= ProgramStreamSource::kMaxPacketBytes);
        FUZZ_CHECK(packet.size() == 6u + ((size_t{packet[4]} << 8) | packet[5]));
        FUZZ_CHECK(packet[0] == 0 && packet[1] == 0 && packet[2] == 1 && packet[3] >= 0xC0 &&
                   packet[3] <= 0xEF);
        FUZZ_CHECK(source->held_type() == kInjectVideoType || source->held_type() == kInjectAudioType);
        (void)parse_pes_time_stamps(packet.data(), packet.size());
        FUZZ_CHECK(++delivered * 6 <= size);
        if (delivered % 5 == 4) {
            source->discard_held_packet();
        } else {
            source->consume_held_packet();
        }
        FUZZ_CHECK(source->position() <= size);
    }
    FUZZ_CHECK(source->ended());
    return 0;
}
