// Robustness of the remote API decoder: well-formed requests for every descriptor, mutated copies of them
// and random bytes, run against a throwaway in-memory module so that the calls really reach the file system.
// Every reply must be a well-formed frame answering the request; nothing may crash, hang or leak.
//
// TAPELIFT_FUZZ_SEED chooses another seed; TAPELIFT_FUZZ_PACKETS another packet count.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>

#include "platform/byte_order.h"
#include "recfs/frame/log.h"
#include "recfs/public/packet_frame.h"
#include "recfs/recfs.h"
#include "recfs/remote/queue_consumer.h"
#include "recfs/remote/remote_api.h"
#include "remote_test_support.h"

namespace tapelift::recfs::remote::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// An unset or empty variable gives the fallback. strtoull with base 0 also accepts 0x hex and
// leading-zero octal, and text that is not a number parses as 0.
uint64_t env_number(const char* name, uint64_t fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 0) : fallback;
}

// Generates request packets from a seeded mt19937_64, so a given seed always yields the same
// sequence. It also keeps a pool of handles that the file system has returned, so that many
// requests reach real objects.
class PacketGenerator {
  public:
    explicit PacketGenerator(uint64_t seed) : random_(seed) {}

    // Zero is never stored, and the pool stops growing at 64 entries. Duplicates are kept, which
    // makes a repeated handle more likely to be picked.
    void add_handle(uint32_t handle) {
        if (handle != 0 && handles_.size() < 64) {
            handles_.push_back(handle);
        }
    }

    Bytes next() {
        // Out of ten draws, one gives random bytes of length 0..39, three give a mutated
        // well-formed request, and six give a well-formed request unchanged.
        switch (pick(10)) {
            case 0:
                return random_bytes(pick(40));
            case 1:
            case 2:
            case 3:
                return mutate(well_formed());
            default:
                return well_formed();
        }
    }

    // A request for a random descriptor whose inputs are plausible: live handles, known names, small counts.
    Bytes well_formed() {
        const auto table = remote_function_table();
        const ApiDescriptor& descriptor = table[pick(table.size())];
        Bytes packet = {static_cast<uint8_t>(descriptor.id)};
        for (uint32_t p = 0; p < descriptor.parameter_count; ++p) {
            const ParamDescriptor& param = descriptor.parameters[p];
            // Outputs are skipped because a request carries only the inputs and in/out values.
            if (param.direction == Direction::kOut) {
                continue;
            }
            switch (param.type) {
                case ParamType::kU8:
                case ParamType::kI8:
                    packet.push_back(small_byte());
                    break;
                case ParamType::kU16:
                    // One 16-bit value in four spans the full range and the rest stay below 9000,
                    // so both ordinary sizes and the largest counts occur.
                    append_u32(packet, pick(4) == 0 ? pick(65536) : pick(9000), 2);
                    break;
                case ParamType::kU32:
                    append_u32(packet, word(), 4);
                    break;
                case ParamType::kU64:
                    append_u32(packet, word(), 4);
                    append_u32(packet, word(), 4);
                    break;
                case ParamType::kBytes:
                    // A fixed-size input gets exactly param.size bytes, so its length always
                    // matches the descriptor.
                    append_name(packet, param.size);
                    break;
                case ParamType::kCounted: {
                    // One counted input in fifty carries up to 19999 bytes, beyond what a reply
                    // can hold; the others stay below 300. Every such length fits the 16-bit
                    // count.
                    const size_t n = pick(50) == 0 ? pick(20000) : pick(300);
                    append_u32(packet, static_cast<uint32_t>(n), 2);
                    for (size_t i = 0; i < n; ++i) {
                        packet.push_back(static_cast<uint8_t>(random_()));
                    }
                    break;
                }
            }
        }
        return packet;
    }

  private:
    // Returning 0 for n == 0 keeps the modulo well defined when the pool or a packet is empty.
    size_t pick(size_t n) { return n == 0 ? 0 : static_cast<size_t>(random_() % n); }

    uint8_t small_byte() {
        // These values are small indices, mode letters and 255; one byte in five is fully random
        // instead.
        static constexpr uint8_t kChoices[] = {0, 1, 2, 3, 'r', 'w', 'R', 'W', 255};
        return pick(5) == 0 ? static_cast<uint8_t>(random_()) : kChoices[pick(sizeof kChoices)];
    }

