// events: the module's events in ordinal order, as a table or as JSON.
// delete: removes events from the module, the last selected first.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/event_selection.h"
#include "cli/stop_signal.h"
#include "cli/terminal.h"
#include "platform/file_io.h"
#include "tapelift/engine/combine_muxer.h"
#include "tapelift/engine/event_deletion.h"
#include "tapelift/engine/event_list.h"
#include "tapelift/engine/file_pattern.h"
#include "tapelift/engine/recfs_recorder_api.h"
#include "tapelift/engine/verified_deletion.h"

namespace tapelift::cli {
namespace {

using engine::EventRow;

// Options of the events command. CLI11 fills them during parsing, and the command's callback reads
// them once it runs.
struct EventsOptions {
    bool json = false;
};

// Options of delete. A non-empty downloaded_in switches the command to the checked deletion in
// delete_downloaded. pattern is accepted only together with --downloaded-in, and then names the
// files the check looks for.
struct DeleteOptions {
    std::vector<std::string> names;
    bool all = false;
    bool yes = false;
    std::string downloaded_in;
    std::string pattern{engine::kDefaultPattern};
};

// Builds a JSON array with one object per readable row, in the rows' order. Unreadable rows are
// left out, so the array can be shorter than the event list. ordered_json keeps the keys in the
// order written here, and each rate appears both as its raw code and in kbit/s.
std::string events_json(const std::vector<EventRow>& rows) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const EventRow& row : rows) {
        if (!row.readable) {
            continue;
        }
        list.push_back({
            {"name", row.name},
            {"size_kb", row.size_kb},
            {"duration", row.duration},
            {"standard", engine::standard_name(row.standard_code)},
            {"video_rate", row.video_rate},
            {"audio_rate", row.audio_rate},
            {"video_rate_kbps", engine::video_rate_kbps(row.video_rate)},
            {"audio_rate_kbps", engine::audio_rate_kbps(row.audio_rate)},
            {"start", engine::format_iso_start(row.start)},
        });
    }
    // Names from the module need not be valid UTF-8; such bytes are replaced rather than refused.
    return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// Lays out the readable rows as left-aligned columns under a header row, skipping unreadable rows
// as the JSON output does.
std::string events_table(const std::vector<EventRow>& rows) {
    std::vector<std::vector<std::string>> cells = {
        {"Event Name", "Size(KB)", "Duration", "Broadcast", "Video Rate", "Audio Rate", "Creation Date"}};
    for (const EventRow& row : rows) {
        if (!row.readable) {
            continue;
        }
        std::string name = row.name;
        // Control bytes (below 0x20, and DEL) in a name become '?', so a name cannot break the
        // line or move the terminal's cursor. Every other byte passes unchanged.
        std::replace_if(
            name.begin(), name.end(),
            [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, '?');
        cells.push_back({name, engine::format_size_kb(row), engine::format_duration(row.duration),
                         engine::standard_name(row.standard_code), engine::format_video_rate(row.video_rate),
                         engine::format_audio_rate(row.audio_rate), engine::format_creation_date(row.start)});
    }
    // Widths are taken over the header row too, so a column is never narrower than its title. They
    // count bytes, not characters.
    std::vector<size_t> widths(cells[0].size(), 0);
    for (const auto& line : cells) {
        for (size_t i = 0; i < line.size(); ++i) {
            widths[i] = std::max(widths[i], line[i].size());
        }
    }
    std::string text;
    for (const auto& line : cells) {
        std::string out;
        for (size_t i = 0; i < line.size(); ++i) {
            out += line[i];
            // Every column but the last is padded to its width plus two blanks. A 4-byte size
            // under the 8-byte "Size(KB)" gets 8 - 4 + 2 = 6 blanks, and the last column gets no
            // trailing blanks.
            if (i + 1 < line.size()) {
                out.append(widths[i] - line[i].size() + 2, ' ');
            }
        }
        text += out + "\n";
    }
    return text;
}

// Mounts the module, reads its event list and prints it in one piece: as JSON with --json, as a
// table otherwise.
void list_events(CliContext& ctx, const EventsOptions& options) {
    ctx.mount();
    engine::RecfsRecorderApi api(ctx.calls());
    std::vector<EventRow> rows = engine::read_event_list(api);
    ctx.print(options.json ? events_json(rows) : events_table(rows));
}

// Only the events whose download in the folder is whole and matches the module; the others are kept and
// each is named with its reason.
void delete_downloaded(CliContext& ctx, const DeleteOptions& options) {
    // The folder and the pattern are checked before the module is mounted, so wrong arguments fail
    // with kExitCannotStart without touching the module.
    if (!platform::is_directory(options.downloaded_in)) {
        throw CliError(kExitCannotStart, "The directory " + options.downloaded_in + " does not exist.");
    }
    if (!engine::is_valid_pattern(options.pattern)) {
        throw CliError(kExitCannotStart, "The pattern '" + options.pattern +
                                             "' cannot be used for building a valid file name.");
    }
    ctx.mount();
    engine::RecfsRecorderApi api(ctx.calls());
    std::vector<EventRow> rows = engine::read_event_list(api);
    // Without names every event is a candidate: only those safely on the PC go.
    std::vector<bool> selected = select_events(rows, options.names, options.all || options.names.empty());
    // With nothing selected, the message goes to stderr and the command returns without changing
    // ctx.exit_code.
    if (std::find(selected.begin(), selected.end(), true) == selected.end()) {
        std::fprintf(stderr, "%s\n", std::string(engine::kNoRecordsSelectedMessage).c_str());
        return;
    }
    engine::DownloadedEventsRequest request;
    request.directory = options.downloaded_in;
    request.pattern = options.pattern;
    request.row_count = static_cast<uint32_t>(rows.size());
    // The check asks by row index, and any index past the selection counts as not selected.
    request.is_selected = [&selected](uint32_t row) { return row < selected.size() && selected[row]; };
    LogPrinter printer(ctx.out(), nullptr);
    auto log = [&printer](std::string_view text) { printer.write(text); };
    std::vector<engine::DownloadedEventCheck> checks;
    {
        // The signal guard lives only for the check, so a stop request can end the comparison. The
        // confirmation and the deletion below run outside it.
        StopOnSignal stop_on_signal;
        checks = engine::check_downloaded_events(api, engine::CombineMuxer::factory(ctx.calls()), request,
                                                 stop_requested(), log);
    }
    printer.finish();
    // Only verified checks are offered for deletion, and their count is put into the question
    // below.
    const auto verified =
        std::count_if(checks.begin(), checks.end(), [](const auto& c) { return c.verified(); });
    // No question is asked when nothing was verified. When there is no terminal to ask on, --yes
    // is required.
    if (verified != 0 && !options.yes) {
        if (!can_ask()) {
            throw CliError(kExitCannotStart, "Deleting events needs a confirmation; give --yes.");
        }
        std::string answer = ask_line(
            std::to_string(verified) + (verified == 1 ? " event matches its" : " events match their") +
            " download in " + options.downloaded_in + ". " + std::string(engine::kDeleteQuestion) + "[y/N] ");
        // Only y, Y, yes and Yes agree. Any other answer, including an empty one (the [y/N]
        // default), ends the command with "Nothing was deleted." and kExitCannotStart.
        if (answer != "y" && answer != "Y" && answer != "yes" && answer != "Yes") {
            throw CliError(kExitCannotStart, "Nothing was deleted.");
        }
    }
    if (verified != 0) {
        // A printer of its own, so the deletion's log does not begin with an empty line.
        LogPrinter deletions(ctx.out(), nullptr);
        engine::delete_checked_events(api, checks,
                                      [&deletions](std::string_view text) { deletions.write(text); });
        deletions.finish();
    }
    // Every check that was not deleted, whether the check refused it or its deletion failed, is
    // reported with its reason. Its name has control bytes replaced, as in the table, and one such
    // event makes the exit kExitItemFailed. With no checks at all, the exit is kExitDone.
    bool all_deleted = true;
    for (const engine::DownloadedEventCheck& check : checks) {
        if (!check.deleted) {
            all_deleted = false;
            std::string name = check.name;
            std::replace_if(
                name.begin(), name.end(),
                [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, '?');
            ctx.print("Kept '" + name + "': " + check.reason + "\n");
        }
    }
    ctx.exit_code = all_deleted ? kExitDone : kExitItemFailed;
}

// Read-only mode is refused before either path is taken, so the checked deletion is refused too.
void delete_selected(CliContext& ctx, const DeleteOptions& options) {
    ctx.refuse_in_read_only_mode();
    if (!options.downloaded_in.empty()) {
        delete_downloaded(ctx, options);
        return;
    }
    // Plain deletion never defaults to every event: the user must give names or --all.
    if (!options.all && options.names.empty()) {
        throw CliError(kExitCannotStart, "Name the events to delete, or give --all.");
    }
    ctx.mount();
    engine::RecfsRecorderApi api(ctx.calls());
    std::vector<EventRow> rows = engine::read_event_list(api);
    // Here "all" comes only from --all, unlike the checked deletion, which treats an empty name
    // list as all.
    std::vector<bool> selected = select_events(rows, options.names, options.all);
    if (std::find(selected.begin(), selected.end(), true) == selected.end()) {
        std::fprintf(stderr, "%s\n", std::string(engine::kNoRecordsSelectedMessage).c_str());
        return;
    }
    if (!options.yes) {
        if (!can_ask()) {
            throw CliError(kExitCannotStart, "Deleting events needs a confirmation; give --yes.");
        }
        std::string answer = ask_line(std::string(engine::kDeleteQuestion) + "[y/N] ");
        if (answer != "y" && answer != "Y" && answer != "yes" && answer != "Yes") {
            throw CliError(kExitCannotStart, "Nothing was deleted.");
        }
    }
    LogPrinter printer(ctx.out(), nullptr);
    // The engine gets the row count and a predicate over row indices. Each result carries its own
    // deleted flag, and a single failure makes the exit kExitItemFailed.
    auto results = engine::delete_events(
        api, static_cast<uint32_t>(rows.size()), [&](uint32_t row) { return selected[row]; },
        [&](std::string_view text) { printer.write(text); });
    printer.finish();
    bool all_deleted = std::all_of(results.begin(), results.end(), [](const auto& r) { return r.deleted; });
    ctx.exit_code = all_deleted ? kExitDone : kExitItemFailed;
}

}  // namespace

void add_event_commands(CLI::App& app, CliContext& ctx) {
    // The options live in shared_ptrs captured by the callbacks. CLI11 writes into their fields
    // during parsing, and the callbacks run after this function has returned.
    auto events_options = std::make_shared<EventsOptions>();
    CLI::App* events = app.add_subcommand("events", "List the events on the module in ordinal order");
    events->add_flag("--json", events_options->json, "Print a JSON array of objects");
    events->callback([&ctx, events_options] { list_events(ctx, *events_options); });

    auto delete_options = std::make_shared<DeleteOptions>();
    CLI::App* remove = app.add_subcommand("delete", "Delete events from the module");
    CLI::Option* names = remove->add_option("names", delete_options->names, "Names of the events to delete");
    // --all and event names exclude each other, and --pattern needs --downloaded-in. CLI11
    // therefore rejects those combinations before any callback runs.
    remove->add_flag("--all", delete_options->all, "Delete every event")->excludes(names);
    remove->add_flag("-y,--yes", delete_options->yes, "Do not ask for confirmation");
    CLI::Option* downloaded_in =
        remove->add_option("--downloaded-in", delete_options->downloaded_in,
                           "Delete only events whose download in this directory matches its .sha256 files "
                           "and the event on the module (all events when none are named)");
    remove->add_option("--pattern", delete_options->pattern, "The file-name pattern of that download")
        ->capture_default_str()
        ->needs(downloaded_in);
    remove->callback([&ctx, delete_options] { delete_selected(ctx, *delete_options); });
}

}  // namespace tapelift::cli
