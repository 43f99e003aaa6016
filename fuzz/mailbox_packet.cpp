// The simulated recorder's mailbox over a fuzzed run of command packets. Every packet, whatever its size
// and bytes, gets a reply framed like a command; a packet whose framing is sound is answered with its own
// class and code.
//
// Input: u8 flags (bit 0: put each packet's check byte right), then packets until the end: u8 shape
// (bit 0: a size other than 512, taken from the next u16), the packet's bytes.

#include <vector>

#include "devctl/command_codes.h"
#include "dvrsim/recorder/in_memory_module.h"
#include "dvrsim/recorder/mailbox_packet.h"
#include "dvrsim/recorder/simulated_recorder.h"
#include "fuzz/fuzz_support.h"
#include "platform/checksum.h"

using namespace tapelift::dvrsim;
namespace devctl = tapelift::devctl;
using tapelift::fuzz::Input;

namespace {

void fix_check_byte(std::vector<uint8_t>& packet) {
    if (packet.size() != devctl::kPacketSize || packet[3] > 1) {
        return;
    }
    const size_t length = packet[2] + (size_t{packet[3]} << 8);
    if (length < 2 || devctl::kHeaderSize + (length - 2) > devctl::kPacketSize) {
        return;
    }
    packet[1] = tapelift::platform::sum8(packet.data() + 2, devctl::kHeaderSize - 2 + (length - 2));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input(data, size);
    const uint8_t flags = input.u8();
    InMemoryModule module(4'000'000);
    SimulatedRecorder recorder(module, SimulatedRecorderClock([] { return int64_t{1'000'000'000}; }));
    recorder.load_parameters();
    while (!input.empty()) {
        const uint8_t shape = input.u8();
        const size_t length = (shape & 1) ? input.u16() % 1024 : devctl::kPacketSize;
        const auto bytes = input.bytes(length);
        std::vector<uint8_t> packet(bytes.begin(), bytes.end());
        if (!(shape & 1)) {
            packet.resize(devctl::kPacketSize);
        }
        if (flags & 1) {
            fix_check_byte(packet);
        }
        const CommandPacketView view = parse_command_packet(packet);
        const MailboxPacket reply = recorder.process(packet);
        const CommandPacketView answer = parse_command_packet(reply);
        FUZZ_CHECK(answer.status == ReplyStatus::done);
        FUZZ_CHECK(!answer.payload.empty());
        if (view.status == ReplyStatus::done) {
            FUZZ_CHECK(reply[4] == view.command_class && reply[5] == view.command_code);
        } else {
            FUZZ_CHECK(reply[6] == static_cast<uint8_t>(view.status));
        }
    }
    return 0;
}
