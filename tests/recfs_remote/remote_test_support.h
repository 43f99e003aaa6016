#pragma once
// Test support for the remote API: a formatted in-memory module mounted in slot 0, request builders and
// a capture of the frames sent on the output channels.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "recfs/frame/sector_io.h"
#include "recfs/public/module_format.h"
#include "tests/support/memory_module.h"

namespace tapelift::recfs::remote::testing {

using tapelift::testing::MemoryModule;

// A request: identifier, then the inputs in their packet encodings.
class Request {
  public:
    explicit Request(uint8_t id) { bytes_.push_back(id); }
    Request& u8(uint8_t value);
    Request& u16(uint16_t value);
    Request& u32(uint32_t value);
    Request& name(const std::string& text);  // 16 bytes, zero-padded
    Request& counted(const std::vector<uint8_t>& data);
    Request& counted(const std::string& text) {
        return counted(std::vector<uint8_t>(text.begin(), text.end()));
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

struct SentFrame {
    uint32_t channel = 0;
    std::vector<uint8_t> header;
    std::vector<uint8_t> payload;
};

// Frames sent on the output channels and lines the library logged, since the last clear.
class Capture {
  public:
    static Capture& instance();
    void clear();
    std::vector<SentFrame> frames();
    std::string log();
    void add_log(std::string_view line);
    // The output callbacks of channels 0 and 1.
    static int32_t on_channel0(const uint8_t* header, uint32_t header_length, const uint8_t* payload,
                               uint32_t payload_length);
    static int32_t on_channel1(const uint8_t* header, uint32_t header_length, const uint8_t* payload,
                               uint32_t payload_length);

  private:
    void add_frame(uint32_t channel, const uint8_t* header, uint32_t header_length, const uint8_t* payload,
                   uint32_t payload_length);
    std::mutex lock_;
    std::vector<SentFrame> frames_;
    std::string log_;
};

uint32_t le32(const std::vector<uint8_t>& bytes, size_t offset);

// A freshly formatted module mounted in slot 0, the remote API started, channel 0 captured.
class MountedRemoteTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the call handler on channel 0 and returns the replies it sent.
    std::vector<SentFrame> call(const Request& request);
    // The single reply's payload; fails the test when there is not exactly one.
    std::vector<uint8_t> reply(const Request& request);
    // Handles through the packets: create a data file and create a stream file.
    uint32_t create_data_file(const std::string& name);
    uint32_t create_stream_file(const std::string& name, uint32_t duration);

    std::shared_ptr<MemoryModule> module_;
};

}  // namespace tapelift::recfs::remote::testing
