/*
 * Turns a status source and a numeric code into a clause the user can read, using one small
 * constant table per source. status_table picks the table and status_reason searches it in a line.
 * status_sentence builds the sentence around the clause, and status_failure pairs that sentence
 * with the code. Each function calls the one before it.
 */
#include "tapelift/engine/status_sentences.h"

#include <array>

#include "tapelift/engine/recorder_control.h"

namespace tapelift::engine {
namespace {

// A mount reports -1 for every cause; the cause itself is the last error, which no export hands out.
constexpr std::array kRecfsMount{
    StatusSentence{-1,
                   "none of its partitions could be loaded (its partition table or file tables are "
                   "unreadable, damaged or of another version)"},
    StatusSentence{0, "the file system is mounted"},
};

// Codes with no entry here, such as 7 to 9, get the unknown-error sentence from status_sentence.
constexpr std::array kRecfsLastError{
    StatusSentence{1, "a write to the module failed"},
    StatusSentence{2, "a read from the module failed"},
    StatusSentence{3, "the partition table is damaged or not a recorder's"},
    StatusSentence{4, "the module has no such partition"},
    StatusSentence{5, "the partition table is of a version this program cannot read"},
    StatusSentence{6, "the file system ran out of memory"},
    StatusSentence{10, "a file allocation table is damaged"},
    StatusSentence{13, "the partition has no free space left, or its list of free space is damaged"},
    StatusSentence{14, "a file of that name already exists"},
    StatusSentence{15, "the partition's file table is full"},
    StatusSentence{16, "there is no such file"},
    StatusSentence{17, "the read went past the end of the file"},
    StatusSentence{18, "there is nothing left to read"},
    StatusSentence{20, "the file holds no data to seek in"},
    StatusSentence{21, "the request named no open file or was not valid"},
    StatusSentence{26, "the file holds no data to write into"},
};

constexpr std::array kRecfsStreamFile{
    StatusSentence{0, "done"},
    StatusSentence{1, "the file system refused the request"},
    StatusSentence{3, "the event could not be deleted"},
    StatusSentence{14, "there is no such event on the module"},
};

// Here 14 means a refused request, while the stream-file table uses 14 for a missing event. The
// same number reads differently by source, so the source must match the export that returned the
// code.
constexpr std::array kRecfsDataFile{
    StatusSentence{0, "done"},
    StatusSentence{14, "the file system refused the request"},
};

constexpr std::array kRecfsRemote{
    StatusSentence{34, "the remote call could not be decoded, made or answered"},
};

// In this table 1 is success and 0 a failure, which is the reverse of the file-system tables,
// where 0 means done.
constexpr std::array kMediadrv{
    StatusSentence{-1, "the media driver has no current module"},
    StatusSentence{0, "the media driver could not reach the module"},
    StatusSentence{1, "done"},
};

// kRecorderDidNotAnswer is -2, so it comes before 0 and 1 and keeps the table in code order.
constexpr std::array kDevctl{
    StatusSentence{kRecorderDidNotAnswer, "the recorder did not answer (the module is not in a recorder)"},
    StatusSentence{0, "the command did not get through the module's mailbox"},
    StatusSentence{1, "done"},
};

constexpr std::array kCombine{
    StatusSentence{-1, "the streams could not be combined into a program stream"},
    StatusSentence{0, "done"},
};

}  // namespace

// Each enumerator has its own case. The empty span at the end is reached only by a value outside
// the enum, and status_reason then finds no entry for it.
std::span<const StatusSentence> status_table(StatusSource source) {
    switch (source) {
        case StatusSource::recfs_mount:
            return kRecfsMount;
        case StatusSource::recfs_last_error:
            return kRecfsLastError;
        case StatusSource::recfs_stream_file:
            return kRecfsStreamFile;
        case StatusSource::recfs_data_file:
            return kRecfsDataFile;
        case StatusSource::recfs_remote:
            return kRecfsRemote;
        case StatusSource::mediadrv:
            return kMediadrv;
        case StatusSource::devctl:
            return kDevctl;
        case StatusSource::combine:
            return kCombine;
    }
    return {};
}

// The first entry with a matching code wins. No entry has an empty reason, so an empty view can
// only mean that the code is not in the table.
std::string_view status_reason(StatusSource source, int32_t code) {
    for (const StatusSentence& entry : status_table(source)) {
        if (entry.code == code) {
            return entry.reason;
        }
    }
    return {};
}

// Example: source devctl, code 0 and what "Setting the clock failed" give "Setting the clock
// failed: the command did not get through the module's mailbox." Code 7 gives "Setting the clock
// failed (an unknown error, code 7)."
std::string status_sentence(StatusSource source, int32_t code, std::string_view what) {
    std::string_view reason = status_reason(source, code);
    if (reason.empty()) {
        return std::string(what) + " (an unknown error, code " + std::to_string(code) + ").";
    }
    return std::string(what) + ": " + std::string(reason) + ".";
}

// The raw code travels with the sentence, so a caller can still test the number after the text is
// built.
Failure status_failure(StatusSource source, int32_t code, std::string_view what) {
    return Failure{code, status_sentence(source, code, what)};
}

}  // namespace tapelift::engine
