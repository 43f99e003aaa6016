// download: copies events to PC files exactly as the desktop program does: same pattern expansion, same
// names, same bytes. Ctrl+C stops after the current block, as " STOP" does.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/event_selection.h"
#include "cli/stop_signal.h"
#include "cli/terminal.h"
#include "cli/transfer_progress.h"
#include "platform/file_io.h"
#include "tapelift/engine/combine_muxer.h"
#include "tapelift/engine/event_download.h"
#include "tapelift/engine/event_list.h"
#include "tapelift/engine/event_sidecar.h"
#include "tapelift/engine/file_pattern.h"
#include "tapelift/engine/recfs_recorder_api.h"

namespace tapelift::cli {
namespace {

// CLI11 fills these fields through add_download_commands. The shared_ptr captured by the callback
// keeps them alive until the callback runs.
struct DownloadOptions {
    std::string directory;
    std::vector<std::string> names;
    bool all = false;
    bool separate = false;
    std::string pattern{engine::kDefaultPattern};
    bool overwrite = false;
    bool skip_existing = false;
    bool verify = false;
    bool sidecar = false;
    // Any text is accepted here; parse_progress_style checks it before the module is mounted.
    std::string progress = "auto";
};

// Test seam: TAPELIFT_TEST_FLIP_BYTE=NAME:OFFSET inverts the byte at OFFSET of the output NAME after it is
// on the disk and before it is read back, as a disk that corrupted it would.
std::function<void(const std::string&, uint64_t, uint64_t)> flip_byte_seam() {
    // Returns an empty function when the variable is unset or has no colon, so the hook is then
    // not set.
    const char* setting = std::getenv("TAPELIFT_TEST_FLIP_BYTE");
    if (setting == nullptr) {
        return {};
    }
    std::string text = setting;
    // rfind splits at the last colon, so the name may contain colons: "a:b.mpg:100" gives the name
    // "a:b.mpg" and the offset 100.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        return {};
    }
    const std::string name = text.substr(0, colon);
    // strtoll is not checked: text that is not a number gives offset 0, and a negative offset
    // makes the hook do nothing.
    const off_t offset = static_cast<off_t>(std::strtoll(text.c_str() + colon + 1, nullptr, 10));
    return [name, offset](const std::string& written_file, uint64_t from, uint64_t length) {
        // The byte is changed once, before the read-back of the range that holds it.
        const auto at = static_cast<uint64_t>(offset);
        // Only the hidden partial file "/.NAME.part" is touched, and only when the offset falls in
        // [from, from + length). Testing at - from instead of at < from + length avoids overflow.
        // For example, from 4096, length 4096 and offset 5000 gives 904 < 4096, so the byte is
        // flipped.
        if (!written_file.ends_with("/." + name + ".part") || offset < 0 || at < from ||
            at - from >= length) {
            return;
        }
        platform::UniqueFd fd = platform::open_file(written_file, O_RDWR);
        uint8_t byte = 0;
        if (fd && platform::pread_full(fd.get(), &byte, 1, offset) == 1) {
            // The byte is inverted and written back, then fsync pushes it to the disk before the
            // read-back compares it.
            byte = static_cast<uint8_t>(~byte);
            platform::pwrite_full(fd.get(), &byte, 1, offset);
            ::fsync(fd.get());
        }
    };
}

// --overwrite wins over --skip-existing. Without either flag and with no terminal to ask, the
// command ends with exit 2.
engine::OverwriteAnswer ask_overwrite(const DownloadOptions& options) {
    if (options.overwrite) {
        return engine::OverwriteAnswer::overwrite;
    }
    if (options.skip_existing) {
        return engine::OverwriteAnswer::skip;
    }
    if (!can_ask()) {
        throw CliError(kExitCannotStart, "Some events were downloaded before into " + options.directory +
                                             "; give --overwrite or --skip-existing.");
    }
    // Unrecognised answers ask again; an empty answer counts as no, which skips.
    for (;;) {
        std::string answer = ask_line(std::string(engine::kOverwriteQuestion) + "[y]es, [n]o, [c]ancel: ");
        if (answer == "y" || answer == "Y" || answer == "yes") {
            return engine::OverwriteAnswer::overwrite;
        }
        if (answer == "n" || answer == "N" || answer == "no" || answer.empty()) {
            return engine::OverwriteAnswer::skip;
        }
        if (answer == "c" || answer == "C" || answer == "cancel") {
            return engine::OverwriteAnswer::cancel;
        }
    }
}

void download(CliContext& ctx, const DownloadOptions& options) {
    // The parser already keeps --all and names apart; this rejects the case where neither is
    // given.
    if (!options.all && options.names.empty()) {
        throw CliError(kExitCannotStart, "Name the events to download, or give --all.");
    }
    engine::DownloadRequest request;
    request.pattern = options.pattern;
    request.directory = options.directory;
    request.separate_streams = options.separate;
    request.verify = options.verify;
    request.sidecar = options.sidecar;
    request.is_selected = [](uint32_t) { return true; };
    request.row_count = 1;
    // The pattern and the directory are checked before the module is touched.
    switch (engine::check_download_request(request)) {
        case engine::RequestProblem::invalid_pattern:
            throw CliError(kExitCannotStart, "The pattern '" + options.pattern +
                                                 "' cannot be used for building a valid file name.");
        case engine::RequestProblem::invalid_directory:
            throw CliError(kExitCannotStart, "The directory " + options.directory + " does not exist.");
        // Any other result lets the download go on.
        default:
            break;
    }

    ProgressStyle style = ProgressStyle::automatic;
    // A bad --progress value ends the command before the module is mounted.
    if (!parse_progress_style(options.progress, style)) {
        throw CliError(kExitCannotStart, "--progress takes auto or json, not '" + options.progress + "'.");
    }

    // mount() resolves and caches the drive, so the drive() call on the next line only returns the
    // cached ID.
    ctx.mount();
    request.origin = engine::download_origin(ctx.drive(), TAPELIFT_VERSION);
    engine::RecfsRecorderApi api(ctx.calls());
    std::vector<engine::EventRow> rows = engine::read_event_list(api);
    std::vector<bool> selected = select_events(rows, options.names, options.all);
    request.row_count = static_cast<uint32_t>(rows.size());
    // The lambda holds selected by reference; rows past the vector's end count as not selected.
    request.is_selected = [&selected](uint32_t row) { return row < selected.size() && selected[row]; };
    // When nothing is selected, the message goes to stderr and the command returns with exit_code
    // still kExitDone.
    if (std::find(selected.begin(), selected.end(), true) == selected.end()) {
        std::fprintf(stderr, "The module holds no events.\n");
        return;
    }

    ProgressBar bar;
    LogPrinter printer(ctx.out(), &bar);
    engine::DownloadHooks hooks;
    hooks.log = [&printer](std::string_view text) { printer.write(text); };
    // The progress bar is cleared before the error goes to stderr, with a period added at the end.
    hooks.show_error = [&bar](std::string_view text) {
        bar.clear();
        std::fprintf(stderr, "%.*s.\n", static_cast<int>(text.size()), text.data());
    };
    // The printer is finished before the question, so the prompt is not mixed into log or progress
    // output.
    hooks.ask_overwrite = [&options, &printer] {
        printer.finish();
        return ask_overwrite(options);
    };
    TransferProgress shown(style, bar, "Event", "event");
    // Planned sizes come from the event list in KB: 2048 KB becomes 2097152 bytes. They go to the
    // progress display when the run starts.
    std::map<uint32_t, uint64_t> planned;
    for (uint32_t row = 0; row < rows.size(); ++row) {
        if (selected[row]) {
            planned[row] = uint64_t{rows[row].size_kb} * 1024;
        }
    }
    hooks.progress = [&shown](const engine::DownloadProgress& progress) {
        shown.progress(progress.row, progress.name, progress.transferred);
    };
    hooks.event_finished = [&shown](const engine::EventResult& result) { shown.finished(result); };
    // This hook is empty unless TAPELIFT_TEST_FLIP_BYTE is set and well formed.
    hooks.before_read_back = flip_byte_seam();
    engine::EventDownloader downloader(api, engine::CombineMuxer::factory(ctx.calls()), hooks);

    // The local copy goes to prepare, and run gets whatever it holds afterwards.
    bool overwrite = options.overwrite;
    // A false result from prepare ends the command with exit 2 before any file is written.
    if (!downloader.prepare(request, overwrite)) {
        printer.finish();
        throw CliError(kExitCannotStart, "The download was cancelled; nothing was written.");
    }

    engine::DownloadSummary summary;
    {
        // The signal handler is installed only for the run; the scope ends before the final
        // output, which therefore cannot be interrupted through stop_requested().
        StopOnSignal stop_on_signal;
        shown.start(planned);
        summary = downloader.run(request, overwrite, stop_requested());
    }
    // The progress display, the bar and the printer are finished in that order, after the run has
    // ended.
    shown.finish(summary);
    bar.finish();
    printer.finish();
    // Any event that is not done gives exit 1.
    ctx.exit_code = summary.all_done() ? kExitDone : kExitItemFailed;
}

}  // namespace