    uint32_t word() {
        // Half of the words are pool handles, one in eight of them with a single bit flipped to
        // make a near-miss forgery. The other three cases give a random word, a value below 16, or
        // a value below 70000 that crosses the 16-bit boundary. The result is 0 while the pool is
        // empty.
        switch (pick(6)) {
            case 0:
                return static_cast<uint32_t>(random_());
            case 1:
                return static_cast<uint32_t>(pick(16));
            case 2:
                return static_cast<uint32_t>(pick(70000));
            default:
                return handles_.empty()
                           ? 0
                           : handles_[pick(handles_.size())] ^ (pick(8) == 0 ? 1u << pick(32) : 0);
        }
    }

    // Writes the lowest `bytes` bytes in little-endian order, so a count of 2 keeps only the low
    // half.
    void append_u32(Bytes& packet, uint32_t value, size_t bytes) {
        for (size_t i = 0; i < bytes; ++i) {
            packet.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
    }

    void append_name(Bytes& packet, uint32_t size) {
        static const char* const kNames[] = {"CFG.BIN", "PARAM.DAT", "EVENT1", "EVENT2", "FW.IMG", ""};
        // Choices 0..5 take a listed name, and 6 and 7 fill the field with random bytes. A listed
        // name shorter than the field is padded with zeros and a longer one is cut off.
        const size_t choice = pick(8);
        for (uint32_t i = 0; i < size; ++i) {
            if (choice >= 6) {
                packet.push_back(static_cast<uint8_t>(random_()));
            } else {
                const std::string name = kNames[choice];
                packet.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
            }
        }
    }

    Bytes random_bytes(size_t length) {
        Bytes packet(length);
        for (auto& byte : packet) {
            byte = static_cast<uint8_t>(random_());
        }
        return packet;
    }

    Bytes mutate(Bytes packet) {
        // Applies one to four edits in a row. Because edits compound, a packet can end up empty or
        // far longer than it started.
        const size_t steps = 1 + pick(4);
        for (size_t s = 0; s < steps; ++s) {
            switch (pick(5)) {
                case 0:
                    if (!packet.empty()) {
                        packet[pick(packet.size())] ^= static_cast<uint8_t>(1u << pick(8));
                    }
                    break;
                case 1:
                    // pick(size + 1) allows any length from 0 up to the current size, including an
                    // empty packet.
                    packet.resize(pick(packet.size() + 1));
                    break;
                case 2:
                    for (size_t i = pick(8); i > 0; --i) {
                        packet.push_back(static_cast<uint8_t>(random_()));
                    }
                    break;
                case 3:
                    if (!packet.empty()) {
                        packet[pick(packet.size())] = static_cast<uint8_t>(random_());
                    }
                    break;
                default:
                    if (!packet.empty()) {
                        // Overwriting byte 0 changes the id, so inputs meant for one function
                        // reach another function or an unknown id.
                        packet[0] = static_cast<uint8_t>(random_());
                    }
                    break;
            }
        }
        return packet;
    }

    // The 64-bit engine feeds every choice, and byte values are taken from its low bits.
    std::mt19937_64 random_;
    std::vector<uint32_t> handles_;
};

// Checks one sent frame against the request that caused it.
void check_frame(const SentFrame& frame, uint8_t id) {
    // The header is the five bytes magic, checksum, 16-bit length and type. The payload holds at
    // least the echoed id and a result, and never more than kReplyBytes. The length field equals
    // the payload length plus one.
    ASSERT_EQ(frame.header.size(), kFrameHeaderBytes);
    ASSERT_GE(frame.payload.size(), 2u);
    ASSERT_LE(frame.payload.size(), kReplyBytes);
    EXPECT_EQ(frame.header[0], kFrameMagic);
    EXPECT_EQ(frame.header[1],
              frame_checksum(frame.header.data(), frame.payload.data(), frame.payload.size()));
    EXPECT_EQ(tapelift::platform::load_u16_le(frame.header.data(), 2), frame.payload.size() + 1);
    EXPECT_EQ(frame.header[4], kCallPacketType);
    EXPECT_EQ(frame.payload[0], id);
}

class RemoteFuzz : public MountedRemoteTest {
  protected:
    void SetUp() override {
        MountedRemoteTest::SetUp();
        // The log sink is replaced after the base SetUp, so the failures that are meant to happen
        // neither fill the capture nor slow the run.
        set_log_sink([](std::string_view) {});  // a hundred thousand failures log a lot
        // The default seed is used unless TAPELIFT_FUZZ_SEED gives another, and it is kept fixed
        // so that a failing run can be repeated.
        generator_ = std::make_unique<PacketGenerator>(env_number("TAPELIFT_FUZZ_SEED", 20240611));
        // Live objects for the generator's handles.
        for (const char* name : {"CFG.BIN", "PARAM.DAT"}) {
            generator_->add_handle(create_data_file(name));
        }
        const uint32_t stream = create_stream_file("EVENT1", 250);
        generator_->add_handle(stream);
        // The pool starts with two data files, a stream of duration 250, and an index allocated on
        // that stream.
        generator_->add_handle(le32(reply(Request(104).u32(stream)), 2));
    }

