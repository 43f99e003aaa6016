// The module's system files (the data files of its data partition), as the System Partition dialog
// handles them: files lists them, get copies them to the PC (split into numbered parts before 4 GiB),
// put copies PC files onto the module, rm deletes them. Ctrl+C stops after the current chunk.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/recorder_target.h"
#include "cli/stop_signal.h"
#include "cli/terminal.h"
#include "cli/transfer_progress.h"
#include "tapelift/engine/recfs_data_file_api.h"
#include "tapelift/engine/system_file_transfer.h"

namespace tapelift::cli {
namespace {

namespace fs = std::filesystem;
using engine::SystemFileRow;

// These option structs are filled by CLI11 while the command line is parsed and read later by the
// command callbacks.
struct FilesOptions {
    bool json = false;
};

// progress holds the raw --progress text. It is parsed only when the command runs, so a bad value
// ends the command before the module is mounted.
struct GetOptions {
    std::vector<std::string> names;
    std::string directory;
    bool overwrite = false;
    std::string progress = "auto";
};

// name, when set, replaces the name derived from the file. put_files refuses it unless exactly one
// file is given.
struct PutOptions {
    std::vector<std::string> files;
    std::string name;
    bool overwrite = false;
    std::string progress = "auto";
};

// Any text that parse_progress_style rejects ends the command with kExitCannotStart.
ProgressStyle progress_style(const std::string& text) {
    ProgressStyle style = ProgressStyle::automatic;
    if (!parse_progress_style(text, style)) {
        throw CliError(kExitCannotStart, "--progress takes auto or json, not '" + text + "'.");
    }
    return style;
}

// A copy's end as the progress display counts items.
engine::EventResult copy_result(uint32_t item, const std::string& name,
                                const engine::TransferResult& result) {
    engine::EventResult event;
    event.row = item;
    event.name = name;
    event.transferred = result.bytes;
    // done takes precedence over stopped, and a result that is neither counts as failed. Uploads
    // are also reported with the downloaded outcome.
    event.outcome = result.done      ? engine::EventOutcome::downloaded
                    : result.stopped ? engine::EventOutcome::stopped
                                     : engine::EventOutcome::failed;
    // Each file written, parts included, is listed with its size on disk. A size that cannot be
    // read is reported as 0 rather than failing the event.
    for (const fs::path& file : result.files) {
        std::error_code ec;
        const uintmax_t size = fs::file_size(file, ec);
        event.files.push_back(file.string());
        event.outputs.push_back({file.string(), ec ? 0 : static_cast<uint64_t>(size), std::nullopt});
    }
    return event;
}

// yes answers every confirmation in remove_files without asking.
struct RmOptions {
    std::vector<std::string> names;
    bool yes = false;
};

// Names from the module may hold control characters; they must not drive the terminal.
std::string printable(std::string text) {
    // Only bytes below 0x20 and DEL become '?'. Bytes of multibyte characters are 0x80 or above,
    // so they pass through unchanged.
    std::replace_if(
        text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; },
        '?');
    return text;
}

// Produces {"version":1,"files":[{"name","size","created"}...]}, indented by two spaces and ending
// with a newline; created is formatted as an ISO date.
std::string files_json(const std::vector<SystemFileRow>& rows) {
    nlohmann::json list = nlohmann::json::array();
    for (const SystemFileRow& row : rows) {
        list.push_back({{"name", row.name},
                        {"size", row.size},
                        {"created", engine::format_system_file_iso_date(row.created)}});
    }
    nlohmann::json object = {{"version", 1}, {"files", list}};
    // Names from the module need not be valid UTF-8; such bytes are replaced rather than refused.
    return object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string files_table(const std::vector<SystemFileRow>& rows) {
    // The header row sits in cells so that it also counts toward the column widths.
    std::vector<std::vector<std::string>> cells = {{"File Name", "Size", "Creation Date"}};
    for (const SystemFileRow& row : rows) {
        cells.push_back({printable(row.name), engine::format_system_file_size(row.size),
                         engine::format_system_file_date(row.created)});
    }
    // widths holds, for each of the three columns, the byte length of its longest cell, header
    // included.
    std::vector<size_t> widths(3, 0);
    for (const auto& line : cells) {
        for (size_t i = 0; i < line.size(); ++i) {
            widths[i] = std::max(widths[i], line[i].size());
        }
    }
    std::string text;
    for (const auto& line : cells) {
        // Sizes are right-aligned so that they line up.
        text += line[0] + std::string(widths[0] - line[0].size() + 2, ' ');
        // Example: with widths[1] of 8, the size "12 KB" gets three leading spaces. Two spaces
        // follow each of the first two columns.
        text += std::string(widths[1] - line[1].size(), ' ') + line[1] + "  ";
        text += line[2] + "\n";
    }
    return text;
}

void list_files(CliContext& ctx, const FilesOptions& options) {
    // The module is mounted before the API is built on ctx.calls(). The list is read once and
    // printed in one piece.
    ctx.mount();
    engine::RecfsDataFileApi api(ctx.calls());
    std::vector<SystemFileRow> rows = engine::read_system_file_list(api);
    ctx.print(options.json ? files_json(rows) : files_table(rows));
}

// The rows for the names asked for, each once, in the order given; an unknown name stops the command
// before anything is copied or deleted.
std::vector<SystemFileRow> rows_named(const std::vector<SystemFileRow>& rows,
                                      const std::vector<std::string>& names) {
    std::vector<SystemFileRow> chosen;
    std::set<std::string> seen;
    for (const std::string& name : names) {
        auto row = engine::find_system_file(rows, name);
        if (!row) {
            throw CliError(kExitCannotStart,
                           "There is no system file '" + printable(name) + "' on the module.");
        }
        // A repeated name keeps only its first place: "a b a" yields a, b. Each occurrence is
        // still looked up, so an unknown name fails wherever it appears.
        if (seen.insert(name).second) {
            chosen.push_back(*row);
        }
    }
    return chosen;
}

// The hooks capture printer and shown by reference, so they must not be used after those locals
// end. The total passed to progress is ignored because each item's size was already planned in
// start. stop points at the same flag that StopOnSignal sets.
engine::TransferHooks transfer_hooks(LogPrinter& printer, TransferProgress& shown, uint32_t item,
                                     const std::string& label) {
    engine::TransferHooks hooks;
    hooks.log = [&printer](std::string_view line) { printer.write(std::string(line) + "\n"); };
    hooks.progress = [&shown, item, label](uint64_t done, uint64_t) { shown.progress(item, label, done); };
    hooks.stop = &stop_requested();
    return hooks;
}

void get_files(CliContext& ctx, const GetOptions& options) {
    // Checks that need no module, the progress style and the target directory, run before
    // mounting.
    const ProgressStyle style = progress_style(options.progress);
    std::error_code ec;
    if (!fs::is_directory(options.directory, ec)) {
        throw CliError(kExitCannotStart, "The directory " + options.directory + " does not exist.");
    }
    ctx.mount();
    engine::RecfsDataFileApi api(ctx.calls());
    std::vector<SystemFileRow> chosen = rows_named(engine::read_system_file_list(api), options.names);

    // Every PC file a copy will write, parts included, is known before the first byte moves.
    std::vector<std::string> existing;
    for (const SystemFileRow& row : chosen) {
        // One unusable name stops the whole command rather than skipping that file.
        if (!engine::usable_as_pc_file_name(row.name)) {
            throw CliError(kExitCannotStart, "The system file '" + printable(row.name) +
                                                 "' has a name that cannot be a PC file name.");
        }
        fs::path first = fs::path(options.directory) / row.name;
        // Every planned part path is checked, so a leftover later part also counts as an existing
        // file. An error from exists is treated as "does not exist".
        size_t parts = engine::plan_system_file_parts(row.size).size();
        for (uint32_t part = 0; part < parts; ++part) {
            fs::path path = engine::system_file_part_path(first, part);
            if (fs::exists(path, ec)) {
                existing.push_back(path.string());
            }
        }
    }
    // Without --overwrite only the first clash is named, with "and other files exist" added when
    // there are more.
    if (!existing.empty() && !options.overwrite) {
        throw CliError(kExitCannotStart, existing.front() +
                                             (existing.size() > 1 ? " and other files exist" : " exists") +
                                             "; give --overwrite to replace them.");
    }

    ProgressBar bar;
    LogPrinter printer(ctx.out(), &bar);
    TransferProgress shown(style, bar, "File", "file");
    // planned maps each item index to its expected byte count, so the display knows the totals
    // before the first copy starts.
    std::map<uint32_t, uint64_t> planned;
    for (uint32_t item = 0; item < chosen.size(); ++item) {
        planned[item] = chosen[item].size;
    }
    bool all_done = true;
    engine::DownloadSummary summary;
    {
        // The signal handlers are installed only around the copy loop. Leaving the block restores
        // them before the summary is printed.
        StopOnSignal stop_on_signal;
        shown.start(planned);
        for (uint32_t item = 0; item < chosen.size(); ++item) {
            const SystemFileRow& row = chosen[item];
            // Besides the check inside each copy, this check stops a new file from starting after
            // a Ctrl+C that arrives between files.
            if (stop_requested()) {
                all_done = false;
                break;
            }
            engine::TransferResult result =
                engine::download_system_file(api, row, fs::path(options.directory) / row.name,
                                             transfer_hooks(printer, shown, item, row.name));
            // Every result, whether done or not, reaches the display before its outcome is
            // examined.
            shown.finished(copy_result(item, row.name, result));
            summary.halted = summary.halted || result.stopped;
            if (result.done) {
                continue;
            }
            all_done = false;
            // The bar and any unfinished log line are cleared first, so the message on stderr
            // starts on its own line.
            bar.clear();
            printer.finish();
            // A stop ends the loop. A failure only marks the command as failed and moves on to the
            // next file.
            if (result.stopped) {
                std::fprintf(stderr, "The copy of %s was stopped; its incomplete file was removed.\n",
                             printable(row.name).c_str());
                break;
            }
            std::fprintf(stderr, "%s\n", printable(result.error).c_str());
        }
    }
    shown.finish(summary);
    bar.finish();
    printer.finish();
    // Any stop or failure gives kExitItemFailed. Copies already finished stay on the PC.
    ctx.exit_code = all_done ? kExitDone : kExitItemFailed;
}

void put_files(CliContext& ctx, const PutOptions& options) {
    // Read-only mode is refused before any option or file is checked.
    ctx.refuse_in_read_only_mode();
    const ProgressStyle style = progress_style(options.progress);
    if (!options.name.empty() && options.files.size() != 1) {
        throw CliError(kExitCannotStart, "--name can only be given with a single file.");
    }
    // Module names are checked before the module is touched: each file must have its own.
    std::vector<std::string> module_names;
    std::set<std::string> seen;
    for (const std::string& file : options.files) {
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) {
            throw CliError(kExitCannotStart, "The file " + file + " is not a readable file.");
        }
        // module_name_for derives the name from the file. A --name value is used as given, and
        // both go through the same length and uniqueness checks.
        std::string name = options.name.empty() ? engine::module_name_for(file) : options.name;
        if (name.empty() || name.size() > engine::kSystemFileNameLength) {
            throw CliError(kExitCannotStart,
                           "The name '" + name + "' cannot be used on the module: it needs 1 to " +
                               std::to_string(engine::kSystemFileNameLength) + " characters.");
        }
        // Two files that map to the same module name are refused before the module is mounted.
        if (!seen.insert(name).second) {
            throw CliError(kExitCannotStart,
                           "Two of the files would both be stored as " + name + " on the module.");
        }
        module_names.push_back(name);
    }

    ctx.mount();
    engine::RecfsDataFileApi api(ctx.calls());
    std::vector<SystemFileRow> rows = engine::read_system_file_list(api);
    for (const std::string& name : module_names) {
        // A name not yet on the module, or any name when --overwrite is given, needs no question.
        if (!engine::find_system_file(rows, name) || options.overwrite) {
            continue;
        }
        // assume_yes is false here. Without a terminal, a clash ends the command with the
        // needs_yes message, and a no to any one name cancels the whole copy before anything is
        // written.
        if (!confirm(engine::system_file_exists_question(name), false,
                     "The module already holds " + name + "; give --overwrite to replace it.")) {
            throw CliError(kExitCannotStart, "Nothing was copied onto the module.");
        }
    }

    ProgressBar bar;
    LogPrinter printer(ctx.out(), &bar);
    TransferProgress shown(style, bar, "File", "file");
    std::map<uint32_t, uint64_t> planned;
    // A size that cannot be read is planned as 0 rather than stopping the command.
    for (uint32_t item = 0; item < options.files.size(); ++item) {
        std::error_code ec;
        const uintmax_t size = fs::file_size(options.files[item], ec);
        planned[item] = ec ? 0 : static_cast<uint64_t>(size);
    }
    bool all_done = true;
    engine::DownloadSummary summary;
    {
        StopOnSignal stop_on_signal;
        shown.start(planned);
        for (uint32_t i = 0; i < options.files.size(); ++i) {
            if (stop_requested()) {
                all_done = false;
                break;
            }
            // Only derived names get this notice. It goes through the printer, which clears the
            // progress bar before writing.
            if (options.name.empty() &&
                fs::path(options.files[i]).filename().string().size() > engine::kSystemFileNameLength) {
                printer.write("The module keeps the first " + std::to_string(engine::kSystemFileNameLength) +
                              " characters of a name: " + options.files[i] + " is stored as " +
                              module_names[i] + "\n");
            }
            engine::TransferResult result = engine::upload_system_file(
                api, options.files[i], module_names[i], transfer_hooks(printer, shown, i, module_names[i]));
            shown.finished(copy_result(i, module_names[i], result));
            summary.halted = summary.halted || result.stopped;
            if (result.done) {
                continue;
            }
            all_done = false;
            bar.clear();
            printer.finish();
            if (result.stopped) {
                std::fprintf(stderr, "The copy of %s was stopped; the module was left as it was.\n",
                             options.files[i].c_str());
                break;
            }
            // Unlike get_files, which passes its messages through printable, the error and file
            // path here are printed as they are.
            std::fprintf(stderr, "%s\n", result.error.c_str());
        }
    }
    shown.finish(summary);
    bar.finish();
    printer.finish();
    ctx.exit_code = all_done ? kExitDone : kExitItemFailed;
}

// Each file is confirmed and deleted on its own, so one refusal or failure does not stop the rest.
// With --yes nothing is asked; without a terminal, the first question ends the command.
void remove_files(CliContext& ctx, const RmOptions& options) {
    ctx.refuse_in_read_only_mode();
    ctx.mount();
    engine::RecfsDataFileApi api(ctx.calls());
    std::vector<SystemFileRow> chosen = rows_named(engine::read_system_file_list(api), options.names);
    bool all_done = true;
    for (const SystemFileRow& row : chosen) {
        if (!confirm(engine::delete_system_file_question(printable(row.name)), options.yes,
                     "Deleting system files needs a confirmation; give --yes.")) {
            ctx.print(printable(row.name) + " was kept.\n");
            continue;
        }
        // The Result converts to true on success. Otherwise its error sentence goes to stderr and
        // the command is marked as failed.
        if (engine::Result<void> deleted = engine::delete_system_file(api, row.name)) {
            ctx.print(printable(row.name) + " was deleted.\n");
        } else {
            all_done = false;
            std::fprintf(stderr, "%s\n", printable(deleted.error().sentence).c_str());
        }
    }
    // Kept files do not count as failures; only failed deletions give kExitItemFailed.
    ctx.exit_code = all_done ? kExitDone : kExitItemFailed;
}

}  // namespace