void add_download_commands(CLI::App& app, CliContext& ctx) {
    auto options = std::make_shared<DownloadOptions>();
    CLI::App* command = app.add_subcommand("download", "Download events into PC files");
    // --dir is required, so a download always has a target directory before the request is
    // checked.
    command->add_option("--dir", options->directory, "Directory for the files")->required();
    CLI::Option* names = command->add_option("names", options->names, "Names of the events to download");
    // --all and the event names exclude each other, so the parser rejects a command that gives
    // both.
    command->add_flag("--all", options->all, "Download every event")->excludes(names);
    command->add_flag("--separate", options->separate,
                      "Separate video and audio files (m2v/mp2) instead of one program stream (mpg)");
    command
        ->add_option("--pattern", options->pattern,
                     "File-name pattern: *y *m *d *h *i *s *c stand for parts "
                     "of the event name")
        ->capture_default_str();
    CLI::Option* overwrite = command->add_flag("--overwrite", options->overwrite, "Replace files that exist");
    // --skip-existing excludes --overwrite, so ask_overwrite never sees both set.
    command->add_flag("--skip-existing", options->skip_existing, "Leave events whose files exist")
        ->excludes(overwrite);
    command->add_flag("--verify", options->verify,
                      "Read each file back from the disk and compare it with what was written; write "
                      "NAME.ext.sha256 beside it");
    command->add_flag(
        "--sidecar", options->sidecar,
        "Write NAME.json beside each event's files: the event, the module and the files' SHA-256");
    command
        ->add_option("--progress", options->progress,
                     "auto: a progress line on a terminal; json: one JSON object a line on stderr")
        ->capture_default_str();
    // The callback captures ctx by reference, so the CliContext must outlive the parser's run.
    command->callback([&ctx, options] { download(ctx, *options); });
}

}  // namespace tapelift::cli
