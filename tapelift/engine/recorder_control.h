#pragma once
// The recorder's mailbox commands the program sends (clock, MPEG parameters, parameter files, firmware,
// restart, disk set-up), one method per device configuration call, so that tests can put a fake recorder
// behind the settings and format logic. DevctlRecorderControl (devctl_recorder_control.h) forwards them to
// libdevctl.

#include <array>
#include <cstdint>
#include <string_view>

#include "recfs/calendar/recorder_date.h"

namespace tapelift::engine {

// The nine MPEG parameters in the order the recorder exchanges them.
using MpegParameterBytes = std::array<uint8_t, 9>;
// seconds, minutes, hours, day (1..31), month (1..12), year low byte, year high byte.
using DateRecordBytes = recfs::DateRecord;

struct DiskParameters {
    uint8_t present = 0;
    uint8_t info1 = 0;
    uint8_t info2 = 0;
    uint32_t capacity = 0;
    uint32_t info3 = 0;
};

// The label block handed to the format command: the drive marker's first 20 bytes, zero padded.
using FormatLabel = std::array<char, 20>;

// A module in a plain card reader has no recorder behind its mailbox: what is read back is the command
// packet itself. Queries report that with this result instead of the values of the echoed bytes.
inline constexpr int32_t kRecorderDidNotAnswer = -2;
inline constexpr std::string_view kRecorderDidNotAnswerMessage = "The recorder did not answer.";

class RecorderControl {
  public:
    virtual ~RecorderControl() = default;

    // Set commands return 1 when the packet went out, 0 otherwise.
    virtual int32_t set_time(uint8_t drive, const DateRecordBytes& date) = 0;
    // Returns the result of reading the reply (1 read), or kRecorderDidNotAnswer when the reply is the
    // command echoed.
    virtual int32_t get_mpeg_parameters(uint8_t drive, uint8_t selector, MpegParameterBytes* values) = 0;
    virtual int32_t set_mpeg_parameters(uint8_t drive, uint8_t selector,
                                        const MpegParameterBytes& values) = 0;
    virtual int32_t create_param_file(uint8_t drive) = 0;
    virtual int32_t create_default_param_file(uint8_t drive) = 0;
    virtual int32_t restart_board(uint8_t drive) = 0;
    virtual int32_t create_image(uint8_t drive) = 0;
    virtual int32_t burn_image(uint8_t drive) = 0;
    virtual void get_disk_parameters(uint8_t drive, uint8_t unit, DiskParameters* parameters) = 0;
    virtual int32_t format_disk(uint8_t drive, uint8_t unit, uint32_t size, const FormatLabel& label) = 0;
    virtual int32_t setup_disk(uint8_t drive, uint8_t unit, uint32_t word1, uint32_t word2,
                               uint32_t word3) = 0;
};

}  // namespace tapelift::engine