// Each callback captures ctx by reference and its options through a shared_ptr. ctx must therefore
// outlive the app, while each options struct lives as long as its callback.
void add_system_file_commands(CLI::App& app, CliContext& ctx) {
    auto files_options = std::make_shared<FilesOptions>();
    CLI::App* files = app.add_subcommand("files", "List the system files in the module's data partition");
    files->add_flag("--json", files_options->json, "Print a JSON object with the list");
    files->callback([&ctx, files_options] { list_files(ctx, *files_options); });

    auto get_options = std::make_shared<GetOptions>();
    CLI::App* get = app.add_subcommand("get", "Copy system files from the module to the PC");
    // The positional names and files options take every remaining value and are required, so each
    // command needs at least one.
    get->add_option("names", get_options->names, "Names of the system files")->required();
    get->add_option("--dir", get_options->directory, "Directory for the copies")->required();
    get->add_flag("--overwrite", get_options->overwrite, "Replace files that exist");
    get->add_option("--progress", get_options->progress,
                    "auto: a progress line on a terminal; json: one JSON object a line on stderr")
        ->capture_default_str();
    get->callback([&ctx, get_options] { get_files(ctx, *get_options); });

    auto put_options = std::make_shared<PutOptions>();
    CLI::App* put = app.add_subcommand("put", "Copy PC files onto the module as system files");
    put->add_option("files", put_options->files, "PC files to copy")->required();
    put->add_option("--name", put_options->name,
                    "Name on the module (one file only; default: the file's name)");
    put->add_flag("--overwrite", put_options->overwrite, "Replace system files of the same name");
    put->add_option("--progress", put_options->progress,
                    "auto: a progress line on a terminal; json: one JSON object a line on stderr")
        ->capture_default_str();
    put->callback([&ctx, put_options] { put_files(ctx, *put_options); });

    auto rm_options = std::make_shared<RmOptions>();
    CLI::App* rm = app.add_subcommand("rm", "Delete system files from the module");
    rm->add_option("names", rm_options->names, "Names of the system files")->required();
    rm->add_flag("-y,--yes", rm_options->yes, "Do not ask for confirmation");
    rm->callback([&ctx, rm_options] { remove_files(ctx, *rm_options); });
}

}  // namespace tapelift::cli
