#pragma once
// One table per library from its status codes to the plain words the user is shown, so that no front end
// ever prints a bare result number. A library whose exports use different codes per family (the file
// system) has one table per family; the file system's last-error codes have their own.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tapelift/engine/outcome.h"

namespace tapelift::engine {

// Whose code a status is.
enum class StatusSource {
    recfs_mount,        // InitSimulation
    recfs_last_error,   // the file system's last-error codes
    recfs_stream_file,  // the stream-file exports
    recfs_data_file,    // the data-file exports
    recfs_remote,       // the remote API's last result
    mediadrv,
    devctl,  // the configuration commands, and RecorderControl's kRecorderDidNotAnswer
    combine,
};

struct StatusSentence {
    int32_t code;
    // A clause that finishes "<what failed>: ...", lower case, without a full stop.
    std::string_view reason;
};

// The whole table of one source, in code order.
std::span<const StatusSentence> status_table(StatusSource source);

// The reason for the code, or nothing when the code is in no entry of the source's table.
std::string_view status_reason(StatusSource source, int32_t code);

// One sentence: "<what>: <reason>." For a code outside the table, "<what> (an unknown error, code N)."
// `what` names what failed as a sentence start, for example "The module on drive 2 could not be mounted".
std::string status_sentence(StatusSource source, int32_t code, std::string_view what);

// The failure carrying the code and that sentence.
Failure status_failure(StatusSource source, int32_t code, std::string_view what);

}  // namespace tapelift::engine
