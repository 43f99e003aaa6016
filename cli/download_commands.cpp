// download: copies events to PC files exactly as the desktop program does: same pattern expansion, same
// names, same bytes. Ctrl+C stops after the current block, as " STOP" does.

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/event_selection.h"
#include "cli/stop_signal.h"
#include "cli/terminal.h"
#include "tapelift/engine/combine_muxer.h"
#include "tapelift/engine/event_download.h"
#include "tapelift/engine/event_list.h"
#include "tapelift/engine/file_pattern.h"
#include "tapelift/engine/recfs_recorder_api.h"

namespace tapelift::cli {
namespace {

struct DownloadOptions {
    std::string directory;
    std::vector<std::string> names;
    bool all = false;
    bool separate = false;
    std::string pattern{engine::kDefaultPattern};
    bool overwrite = false;
    bool skip_existing = false;
};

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
    if (!options.all && options.names.empty()) {
        throw CliError(kExitCannotStart, "Name the events to download, or give --all.");
    }
    engine::DownloadRequest request;
    request.pattern = options.pattern;
    request.directory = options.directory;
    request.separate_streams = options.separate;
    request.is_selected = [](uint32_t) { return true; };
    request.row_count = 1;
    // The pattern and the directory are checked before the module is touched.
    switch (engine::check_download_request(request)) {
        case engine::RequestProblem::invalid_pattern:
            throw CliError(kExitCannotStart, "The pattern '" + options.pattern +
                                                 "' cannot be used for building a valid file name.");
        case engine::RequestProblem::invalid_directory:
            throw CliError(kExitCannotStart, "The directory " + options.directory + " does not exist.");
        default:
            break;
    }

    ctx.mount();
    engine::RecfsRecorderApi api(ctx.calls());
    std::vector<engine::EventRow> rows = engine::read_event_list(api);
    std::vector<bool> selected = select_events(rows, options.names, options.all);
    request.row_count = static_cast<uint32_t>(rows.size());
    request.is_selected = [&selected](uint32_t row) { return row < selected.size() && selected[row]; };
    if (std::find(selected.begin(), selected.end(), true) == selected.end()) {
        std::fprintf(stderr, "The module holds no events.\n");
        return;
    }

    ProgressBar bar;
    LogPrinter printer(ctx.out(), &bar);
    engine::DownloadHooks hooks;
    hooks.log = [&printer](std::string_view text) { printer.write(text); };
    hooks.show_error = [&bar](std::string_view text) {
        bar.clear();
        std::fprintf(stderr, "%.*s.\n", static_cast<int>(text.size()), text.data());
    };
    hooks.ask_overwrite = [&options, &printer] {
        printer.finish();
        return ask_overwrite(options);
    };
    hooks.progress = [&bar](const engine::DownloadProgress& progress) {
        bar.update(progress.name, progress.percent, progress.transferred);
    };
    engine::EventDownloader downloader(api, engine::CombineMuxer::factory(ctx.calls()), hooks);

    bool overwrite = options.overwrite;
    if (!downloader.prepare(request, overwrite)) {
        printer.finish();
        throw CliError(kExitCannotStart, "The download was cancelled; nothing was written.");
    }

    engine::DownloadSummary summary;
    {
        StopOnSignal stop_on_signal;
        summary = downloader.run(request, overwrite, stop_requested());
    }
    bar.finish();
    printer.finish();
    ctx.exit_code = summary.all_done() ? kExitDone : kExitItemFailed;
}

}  // namespace

void add_download_commands(CLI::App& app, CliContext& ctx) {
    auto options = std::make_shared<DownloadOptions>();
    CLI::App* command = app.add_subcommand("download", "Download events into PC files");
    command->add_option("--dir", options->directory, "Directory for the files")->required();
    CLI::Option* names = command->add_option("names", options->names, "Names of the events to download");
    command->add_flag("--all", options->all, "Download every event")->excludes(names);
    command->add_flag("--separate", options->separate,
                      "Separate video and audio files (m2v/mp2) instead of one program stream (mpg)");
    command
        ->add_option("--pattern", options->pattern,
                     "File-name pattern: *y *m *d *h *i *s *c stand for parts "
                     "of the event name")
        ->capture_default_str();
    CLI::Option* overwrite = command->add_flag("--overwrite", options->overwrite, "Replace files that exist");
    command->add_flag("--skip-existing", options->skip_existing, "Leave events whose files exist")
        ->excludes(overwrite);
    command->callback([&ctx, options] { download(ctx, *options); });
}

}  // namespace tapelift::cli
