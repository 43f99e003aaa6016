// dvrsim rpc: the remote API over standard input and output.

#include "dvrsim/rpc.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

#include "dvrsim/command_arguments.h"
#include "dvrsim/commands.h"
#include "mediadrv/mediadrv.h"
#include "platform/byte_order.h"
#include "platform/volume.h"
#include "platform/volume_list.h"
#include "recfs/public/log_sink.h"
#include "recfs/public/packet_frame.h"
#include "recfs/public/simulation.h"
#include "recfs/recfs.h"

namespace tapelift::dvrsim {
namespace {

namespace fs = std::filesystem;
using recfs::remote::kFrameHeaderBytes;
using recfs::remote::kFrameMagic;

// Settings of the rpc subcommand; CLI11 shows these defaults in the help.
struct RpcOptions {
    std::string dir;
    std::string marker = "QUORAX";
    size_t capacity = 256 * 1024;
    uint32_t channel = 0;
    bool verbose = false;
};

// How long a request may wait for the consumer to make room in the queue, and for the last replies.
constexpr auto kQueueWait = std::chrono::seconds(60);

// A function-local static, so every caller shares one mutex.
std::mutex& output_lock() {
    static std::mutex lock;
    return lock;
}

// The output channel: one reply frame to standard output, whole.
int32_t write_reply(const uint8_t* header, uint32_t header_length, const uint8_t* payload,
                    uint32_t payload_length) {
    // Held across both writes and the flush so that concurrent callers cannot interleave frames.
    // Returns 0 on success and 1 on any short write or failed flush.
    std::lock_guard guard(output_lock());
    const bool written = std::fwrite(header, 1, header_length, stdout) == header_length &&
                         std::fwrite(payload, 1, payload_length, stdout) == payload_length &&
                         std::fflush(stdout) == 0;
    return written ? 0 : 1;
}

// False on any short read, whether at the end of input or on an error.
bool read_exact(uint8_t* buffer, size_t count) {
    return std::fread(buffer, 1, count, stdin) == count;
}

// Reads request frames until the end of the input and queues each; returns the number of frames skipped.
int feed_requests(const RpcOptions& options, recfs::remote::RequestPump& pump) {
    int skipped = 0;
    std::array<uint8_t, kFrameHeaderBytes> header{};
    std::vector<uint8_t> packet;
    for (;;) {
        // Reads single bytes until one equals kFrameMagic.
        int first = std::fgetc(stdin);
        if (first == EOF) {
            break;
        }
        if (first != kFrameMagic) {
            // Resynchronise on the next frame start.
            size_t noise = 1;
            while ((first = std::fgetc(stdin)) != EOF && first != kFrameMagic) {
                ++noise;
            }
            // A run of noise counts as one skipped frame, however long it is.
            ++skipped;
            std::cerr << "dvrsim: skipped " << noise << " byte(s) that do not start a request frame.\n";
            if (first == EOF) {
                break;
            }
        }
        // The magic byte is already consumed, so only the rest of the header is read.
        header[0] = kFrameMagic;
        if (!read_exact(header.data() + 1, kFrameHeaderBytes - 1)) {
            std::cerr << "dvrsim: the input ends inside a request frame header.\n";
            // A truncated frame counts as one more skip and ends reading.
            return skipped + 1;
        }
        // The length field counts the type byte plus the payload, so 0 cannot describe even the
        // type byte.
        const size_t length_field = tapelift::platform::load_u16_le(header.data(), 2);
        if (length_field == 0) {
            ++skipped;
            std::cerr << "dvrsim: skipped a request frame with length field 0.\n";
            continue;
        }
        // The queued packet is the type byte followed by the payload.
        packet.assign(length_field, 0);
        packet[0] = header[4];
        if (!read_exact(packet.data() + 1, length_field - 1)) {
            std::cerr << "dvrsim: the input ends inside a request frame.\n";
            return skipped + 1;
        }
        // Compared with header byte 1.
        if (recfs::remote::frame_checksum(header.data(), packet.data() + 1, length_field - 1) != header[1]) {
            ++skipped;
            std::cerr << "dvrsim: skipped a request frame with a wrong checksum.\n";
            continue;
        }
        const auto length = static_cast<uint32_t>(packet.size());
        // Waits up to kQueueWait for room. A timeout drops only this frame, and reading goes on.
        if (!pump.wait_for_room(length, kQueueWait)) {
            ++skipped;
            std::cerr << "dvrsim: skipped a request frame of " << length
                      << " bytes that the queue cannot take.\n";
            continue;
        }
        // Queues the packet; any reply comes back through write_reply.
        RPC_ProcessApiPacket(options.channel, packet.data(), length);
    }
    return skipped;
}

void run_rpc(const RpcOptions& options) {
    // Standard output carries reply frames only.
    recfs::set_log_sink(options.verbose ? recfs::LogSink([](std::string_view line) { std::cerr << line; })
                                        : recfs::LogSink([](std::string_view) {}));
    // Checked before anything is mounted.
    if (options.channel >= recfs::remote::kOutputChannels) {
        fail(kExitCannotStart, "the channel must be 0 to 6.");
    }
    const int32_t drive = find_module_drive(options.dir, options.marker);
    SimSetDrive(static_cast<uint8_t>(drive));
    if (const int32_t result = InitSimulation(1); result != 0) {
        fail(kExitCannotStart,
             "cannot mount the module " + options.dir + " (result " + std::to_string(result) + ").");
    }
    RPC_RegisterOutputCallbackFn(options.channel, write_reply);

    // The pump is started before input is read. After the input ends it gets kQueueWait to drain,
    // then it is stopped, the output callback is removed and the library stopped, in that order.
    recfs::remote::RequestPump pump(options.capacity);
    pump.start();
    const int skipped = feed_requests(options, pump);
    const bool drained = pump.wait_idle(kQueueWait);
    pump.stop();
    RPC_RegisterOutputCallbackFn(options.channel, nullptr);
    recfs::stop_without_eject();
    // A drain timeout exits before the skipped frames are reported, so it takes precedence.
    if (!drained) {
        fail(kExitProblems, "the remote API did not answer every request in time.");
    }
    if (skipped > 0) {
        fail(kExitProblems, std::to_string(skipped) + " request frame(s) were skipped.");
    }
}

}  // namespace

void add_rpc_command(CLI::App& app) {
    // The options live in a shared_ptr, so they are still valid when CLI11 runs the callback after
    // this function returns.
    auto options = std::make_shared<RpcOptions>();
    CLI::App* rpc =
        app.add_subcommand("rpc", "Drive the file system's remote API with framed requests on stdin");
    rpc->add_option("DIR", options->dir, "Module volume directory (listed in the volume table)")->required();
    rpc->add_option("--marker", options->marker, "Drive marker (volume label)")->capture_default_str();
    // The queue buffer size must lie between 1 KiB and 16 MiB.
    rpc->add_option("--capacity", options->capacity, "Bytes of each input queue buffer")
        ->capture_default_str()
        ->check(CLI::Range(size_t{1024}, size_t{16} * 1024 * 1024));
    rpc->add_option("--channel", options->channel, "Output channel of the replies (0 to 6)")
        ->capture_default_str();
    rpc->add_flag("-v,--verbose", options->verbose, "Library diagnostics to stderr");
    rpc->callback([options] { run_rpc(*options); });
}

}  // namespace tapelift::dvrsim
