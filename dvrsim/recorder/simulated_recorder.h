#pragma once
// The simulated recorder behind a module's mailbox: carries out one command packet at a time and keeps
// the state a real recorder would (clock, MPEG parameters, firmware, disk) observable for tests.

#include <cstdint>
#include <span>
#include <string>

#include "dvrsim/recorder/mailbox_packet.h"
#include "dvrsim/recorder/mpeg_parameters.h"
#include "dvrsim/recorder/recorder_module.h"
#include "dvrsim/recorder/simulated_recorder_clock.h"

namespace tapelift::dvrsim {

inline constexpr uint32_t kRecorderFirmwareVersion = 0x00010002;

struct RecorderState {
    ChannelParameters mpeg{kDefaultMpegParameters, kDefaultMpegParameters};
    uint32_t restarts = 0;
    uint32_t param_files_written = 0;
    uint32_t default_param_files_written = 0;

    uint32_t firmware_version = kRecorderFirmwareVersion;
    uint32_t images_created = 0;
    uint32_t images_burned = 0;

    // Disk set-up: the recorder keeps the last words it was given and applies them at each format.
    uint32_t formats = 0;
    uint32_t setups = 0;
    uint32_t image_sectors = 0;   // SetupDiskEx word 1
    uint32_t index_size = 0;      // SetupDiskEx word 2
    uint32_t block_bytes = 4096;  // SetupDiskEx word 3
    uint32_t last_format_sectors = 0;
    std::string label;

    uint64_t commands = 0;  // every packet, refused or not
    uint64_t refused = 0;   // packets answered with a status other than done
    ReplyStatus last_status = ReplyStatus::done;
    std::string last_error;  // why the last command failed, for the status report
};

class SimulatedRecorder {
  public:
    explicit SimulatedRecorder(RecorderModule& module,
                               SimulatedRecorderClock clock = SimulatedRecorderClock{});

    // Reads the parameter file from the module, as the recorder does when it starts; keeps the defaults
    // when there is none.
    void load_parameters();

    // Checks and carries out one packet (the mailbox's 512 bytes) and returns the reply.
    MailboxPacket process(std::span<const uint8_t> packet);

    const RecorderState& state() const { return state_; }
    const SimulatedRecorderClock& clock() const { return clock_; }
    RecorderModule& module() { return module_; }
    bool module_present() const { return module_.present(); }
    uint64_t module_capacity() const { return module_.capacity_sectors(); }

    // Lets a status-only recorder pretend the module reports no disk parameters.
    void set_disk_reported(bool reported) { disk_reported_ = reported; }
    // The label the module carries, kept by set-up commands that do not send one.
    void set_label(std::string label) { state_.label = std::move(label); }

  private:
    struct Outcome {
        ReplyStatus status = ReplyStatus::done;
        std::vector<uint8_t> data;
    };

    Outcome dispatch(uint8_t command_class, uint8_t command_code, std::span<const uint8_t> payload);
    Outcome set_time(std::span<const uint8_t> payload);
    Outcome get_video_quality(std::span<const uint8_t> payload);
    Outcome set_video_quality(std::span<const uint8_t> payload);
    Outcome get_mpeg_parameters(std::span<const uint8_t> payload);
    Outcome set_mpeg_parameters(std::span<const uint8_t> payload);
    Outcome write_parameter_file(bool defaults);
    Outcome restart();
    Outcome firmware_image(std::span<const uint8_t> payload);
    Outcome disk_parameters(std::span<const uint8_t> payload);
    Outcome format_or_setup(std::span<const uint8_t> payload);
    Outcome format_and_setup(std::span<const uint8_t> payload);
    Outcome format_module(uint32_t sectors, const std::string& label);
    Outcome fail(ReplyStatus status, std::string reason);

    RecorderModule& module_;
    SimulatedRecorderClock clock_;
    RecorderState state_;
    bool disk_reported_ = true;
};

}  // namespace tapelift::dvrsim
