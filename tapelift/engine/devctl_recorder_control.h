/*
 * Implements RecorderControl by forwarding each command to the matching library export in
 * `calls_`. While read-only mode is on, the commands that change the module or recorder return 0
 * without calling the library. get_mpeg_parameters returns kRecorderDidNotAnswer when the reply
 * record still equals the query it sent.
 */
#pragma once
// The recorder's commands bound to libdevctl's exports.

#include "tapelift/engine/library_calls.h"
#include "tapelift/engine/recorder_control.h"

namespace tapelift::engine {

class DevctlRecorderControl final : public RecorderControl {
  public:
    // `calls` outlives this object.
    explicit DevctlRecorderControl(const LibraryCalls& calls) : calls_(calls) {}

    int32_t set_time(uint8_t drive, const DateRecordBytes& date) override;
    // Leaves `*values` unchanged when the recorder did not answer.
    int32_t get_mpeg_parameters(uint8_t drive, uint8_t selector, MpegParameterBytes* values) override;
    int32_t set_mpeg_parameters(uint8_t drive, uint8_t selector, const MpegParameterBytes& values) override;
    int32_t create_param_file(uint8_t drive) override;
    int32_t create_default_param_file(uint8_t drive) override;
    int32_t restart_board(uint8_t drive) override;
    int32_t create_image(uint8_t drive) override;
    int32_t burn_image(uint8_t drive) override;
    // Only reads, so read-only mode does not block it.
    void get_disk_parameters(uint8_t drive, uint8_t unit, DiskParameters* parameters) override;
    int32_t format_disk(uint8_t drive, uint8_t unit, uint32_t size, const FormatLabel& label) override;
    int32_t setup_disk(uint8_t drive, uint8_t unit, uint32_t word1, uint32_t word2, uint32_t word3) override;

  private:
    // Borrowed; `calls` must outlive this object.
    const LibraryCalls& calls_;
};

}  // namespace tapelift::engine