    std::unique_ptr<PacketGenerator> generator_;
};

TEST_F(RemoteFuzz, DecoderSurvivesRandomAndMutatedRequests) {
    const uint64_t packets = env_number("TAPELIFT_FUZZ_PACKETS", 100000);
    const auto started = std::chrono::steady_clock::now();
    size_t replies = 0;
    for (uint64_t i = 0; i < packets; ++i) {
        const Bytes packet = generator_->next();
        Capture::instance().clear();
        // An empty packet is passed as nullptr with length 0, so the handler is also exercised
        // without a buffer.
        remote_api().handle_call(0, packet.empty() ? nullptr : packet.data(),
                                 static_cast<uint32_t>(packet.size()));
        const std::vector<SentFrame> frames = Capture::instance().frames();
        ASSERT_LE(frames.size(), 1u);
        if (frames.empty()) {
            continue;
        }
        ++replies;
        // A reply must never come from an empty packet, because the frame has to echo byte 0 of
        // its request.
        ASSERT_FALSE(packet.empty());
        check_frame(frames[0], packet[0]);
        // Handles that creates and opens return feed later requests.
        if (frames[0].payload.size() == 6 && frames[0].payload[1] == 0) {
            generator_->add_handle(le32(frames[0].payload, 2));
        }
        // An ASSERT inside check_frame returns only from check_frame, so this check ends the loop
        // after the first fatal failure.
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%llu packets, %zu replies in %.2f s\n", static_cast<unsigned long long>(packets), replies,
                seconds);
    // More than one packet in ten must get a reply; otherwise the generator would mostly be
    // testing the refusal paths.
    EXPECT_GT(replies, packets / 10);
}

TEST_F(RemoteFuzz, QueueAndConsumerSurviveRandomPackets) {
    // A 3000-byte queue fills quickly, and the producer here never waits for room, so buffer
    // switches and discards both happen.
    QueueConsumer consumer(remote_api(), 3000);  // small: switches and discards happen often
    consumer.start();
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i) {
        Bytes packet = generator_->next();
        // Mostly calls, sometimes other packet types or nothing at all.
        packet.insert(packet.begin(), random() % 4 == 0 ? static_cast<uint8_t>(random()) : kCallPacketType);
        if (random() % 50 == 0) {
            packet.clear();
        }
        // Channels 0..7 are drawn, but only channel 0 has a callback, so every frame that arrives
        // must be on channel 0.
        RPC_ProcessApiPacket(random() % 8, packet.empty() ? nullptr : packet.data(),
                             static_cast<uint32_t>(packet.size()));
    }
    ASSERT_TRUE(consumer.wait_idle(std::chrono::milliseconds(60000)));
    consumer.stop();
    for (const SentFrame& frame : Capture::instance().frames()) {
        ASSERT_EQ(frame.channel, 0u);
        check_frame(frame, frame.payload.empty() ? 0 : frame.payload[0]);
    }
}

}  // namespace
}  // namespace tapelift::recfs::remote::testing
