/*
 * Derives the format sizes from the reported capacity, builds the confirmation texts and runs
 * `format_module`. That function refuses in read-only mode and asks the recorder for the disk
 * parameters. It then either formats and sets up the partition through the recorder, or runs the
 * caller's file-system steps to clear the format flag and label. Each step that fails records its
 * result and a sentence in `outcome.status`.
 */
#include "tapelift/engine/disk_format.h"

#include <algorithm>

#include "tapelift/engine/read_only.h"

namespace tapelift::engine {
namespace {

constexpr uint64_t kPvrShare = 100;
constexpr uint64_t kImageShare = 50;
constexpr uint32_t kMaxIndexSize = 8192;

}  // namespace

FormatParameters compute_format_parameters(uint32_t capacity) {
    FormatParameters p;
    // Widened to 64 bits before multiplying. A capacity of 4,000,000,000 times 100 would overflow
    // 32 bits.
    p.partition_size = static_cast<uint32_t>(uint64_t{capacity} * kPvrShare / 100);
    p.image_size = static_cast<uint32_t>(uint64_t{p.partition_size} * kImageShare / 100);
    // Example: capacity 1,000,000 gives partition 1,000,000, image 500,000 and index min(7812,
    // 8192) = 7812. A larger image has its index capped at 8192.
    p.index_size = std::min(p.image_size / 64, kMaxIndexSize);
    return p;
}

FormatLabel format_label(std::string_view marker) {
    FormatLabel label{};
    // A marker longer than the label is cut, and a shorter one leaves the remaining bytes zero.
    std::copy_n(marker.begin(), std::min(marker.size(), label.size()), label.begin());
    return label;
}

std::string format_caption(std::string_view drive_name) {
    return "Erase & Format: " + std::string(drive_name);
}

std::string format_question(std::string_view drive_name, int32_t drive_id) {
    return "***** About to format " + std::string(drive_name) + " (ID:" + std::to_string(drive_id) +
           ") *****  " +
           "\n\nAll existing video recordings will be permanently destroyed.  \n\nDo you really want to "
           "proceed with the format ?  ";
}

std::string format_cancelled_message(std::string_view drive_name) {
    return std::string(drive_name) + " was not formatted.\n\nOperations cancelled by user request    \n";
}

FormatOutcome format_module(RecorderControl& control, uint8_t drive, uint8_t unit, std::string_view marker,
                            const FormatFileSystemSteps& steps) {
    FormatOutcome outcome;
    // Neither path may run: both change the module (the recorder's format, or flag and label).
    if (read_only_mode()) {
        outcome.status = Failure{0, std::string(kReadOnlyMessage)};
        return outcome;
    }
    control.get_disk_parameters(drive, unit, &outcome.disk);
    // Any nonzero `present` takes the recorder path.
    if (outcome.disk.present != 0) {
        outcome.disk_reported = true;
        outcome.parameters = compute_format_parameters(outcome.disk.capacity);
        const FormatParameters& p = outcome.parameters;
        const int32_t formatted = control.format_disk(drive, unit, p.partition_size, format_label(marker));
        // Only a result of 1 counts as sent, and setup_disk is not tried after a format that
        // failed.
        if (formatted != 1) {
            outcome.status = Failure{formatted, "The format request could not be sent to the recorder."};
            return outcome;
        }
        const int32_t set_up = control.setup_disk(drive, unit, p.image_size, p.index_size, p.setup_constant);
        if (set_up != 1) {
            outcome.status =
                Failure{set_up, "The partition set-up request could not be sent to the recorder."};
        }
        // `disk_reported` stays true even when a command failed, so the caller can tell which path
        // ran.
        return outcome;
    }
    // No disk parameters: the module is left for the recorder to prepare when it next sees it.
    outcome.format_flag_deleted = steps.delete_format_flag && steps.delete_format_flag();
    outcome.label_erased = steps.erase_label && steps.erase_label();
    if (!outcome.label_erased) {
        outcome.status = Failure{0, "The module's label could not be erased."};
    }
    return outcome;
}

}  // namespace tapelift::engine
