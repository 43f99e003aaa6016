#pragma once
// Erasing and setting up a module through the recorder (the Setup Disk dialog's OK): the format
// parameters, the texts of the confirmation, and the two paths, a format by the recorder when it reports
// the disk, or else clearing the module's format flag and label so that it is prepared anew.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tapelift/engine/outcome.h"
#include "tapelift/engine/recorder_control.h"

namespace tapelift::engine {

inline constexpr std::string_view kFormatFlagName = "FORMATFLAG";
inline constexpr std::string_view kFormatCompleteMessage = "FORMAT COMPLETE...\n\n";

struct FormatParameters {
    uint32_t partition_size = 0;
    uint32_t image_size = 0;
    uint32_t index_size = 0;
    uint32_t setup_constant = 4096;
};

// Partition size = capacity (share 100 %), image size = half of it (share 50 %), index size = image / 64
// but at most 8192; formed without 32-bit overflow.
FormatParameters compute_format_parameters(uint32_t capacity);

// The label block: the drive marker's first 20 bytes, zero padded.
FormatLabel format_label(std::string_view marker);

// "Erase & Format: Drive 1"
std::string format_caption(std::string_view drive_name);
// "***** About to format Drive 1 (ID:3) *****  \n\nAll existing video recordings ... format ?  "
std::string format_question(std::string_view drive_name, int32_t drive_id);
// "Drive 1 was not formatted.\n\nOperations cancelled by user request    \n"
std::string format_cancelled_message(std::string_view drive_name);

// What the file system must do on the prepared-anew path.
struct FormatFileSystemSteps {
    std::function<bool()> delete_format_flag;  // removes kFormatFlagName from the data partition
    std::function<bool()> erase_label;         // erases the volume's label
};

struct FormatOutcome {
    bool disk_reported = false;  // the recorder reported the disk and was asked to format it
    DiskParameters disk;
    FormatParameters parameters;
    bool format_flag_deleted = false;
    bool label_erased = false;
    // A step that could not be carried out: the command's result (0 for the label erase) and one sentence.
    Result<void> status;
};

// Asks for the disk parameters, then formats and sets up the module, or clears its flag and label.
FormatOutcome format_module(RecorderControl& control, uint8_t drive, uint8_t unit, std::string_view marker,
                            const FormatFileSystemSteps& steps);

}  // namespace tapelift::engine
