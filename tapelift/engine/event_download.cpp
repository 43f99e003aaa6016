#include "tapelift/engine/event_download.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/byte_order.h"
#include "platform/debug_output.h"
#include "platform/file_io.h"
#include "tapelift/engine/event_sidecar.h"
#include "tapelift/engine/file_pattern.h"
#include "tapelift/engine/output_file.h"
#include "tapelift/engine/output_paths.h"

namespace tapelift::engine {
namespace {

std::string printf_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string printf_text(const char* format, ...) {
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

// Ends the line of an event that failed: nothing of it keeps a final name.
constexpr std::string_view kRemovedNote = "; the incomplete download was removed";

bool is_row_selected(const DownloadRequest& request, uint32_t row) {
    return request.is_selected && request.is_selected(row);
}

bool any_row_selected(const DownloadRequest& request) {
    for (uint32_t row = 0; row < request.row_count; ++row) {
        if (is_row_selected(request, row)) {
            return true;
        }
    }
    return false;
}

// The files of one event: either the video and audio files or the program-stream file, and once those
// are whole the checksum and sidecar files that describe them.
struct EventFiles {
    // Declared first, so that it outlives the files that hand it their data.
    std::unique_ptr<ReadBackCheck> check;
    OutputFile video;
    OutputFile audio;
    OutputFile program;
    std::vector<OutputFile*> created;
    std::vector<std::unique_ptr<OutputFile>> extras;

    // Creates the files of the mode, video first; on failure removes those already made and names the
    // path that failed. Sinks only count and hash what they are given. Files to verify are hashed and read
    // back by `check` while they are written.
    bool create(const OutputPaths& paths, bool sinks, bool hash, bool verify,
                const ReadBackCheck::BeforeReadBack& before_read_back, std::string& failed_path) {
        std::vector<std::pair<OutputFile*, std::string>> wanted;
        if (paths.separate_streams) {
            wanted = {{&video, paths.video}, {&audio, paths.audio}};
        } else {
            wanted = {{&program, paths.program}};
        }
        for (auto& [file, path] : wanted) {
            if (sinks) {
                file->create_sink(path);
            } else if (!file->create(path)) {
                failed_path = path;
                discard();
                return false;
            } else if (verify) {
                if (!check) {
                    check = std::make_unique<ReadBackCheck>(before_read_back);
                }
                file->check_with(*check);
            } else if (hash) {
                file->hash_data();
            }
            created.push_back(file);
        }
        return true;
    }

    // Removes the files made so far: a failed event leaves nothing behind.
    void discard() {
        for (OutputFile* file : created) {
            file->discard();
        }
        for (auto& file : extras) {
            file->discard();
        }
        created.clear();
        // The objects stay: the caller may still name the one that failed.
    }

    // Puts every output on the medium; the file that failed, if any (all are then removed).
    const OutputFile* finish() {
        for (OutputFile* file : created) {
            if (!file->finish()) {
                discard();
                return file;
            }
        }
        return nullptr;
    }

    // Reads the rest of each output back from the disk; the first that differs from what was written, if
    // any, with what was found in `found`.
    const OutputFile* verify(ReadBackFinding& found) {
        for (OutputFile* file : created) {
            found = file->read_back();
            if (found.error != 0 || !found.same || found.bytes != file->bytes_written()) {
                return file;
            }
        }
        return nullptr;
    }

    // A small file written whole at once; the file that failed, if any.
    const OutputFile* add_extra(const std::string& path, const std::string& text) {
        extras.push_back(std::make_unique<OutputFile>(text.size()));
        OutputFile& file = *extras.back();
        if (!file.create(path) || !file.write(reinterpret_cast<const uint8_t*>(text.data()), text.size()) ||
            !file.finish()) {
            return &file;
        }
        return nullptr;
    }

    // Gives every file its final name once all of them are on the medium; when one fails, none of the
    // event's files keeps a final name. The file that failed, if any.
    const OutputFile* commit(bool replace) {
        for (OutputFile* file : created) {
            if (!file->finish()) {
                discard();
                return file;
            }
        }
        for (OutputFile* file : created) {
            if (!file->commit(replace)) {
                discard();
                return file;
            }
        }
        // A checksum or sidecar of an earlier download whose outputs are gone describes nothing: replaced.
        for (auto& file : extras) {
            if (!file->commit(true)) {
                const OutputFile* failed = file.get();
                discard();
                return failed;
            }
        }
        return nullptr;
    }

    std::vector<std::string> final_paths() const {
        std::vector<std::string> paths;
        for (const OutputFile* file : created) {
            paths.push_back(file->path());
        }
        return paths;
    }

    std::vector<EventResult::Output> outputs() const {
        std::vector<EventResult::Output> list;
        for (const OutputFile* file : created) {
            list.push_back({file->path(), file->bytes_written(), file->digest()});
        }
        return list;
    }

    const OutputFile* first_failed() const {
        for (const OutputFile* file : created) {
            if (file->failed()) {
                return file;
            }
        }
        return nullptr;
    }
};

std::string file_name_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// NAME.json beside NAME.mpg, or beside NAME.m2v and NAME.mp2.
std::string sidecar_path(const OutputPaths& paths) {
    const std::string& first = paths.separate_streams ? paths.video : paths.program;
    return first.substr(0, first.size() - 4) + ".json";
}

}  // namespace

uint32_t DownloadSummary::failed_count() const {
    return static_cast<uint32_t>(std::count_if(events.begin(), events.end(), [](const EventResult& event) {
        return event.outcome == EventOutcome::failed;
    }));
}

bool DownloadSummary::all_done() const {
    if (halted || out_of_space) {
        return false;
    }
    return std::all_of(events.begin(), events.end(), [](const EventResult& event) {
        return event.outcome == EventOutcome::downloaded || event.outcome == EventOutcome::skipped;
    });
}

RequestProblem check_download_request(const DownloadRequest& request) {
    if (!is_valid_pattern(request.pattern)) {
        return RequestProblem::invalid_pattern;
    }
    if (!platform::is_directory(request.directory)) {
        return RequestProblem::invalid_directory;
    }
    if (!any_row_selected(request)) {
        return RequestProblem::nothing_selected;
    }
    return RequestProblem::none;
}

EventDownloader::EventDownloader(RecorderApi& api, MuxerFactory muxers, DownloadHooks hooks)
    : api_(api), muxers_(std::move(muxers)), hooks_(std::move(hooks)) {}

void EventDownloader::set_read_capacity(uint32_t bytes) {
    read_capacity_ = std::max<uint32_t>(1, bytes / kBlockSize) * kBlockSize;
}

void EventDownloader::log(std::string_view text) const {
    if (hooks_.log) {
        hooks_.log(text);
    }
}

void EventDownloader::debug(std::string_view text) const {
    if (hooks_.debug) {
        hooks_.debug(text);
    } else {
        platform::debug_output(text);
    }
}

double EventDownloader::now() const {
    if (hooks_.seconds) {
        return hooks_.seconds();
    }
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool EventDownloader::prepare(const DownloadRequest& request, bool& overwrite) {
    log("\r\nretrieving user file systax...");
    log(" done...");
    log("\r\nretrieving storage directory...");
    log(" done...");
    for (uint32_t row = 0; row < request.row_count; ++row) {
        if (!is_row_selected(request, row)) {
            continue;
        }
        StreamFileRecord record;
        if (api_.get_stream_file_information(row, &record) != 0) {
            continue;
        }
        log("\r\ntesting PC for " + record.name + ".mpeg, m2v, or mp2");
        OutputPaths paths = build_output_paths(
            request.directory, expand_pattern(request.pattern, record.name), request.separate_streams);
        if (!outputs_exist(paths)) {
            continue;
        }
        log("   ... FOUND existing event ...");
        OverwriteAnswer answer = hooks_.ask_overwrite ? hooks_.ask_overwrite() : OverwriteAnswer::skip;
        if (answer == OverwriteAnswer::cancel) {
            return false;
        }
        overwrite = answer == OverwriteAnswer::overwrite;
        return true;
    }
    return true;
}

DownloadSummary EventDownloader::run(const DownloadRequest& request, bool overwrite,
                                     std::atomic<bool>& halt) {
    DownloadSummary summary;
    log("\r\nInitializing download...");
    log(" done...");
    timer_mark_ = now();

    // A stop also keeps later rows from starting when it arrives between two events.
    for (uint32_t row = 0; row < request.row_count && !halt; ++row) {
        if (!is_row_selected(request, row)) {
            continue;
        }
        StreamFileRecord record;
        if (api_.get_stream_file_information(row, &record) != 0) {
            log(printf_text("\r\nSkipping event #%u: the module cannot describe it.", row));
            EventResult undescribed;
            undescribed.row = row;
            summary.events.push_back(undescribed);
            if (hooks_.event_finished) {
                hooks_.event_finished(summary.events.back());
            }
            continue;
        }
        log("\r\nDownloading event '" + record.name + "'...");

        EventResult result;
        result.row = row;
        result.name = record.name;
        result.expanded_name = expand_pattern(request.pattern, record.name);
        OutputPaths paths =
            build_output_paths(request.directory, result.expanded_name, request.separate_streams);
        if (outputs_exist(paths) && !overwrite) {
            log("\r\nSkipping " + result.expanded_name + ". Event exists. Overwrite disabled.");
            result.outcome = EventOutcome::skipped;
            // What an overwrite that was killed left behind goes too.
            for (const std::string& file : paths.files()) {
                OutputFile::remove_leftover(file);
            }
        } else {
            download_event(request, record, paths, overwrite, result, halt, summary.total_seconds);
        }
        summary.events.push_back(result);
        if (hooks_.event_finished) {
            hooks_.event_finished(result);
        }
        // The next event would only fail the same way, and leave less room still for the user's own files.
        if (result.outcome == EventOutcome::failed && result.error == ENOSPC) {
            summary.out_of_space = true;
            break;
        }
    }

    log(printf_text("\r\nTotal run time: %2.2f sec... ", summary.total_seconds));
    summary.halted = halt;
    if (summary.halted) {
        log("\r\n\r\nTerminated by user request.");
        summary.final_message = kDownloadTerminatedMessage;
    } else if (summary.out_of_space) {
        log(kTargetFullLogLine);
        summary.final_message = kTargetFullMessage;
    } else {
        log("\r\nFinished");
        summary.final_message = kDownloadFinishedMessage;
    }
    if (const uint32_t failed = summary.failed_count(); failed != 0) {
        summary.final_message += printf_text("\n\n%u %s failed; the log names %s.", failed,
                                             failed == 1 ? "event" : "events", failed == 1 ? "it" : "them");
    }
    return summary;
}

EventResult EventDownloader::compute_outputs(const DownloadRequest& request, uint32_t row,
                                             std::atomic<bool>& halt) {
    EventResult result;
    result.row = row;
    StreamFileRecord record;
    if (api_.get_stream_file_information(row, &record) != 0) {
        return result;
    }
    result.name = record.name;
    result.expanded_name = expand_pattern(request.pattern, record.name);
    const OutputPaths paths =
        build_output_paths(request.directory, result.expanded_name, request.separate_streams);
    double seconds = 0;
    timer_mark_ = now();
    sink_only_ = true;
    download_event(request, record, paths, false, result, halt, seconds);
    sink_only_ = false;
    return result;
}

void EventDownloader::report_progress(const EventResult& event, int percent) const {
    if (hooks_.progress) {
        hooks_.progress({event.row, event.name, std::min(percent, 100), event.transferred});
    }
}

void EventDownloader::download_event(const DownloadRequest& request, const StreamFileRecord& info,
                                     const OutputPaths& paths, bool overwrite, EventResult& event,
                                     std::atomic<bool>& halt, double& total_seconds) {
    event.outcome = EventOutcome::failed;
    report_progress(event, 0);

    EventFiles files;
    std::string failed_path;
    if (!files.create(paths, sink_only_, request.verify || request.sidecar, request.verify,
                      hooks_.before_read_back, failed_path)) {
        if (hooks_.show_error) {
            hooks_.show_error("File " + failed_path + ":Cannot Open File");
        }
        log(" failed to create " + event.expanded_name);
        return;
    }

    uint32_t stream_handle = 0;
    uint32_t index = 0;
    if (api_.open_stream_file(event.name, &stream_handle) != 0) {
        files.discard();
        log(" failed to open the event on the module");
        return;
    }
    uint32_t sectors = 0;
    api_.get_stream_phys_file_length(stream_handle, &sectors);
    if (api_.alloc_idx(stream_handle, &index) != 0) {
        files.discard();
        log(" failed to open the event's index");
        return;
    }
    uint32_t write_block = 0;
    uint32_t read_block = 0;
    uint32_t block_count = 0;
    api_.idx_get_lba_info(index, &write_block, &read_block, &block_count);
    api_.idx_seek(index, 'r', 0);

    // One hundredth of the event's physical length; 64-bit so that events of 4 GiB and more advance evenly.
    const uint64_t step = uint64_t{sectors} * 512 / 100;
    uint64_t threshold = step;
    int percent = 0;

    std::unique_ptr<ProgramStreamMuxer> muxer;
    bool data_error = false;
    if (!paths.separate_streams) {
        muxer = muxers_ ? muxers_() : nullptr;
        if (!muxer) {
            files.program.discard();
            log("\r\n\r\nTerminated due to Data-related Error!");
            data_error = true;
            halt = true;
        }
    }

    // Writes a portion of program stream; false when none came. A negative length is the combiner's data
    // error: it and the file are released at once, and the run stops.
    auto take_output = [&](const uint8_t* output, int output_length) {
        if (output_length < 0) {
            muxer.reset();
            files.program.discard();
            log("\r\n\r\nTerminated due to Data-related Error!");
            data_error = true;
            halt = true;
            return false;
        }
        if (output_length == 0) {
            return false;
        }
        files.program.write(output, static_cast<size_t>(output_length));
        return true;
    };

    std::vector<uint8_t> record(4 + std::max(read_capacity_, kBlockSize));
    bool read_failed = false;
    bool stop = data_error;
    while (!stop) {
        platform::store_u32_le(record.data(), 0, 0);
        uint8_t type = 255;
        int32_t status = api_.idx_read(index, read_capacity_, record.data(), &type);
        uint32_t length = platform::load_u32_le(record.data(), 0);
        if (status != 0) {
            debug(printf_text("ulErr=%ld\r\n", static_cast<long>(status)));
        }
        if (length > record.size() - 4) {
            // A length the buffer cannot hold is never trusted.
            debug(printf_text("MainIdxRead length %u exceeds %zu\r\n", length, record.size() - 4));
            read_failed = true;
            break;
        }
        if (length == 0) {
            read_failed = status != 0;
            break;
        }
        // Each block is counted and reported on its own, and a stop takes effect after the block that saw
        // it; the blocks handled then go out together.
        const uint8_t* run = record.data() + 4;
        uint32_t handled = 0;
        for (uint32_t offset = 0; offset < length && !stop; offset += kBlockSize) {
            const uint32_t block_length = std::min(kBlockSize, length - offset);
            event.transferred += block_length;
            if (event.transferred > threshold) {
                threshold += step;
                ++percent;
            }
            report_progress(event, percent);
            handled = offset + block_length;
            stop = halt;
        }
        if (paths.separate_streams) {
            if (type == 0) {
                files.video.write(run, handled);
            } else if (type == 1) {
                files.audio.write(run, handled);
            }
        }
        if (muxer) {
            const uint8_t* output = nullptr;
            int output_length = 0;
            muxer->feed(run, handled, type, &output, &output_length);
            // The combiner hands out a portion per call: drain it before the next run arrives.
            while (take_output(output, output_length) && muxer) {
                muxer->feed(nullptr, 0, 255, &output, &output_length);
            }
        }
        stop = stop || halt || files.first_failed() != nullptr;
    }

    api_.idx_free(index);
    // The combiner holds back the packets it could not place yet; the event's end releases them, also after
    // a stop or a failed read, so the file holds every whole packet of the blocks read.
    while (muxer && files.first_failed() == nullptr) {
        const uint8_t* output = nullptr;
        int output_length = 0;
        muxer->flush(&output, &output_length);
        if (!take_output(output, output_length)) {
            break;
        }
    }
    muxer.reset();
    // Taken once, so that a stop arriving from here on cannot make a whole event look partial or the reverse.
    const bool stopped = halt;
    // Only an event read to its end, or up to a stop, keeps its files, and then under their final names.
    const OutputFile* failed_file = files.first_failed();
    const OutputFile* differing = nullptr;
    ReadBackFinding found;
    std::vector<EventResult::Output> outputs;
    if (failed_file != nullptr || read_failed || data_error) {
        files.discard();
    } else {
        failed_file = files.finish();
        // A partial download gets no checksum or sidecar: nothing may make it look whole.
        const bool describe = failed_file == nullptr && !stopped && !sink_only_;
        if (describe && request.verify) {
            differing = files.verify(found);
            if (differing != nullptr) {
                files.discard();
            }
        }
        if (failed_file == nullptr && differing == nullptr) {
            outputs = files.outputs();
        }
        if (describe && differing == nullptr && request.verify) {
            for (const EventResult::Output& output : outputs) {
                const std::string line = sha256sum_line(*output.sha256, file_name_of(output.path));
                if (failed_file == nullptr) {
                    failed_file = files.add_extra(output.path + ".sha256", line);
                }
            }
        }
        if (describe && differing == nullptr && request.sidecar && failed_file == nullptr) {
            EventResult described = event;
            described.outputs = outputs;
            failed_file = files.add_extra(sidecar_path(paths),
                                          event_sidecar_json(info, sectors, described, request.origin));
        }
        if (failed_file != nullptr) {
            files.discard();
        } else if (differing == nullptr) {
            failed_file = files.commit(overwrite);
        }
    }
    if (data_error) {
        failed_file = nullptr;  // the data error is the failure that counts; its log line is written
    }

    double elapsed = now() - timer_mark_;
    total_seconds += elapsed;
    uint32_t kilobytes = static_cast<uint32_t>(event.transferred / 1024);
    double speed = elapsed > 0 ? kilobytes / elapsed : 0.0;
    log(printf_text("transferred %u KB in %2.2f sec... Speed:%8.2f KB/sec...", kilobytes, elapsed, speed));
    timer_mark_ = now();

    if (failed_file != nullptr) {
        event.error = failed_file->error();
        log(" failed to write " + failed_file->path() + ": " + std::strerror(failed_file->error()) +
            std::string(kRemovedNote));
        return;
    }
    if (differing != nullptr) {
        event.verify_failed = true;
        event.error = found.error;
        const std::string why = found.error != 0
                                    ? std::strerror(found.error)
                                    : "the file read back from the disk differs from the data written";
        log(" failed to verify " + differing->path() + ": " + why + std::string(kRemovedNote));
        return;
    }
    if (read_failed) {
        log(" failed to read the event from the module" + std::string(kRemovedNote));
        return;
    }
    if (data_error) {
        log(" failed" + std::string(kRemovedNote));
        return;
    }
    event.files = files.final_paths();
    event.outputs = std::move(outputs);
    if (stopped) {
        event.outcome = EventOutcome::stopped;
        // A recomputation keeps nothing: its caller says what the stop means.
        if (!sink_only_) {
            log(" stopped; partial download kept");
        }
        return;
    }
    event.outcome = EventOutcome::downloaded;
    log(" done...");
    report_progress(event, 100);
}

}  // namespace tapelift::engine
