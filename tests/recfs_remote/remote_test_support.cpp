/*
 * Gives the remote tests their shared helpers. Request builds a packet byte by byte, with
 * multi-byte values in little-endian order, and its setters chain. Capture is one process-wide
 * recorder: the channel callbacks are plain function pointers, possibly called on the consumer
 * thread, and they append frames under a mutex. The log sink adds lines to the same recorder.
 * MountedRemoteTest formats an in-memory module, mounts it and starts the simulation, registers
 * channel 0, and then offers call and reply helpers that return only the frames a single request
 * produced.
 */
#include "remote_test_support.h"

#include <cstring>

#include "platform/byte_order.h"
#include "recfs/format/module_formatter.h"
#include "recfs/frame/log.h"
#include "recfs/frame/simulation.h"
#include "recfs/recfs.h"
#include "recfs/remote/remote_api.h"

namespace tapelift::recfs::remote::testing {

Request& Request::u8(uint8_t value) {
    bytes_.push_back(value);
    return *this;
}

Request& Request::u16(uint16_t value) {
    bytes_.push_back(static_cast<uint8_t>(value));
    bytes_.push_back(static_cast<uint8_t>(value >> 8));
    return *this;
}

// Built from two u16 calls, so the bytes go out lowest first: 0x01020304 becomes 04 03 02 01.
Request& Request::u32(uint32_t value) {
    u16(static_cast<uint16_t>(value));
    return u16(static_cast<uint16_t>(value >> 16));
}

// Always exactly 16 bytes: the text is cut off or zero-padded, and a 16-character name gets no
// terminating zero.
Request& Request::name(const std::string& text) {
    for (size_t i = 0; i < 16; ++i) {
        bytes_.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
    }
    return *this;
}

// The 16-bit count goes before the data, which is the layout the counted inputs use.
Request& Request::counted(const std::vector<uint8_t>& data) {
    u16(static_cast<uint16_t>(data.size()));
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
}

Capture& Capture::instance() {
    static Capture capture;
    return capture;
}

void Capture::clear() {
    std::lock_guard guard(lock_);
    frames_.clear();
    log_.clear();
}

std::vector<SentFrame> Capture::frames() {
    std::lock_guard guard(lock_);
    return frames_;
}

std::string Capture::log() {
    std::lock_guard guard(lock_);
    return log_;
}

void Capture::add_log(std::string_view line) {
    std::lock_guard guard(lock_);
    log_.append(line);
}

void Capture::add_frame(uint32_t channel, const uint8_t* header, uint32_t header_length,
                        const uint8_t* payload, uint32_t payload_length) {
    std::lock_guard guard(lock_);
    frames_.push_back({channel, std::vector<uint8_t>(header, header + header_length),
                       std::vector<uint8_t>(payload, payload + payload_length)});
}

int32_t Capture::on_channel0(const uint8_t* header, uint32_t header_length, const uint8_t* payload,
                             uint32_t payload_length) {
    instance().add_frame(0, header, header_length, payload, payload_length);
    return 0;
}

int32_t Capture::on_channel1(const uint8_t* header, uint32_t header_length, const uint8_t* payload,
                             uint32_t payload_length) {
    instance().add_frame(1, header, header_length, payload, payload_length);
    return 0;
}

// A slice running past the end returns 0xFFFFFFFF instead of reading outside the vector.
uint32_t le32(const std::vector<uint8_t>& bytes, size_t offset) {
    return offset + 4 <= bytes.size() ? tapelift::platform::load_u32_le(bytes.data(), offset) : 0xFFFFFFFFu;
}

void MountedRemoteTest::SetUp() {
    // State is reset before the capture is cleared and the sink installed, so nothing from an
    // earlier test leaks into this one.
    reset_library_state();
    Capture::instance().clear();
    set_log_sink([](std::string_view line) { Capture::instance().add_log(line); });

    module_ = std::make_shared<MemoryModule>();
    FormatOptions options;
    // The module is sized at twice the minimum sector count before formatting, mounting and
    // starting.
    options.capacity_sectors = 2 * kMinimumModuleSectors;
    ModuleFormatter formatter(options);
    ASSERT_TRUE(formatter.format(*module_)) << formatter.error();
    set_sector_backend(module_);
    sim_set_drive(1);
    ASSERT_EQ(init_simulation(1), 0);
    RPC_RegisterOutputCallbackFn(0, Capture::on_channel0);
    // The capture is cleared again to drop the frames and lines produced while starting up.
    Capture::instance().clear();
}

void MountedRemoteTest::TearDown() {
    stop_simulation();
    reset_library_state();
}

std::vector<SentFrame> MountedRemoteTest::call(const Request& request) {
    // handle_call replies synchronously on channel 0, so the frames added after this count belong
    // to this request alone.
    const size_t before = Capture::instance().frames().size();
    remote_api().handle_call(0, request.bytes().data(), static_cast<uint32_t>(request.bytes().size()));
    std::vector<SentFrame> frames = Capture::instance().frames();
    return std::vector<SentFrame>(frames.begin() + static_cast<std::ptrdiff_t>(before), frames.end());
}

std::vector<uint8_t> MountedRemoteTest::reply(const Request& request) {
    const std::vector<SentFrame> frames = call(request);
    // Exactly one frame is expected per request. If none arrives, an empty payload is returned, so
    // reading a byte of it is out of range.
    EXPECT_EQ(frames.size(), 1u) << "request " << int{request.bytes()[0]};
    return frames.empty() ? std::vector<uint8_t>{} : frames.back().payload;
}

uint32_t MountedRemoteTest::create_data_file(const std::string& name) {
    // Both creators return the handle from bytes 2..5 of the six-byte reply, after checking the
    // size and the zero result.
    const std::vector<uint8_t> created = reply(Request(27).name(name));
    EXPECT_EQ(created.size(), 6u);
    EXPECT_EQ(created[1], 0) << "create " << name;
    return le32(created, 2);
}

uint32_t MountedRemoteTest::create_stream_file(const std::string& name, uint32_t duration) {
    const std::vector<uint8_t> created = reply(Request(44).name(name).u32(duration));
    EXPECT_EQ(created.size(), 6u);
    EXPECT_EQ(created[1], 0) << "create " << name;
    return le32(created, 2);
}

}  // namespace tapelift::recfs::remote::testing
