// Feeds the recorder random and mutated packets: every one must get a well-framed reply, a refused packet
// must leave the state alone, and nothing may crash, hang or leak (the sanitizers watch).

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "devctl/command_packet.h"
#include "dvrsim/recorder/in_memory_module.h"
#include "dvrsim/recorder/simulated_recorder.h"

using namespace tapelift::dvrsim;

namespace {

struct Seed {
    uint8_t command_class, code;
    std::size_t payload_size;
};

// Every command the recorder knows, with its payload size, so that mutations start from packets that reach
// the command handlers.
const std::vector<Seed> kSeeds = {
    {17, 118, 7}, {17, 117, 1}, {17, 116, 4}, {17, 205, 20}, {17, 204, 10}, {17, 197, 0},
    {17, 196, 0}, {17, 203, 0}, {19, 42, 1},  {17, 223, 1},  {17, 224, 13}, {17, 206, 29},
};

struct Observed {
    ChannelParameters mpeg;
    uint32_t clock;
    uint32_t formats, restarts, burned;
    std::size_t module_formats;
    bool operator==(const Observed&) const = default;
};

Observed observe(const SimulatedRecorder& recorder, const InMemoryModule& module) {
    const RecorderState& s = recorder.state();
    return {s.mpeg, recorder.clock().now(), s.formats, s.restarts, s.images_burned, module.formats.size()};
}

TEST(RecorderFuzz, HundredThousandPacketsGetFramedRepliesAndRefusalsChangeNothing) {
    std::mt19937 random(20090615);
    auto byte = [&] { return static_cast<uint8_t>(random() & 0xFF); };
    // Payload values near the edges of what the recorder accepts are the interesting ones.
    auto payload_byte = [&] {
        static constexpr uint8_t kEdges[] = {0,  1,  2,  3,  4,  5,  12,  13,  19,
                                             20, 23, 24, 31, 59, 60, 120, 121, 255};
        return random() % 3 == 0 ? byte() : kEdges[random() % std::size(kEdges)];
    };

    InMemoryModule module(4'000'000);
    int64_t host_now = 1'000'000'000;
    SimulatedRecorder recorder(module, SimulatedRecorderClock([&] { return host_now; }));
    std::vector<uint8_t> buffer;
    std::size_t refused = 0;

    constexpr int kPackets = 100'000;
    for (int i = 0; i < kPackets; ++i) {
        const int shape = static_cast<int>(random() % 4);
        if (shape == 0) {
            // Pure noise, sometimes of the wrong size.
            buffer.resize(random() % 8 == 0 ? random() % 600 : 512);
            for (auto& b : buffer) {
                b = byte();
            }
        } else {
            const Seed& seed = kSeeds[random() % kSeeds.size()];
            std::vector<uint8_t> payload(seed.payload_size);
            for (auto& b : payload) {
                b = payload_byte();
            }
            tapelift::devctl::Packet packet;
            tapelift::devctl::build_command_packet(packet, seed.command_class, seed.code, payload);
            buffer.assign(packet.begin(), packet.end());
            if (shape >= 2) {
                // Flip a few bytes, mostly in the header and payload; half the time repair the check byte so
                // the damage reaches the handlers.
                const int flips = 1 + static_cast<int>(random() % 4);
                for (int f = 0; f < flips; ++f) {
                    buffer[random() % (random() % 2 ? 40 : 512)] ^=
                        static_cast<uint8_t>(1u << (random() % 8));
                }
                if (shape == 3 && buffer[3] <= 1) {
                    const std::size_t length = buffer[2] + (std::size_t{buffer[3]} << 8);
                    if (length >= 2 && length - 2 <= 506) {
                        buffer[1] = tapelift::devctl::packet_check_byte(buffer, length - 2);
                    }
                }
            }
        }
        if (i % 1000 == 0) {
            host_now += 1;
        }

        const Observed before = observe(recorder, module);
        const MailboxPacket reply = recorder.process(buffer);
        const CommandPacketView framing = parse_command_packet(reply);
        ASSERT_EQ(framing.status, ReplyStatus::done) << "packet " << i;
        ASSERT_FALSE(framing.payload.empty());
        if (reply[6] != 0) {
            ++refused;
            ASSERT_EQ(observe(recorder, module), before)
                << "packet " << i << " was refused yet changed the state";
        }
    }
    EXPECT_EQ(recorder.state().commands, static_cast<uint64_t>(kPackets));
    EXPECT_EQ(recorder.state().refused, refused);
    // Both outcomes must be well represented, or the mutations are not reaching the handlers.
    EXPECT_GT(refused, static_cast<std::size_t>(kPackets / 4));
    EXPECT_LT(refused, static_cast<std::size_t>(kPackets - kPackets / 10));
}

}  // namespace
