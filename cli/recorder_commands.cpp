// Commands for the recorder behind the module's mailbox, as the DVR Settings dialog sends them:
// time sync, mpeg get/set, firmware backup/upgrade, params create/default, restart.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/recorder_target.h"
#include "cli/terminal.h"
#include "tapelift/engine/devctl_recorder_control.h"
#include "tapelift/engine/mpeg_settings.h"
#include "tapelift/engine/pc_clock.h"
#include "tapelift/engine/recfs_data_file_api.h"
#include "tapelift/engine/system_file_transfer.h"

namespace tapelift::cli {
namespace {

namespace fs = std::filesystem;
using engine::MpegSettings;

// The data file through which the recorder hands out and takes its firmware image.
constexpr const char* kFirmwareImageName = "FIRMWARE.IMG";

// Options of mpeg get. --json switches the output from aligned text to a JSON object.
struct MpegGetOptions {
    bool json = false;
};

// Options of mpeg set, kept as text so apply_options can parse and refuse them itself. An empty
// string, or a false flag, means that setting keeps the recorder's value.
struct MpegSetOptions {
    std::string bit_rate;
    std::string resolution;
    bool vbr = false;
    bool cbr = false;
    std::string aspect;
    std::string audio_bit_rate;
    std::string audio_mode;
    std::string gop;
    std::string n_factor;
};

// Shared by firmware backup and upgrade. Backup reads file, image_name and overwrite; upgrade
// reads file, image_name and yes.
struct FirmwareOptions {
    std::string file;
    std::string image_name = kFirmwareImageName;
    bool overwrite = false;
    bool yes = false;
};

struct ConfirmOptions {
    bool yes = false;
};

// Lower-cases byte by byte through unsigned char, so bytes above 0x7f never reach tolower as
// negative values.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Compares names without regard to case, blanks, '-' and '_', so "joint-stereo" finds "Joint Stereo".
std::string folded(const std::string& text) {
    // "Joint Stereo" and "joint-stereo" both fold to "jointstereo". "1/2D1" folds to "1/2d1",
    // because '/' is kept.
    std::string out;
    for (char c : lower(text)) {
        if (c != ' ' && c != '-' && c != '_') {
            out.push_back(c);
        }
    }
    return out;
}

// Returns the index of the first item that folds to the same text as the argument; that index is
// the code stored in MpegSettings. No match gives nullopt.
template <size_t N>
std::optional<uint8_t> item_position(const std::array<std::string_view, N>& items, const std::string& text) {
    for (size_t i = 0; i < items.size(); ++i) {
        if (folded(std::string(items[i])) == folded(text)) {
            return static_cast<uint8_t>(i);
        }
    }
    return std::nullopt;
}

// Joins the items with ", " and puts " or " before the last one: I, IP, IBP, IBBP gives "I, IP,
// IBP or IBBP", and a single item gives just that item.
template <size_t N>
std::string item_list(const std::array<std::string_view, N>& items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + std::string(items[i]);
    }
    return text;
}

// Reads the MPEG parameters of kMpegChannel. A recorder that does not answer always ends the
// command with kExitItemFailed. Any other result but 1 ends it with failure_exit, which lets mpeg
// set report a failed first read as kExitCannotStart.
MpegSettings read_settings(engine::RecorderControl& control, uint8_t drive, int failure_exit) {
    engine::MpegParameterBytes bytes{};
    const int32_t result = control.get_mpeg_parameters(drive, engine::kMpegChannel, &bytes);
    if (result == engine::kRecorderDidNotAnswer) {
        throw CliError(kExitItemFailed, std::string(engine::kRecorderDidNotAnswerMessage));
    }
    if (result != 1) {
        throw CliError(failure_exit, "The recorder's MPEG parameters could not be read.");
    }
    return MpegSettings::from_bytes(bytes);
}

std::string settings_text(const MpegSettings& s) {
    std::string text;
    // Pads each label to 16 columns, so every label must stay shorter than 16 characters.
    auto line = [&text](const char* label, const std::string& value) {
        text += std::string(label) + std::string(16 - std::string(label).size(), ' ') + value + "\n";
    };
    // bit_rate counts in 100 kbit/s: 45 prints as "45 (4.5 Mbit/s)" and 120 as "120 (12.0
    // Mbit/s)".
    line("Bit rate:", std::to_string(s.bit_rate) + " (" + std::to_string(s.bit_rate / 10) + "." +
                          std::to_string(s.bit_rate % 10) + " Mbit/s)");
    // vbr_off 0 means VBR on and 1 means off. Any other value is shown with its raw number.
    line("VBR:", s.vbr_off == 0   ? "on"
                 : s.vbr_off == 1 ? "off"
                                  : "unknown (" + std::to_string(s.vbr_off) + ")");
    line("Resolution:", engine::resolution_name(s.resolution));
    line("Aspect ratio:", engine::aspect_name(s.aspect));
    // " kbit/s" is added only for a code inside kAudioBitRateItems, so an out-of-range code prints
    // its name alone.
    line("Audio bit rate:", engine::audio_bit_rate_name(s.audio_bit_rate) +
                                (s.audio_bit_rate < engine::kAudioBitRateItems.size() ? " kbit/s" : ""));
    line("Audio mode:", engine::audio_mode_name(s.audio_mode));
    line("GOP structure:", engine::gop_structure_name(s.gop_structure));
    line("N-factor:", std::to_string(s.n_factor));
    line("Reserved:", std::to_string(s.reserved));
    return text;
}

std::string settings_json(const MpegSettings& s) {
    // Each setting goes out both as a name and as its raw code, so a reader can tell unknown codes
    // apart. "version" and "channel" give the format and the channel that was read.
    nlohmann::json object = {
        {"version", 1},
        {"channel", engine::kMpegChannel},
        {"bit_rate", s.bit_rate},
        {"vbr", s.vbr_off == 0},
        {"vbr_off", s.vbr_off},
        {"resolution", engine::resolution_name(s.resolution)},
        {"resolution_code", s.resolution},
        {"aspect", engine::aspect_name(s.aspect)},
        {"aspect_code", s.aspect},
        {"audio_bit_rate", engine::audio_bit_rate_name(s.audio_bit_rate)},
        {"audio_bit_rate_code", s.audio_bit_rate},
        {"audio_mode", engine::audio_mode_name(s.audio_mode)},
        {"audio_mode_code", s.audio_mode},
        {"gop_structure", engine::gop_structure_name(s.gop_structure)},
        {"gop_structure_code", s.gop_structure},
        {"n_factor", s.n_factor},
        {"reserved", s.reserved},
    };
    return object.dump(2) + "\n";
}

void mpeg_get(CliContext& ctx, const MpegGetOptions& options) {
    // No mount is made here; only the drive index goes to the control calls.
    uint8_t drive = static_cast<uint8_t>(ctx.drive());
    engine::DevctlRecorderControl control(ctx.calls());
    MpegSettings settings = read_settings(control, drive, kExitItemFailed);
    ctx.print(options.json ? settings_json(settings) : settings_text(settings));
}

// Applies the options to the settings read from the recorder; what is not named stays as it was.
void apply_options(const MpegSetOptions& o, MpegSettings& s) {
    // refuse throws, so no line after a refused value runs, and the first bad option is the one
    // reported.
    auto refuse = [](const std::string& sentence) { throw CliError(kExitCannotStart, sentence); };
    if (!o.bit_rate.empty()) {
        // check_bit_rate_text gives either a value or, in message, the reason it refused the text.
        engine::BitRateEntry entry = engine::check_bit_rate_text(o.bit_rate);
        if (!entry.value) {
            refuse("--bit-rate " + o.bit_rate + " is refused: " + entry.message);
        }
        s.bit_rate = *entry.value;
    }
    if (!o.resolution.empty()) {
        std::string r = folded(o.resolution);
        // After folding, "D1", "d1", "half-D1" and "Half D1" are accepted, while the short form
        // needs its slash, as in 1/2D1.
        if (r == "d1") {
            s.resolution = engine::kResolutionD1;
        } else if (r == "1/2d1" || r == "halfd1") {
            s.resolution = engine::kResolutionHalfD1;
        } else {
            refuse("--resolution must be D1 or 1/2D1.");
        }
    }
    // --cbr writes vbr_off 1 and --vbr writes 0. With neither flag, the recorder's value stays.
    if (o.vbr || o.cbr) {
        s.vbr_off = o.cbr ? 1 : 0;
    }
    if (!o.aspect.empty()) {
        // Aspect text is matched exactly, without folding: 4/3 and 4:3 give 0, while 9/16, 16:9
        // and 16/9 all give 1.
        if (o.aspect == "4/3" || o.aspect == "4:3") {
            s.aspect = 0;
        } else if (o.aspect == "9/16" || o.aspect == "16:9" || o.aspect == "16/9") {
            s.aspect = 1;
        } else {
            refuse("--aspect must be 4/3 or 9/16.");
        }
    }
    if (!o.audio_bit_rate.empty()) {
        std::string kbps = lower(o.audio_bit_rate);
        // A trailing "kbps" is cut, so "128kbps" and "128 kbps" both look up 128, the blank being
        // folded away. The text "kbps" on its own is kept, since it is only four bytes.
        if (kbps.size() > 4 && kbps.substr(kbps.size() - 4) == "kbps") {
            kbps.resize(kbps.size() - 4);
        }
        auto position = item_position(engine::kAudioBitRateItems, kbps);
        if (!position) {
            refuse("--audio-bit-rate must be one of " + item_list(engine::kAudioBitRateItems) + ".");
        }
        s.audio_bit_rate = *position;
    }
    if (!o.audio_mode.empty()) {
        auto position = item_position(engine::kAudioModeItems, o.audio_mode);
        if (!position) {
            refuse("--audio-mode must be " + item_list(engine::kAudioModeItems) + ".");
        }
        s.audio_mode = *position;
    }
    if (!o.gop.empty()) {
        auto position = item_position(engine::kGopStructureItems, o.gop);
        if (!position) {
            refuse("--gop must be " + item_list(engine::kGopStructureItems) + ".");
        }
        s.gop_structure = *position;
    }
    if (!o.n_factor.empty()) {
        // Only one or two digits count as a number, so std::stoi cannot fail or overflow here. Any
        // other text becomes -1 and is left to the range check.
        bool digits = o.n_factor.size() <= 2 && std::all_of(o.n_factor.begin(), o.n_factor.end(),
                                                            [](unsigned char c) { return std::isdigit(c); });
        int n = digits ? std::stoi(o.n_factor) : -1;
        if (n < engine::kMinNFactor || n > engine::kMaxNFactor) {
            refuse("--n-factor must be a whole number from 1 to 19.");
        }
        s.n_factor = static_cast<uint8_t>(n);
    }
}

// Validates the requested changes, merges them into the recorder's current values, sends the
// result and reads it back to confirm it.
void mpeg_set(CliContext& ctx, const MpegSetOptions& options) {
    ctx.refuse_in_read_only_mode();
    if (options.bit_rate.empty() && options.resolution.empty() && !options.vbr && !options.cbr &&
        options.aspect.empty() && options.audio_bit_rate.empty() && options.audio_mode.empty() &&
        options.gop.empty() && options.n_factor.empty()) {
        throw CliError(kExitCannotStart, "Name at least one parameter to change; see mpeg set --help.");
    }
    // wanted starts from default values and is thrown away afterwards; only the refusals of this
    // pass matter.
    MpegSettings wanted;
    apply_options(options, wanted);  // checks the arguments before the recorder is asked anything

    uint8_t drive = static_cast<uint8_t>(ctx.drive());
    engine::DevctlRecorderControl control(ctx.calls());
    // A failed read here has changed nothing on the recorder, hence kExitCannotStart rather than
    // kExitItemFailed.
    MpegSettings settings = read_settings(control, drive, kExitCannotStart);
    apply_options(options, settings);
    // Values the options did not touch come from the recorder and may be out of range. Such values
    // are refused here rather than written back.
    if (auto problem = engine::mpeg_settings_problem(settings)) {
        throw CliError(kExitCannotStart,
                       "The recorder reports a value that cannot be sent back: " + *problem);
    }
    if (control.set_mpeg_parameters(drive, engine::kMpegChannel, settings.to_bytes()) != 1) {
        throw CliError(kExitItemFailed, "The MPEG parameters could not be sent to the recorder.");
    }
    // The set command has no answer; reading the values back shows whether the recorder took them.
    MpegSettings now = read_settings(control, drive, kExitItemFailed);
    // On a mismatch, the values the recorder now holds are printed before the error, so the user
    // sees what did change.
    if (!(now == settings)) {
        ctx.print(settings_text(now));
        throw CliError(kExitItemFailed, "The recorder did not take the new MPEG parameters.");
    }
    ctx.print(std::string(engine::kResolutionBothChannelsMessage) + "\n");
    ctx.print(settings_text(now));
}

// Sends the PC's local time to the recorder as a date record, then prints the time that was sent.
void time_sync(CliContext& ctx) {
    ctx.refuse_in_read_only_mode();
    uint8_t drive = static_cast<uint8_t>(ctx.drive());
    engine::DevctlRecorderControl control(ctx.calls());
    std::tm now = engine::local_time_now();
    if (control.set_time(drive, engine::date_record_from(now)) != 1) {
        throw CliError(kExitItemFailed, "The clock could not be sent to the recorder.");
    }
    std::string text = engine::clock_text(now);
    // clock_text may end in a newline, which is cut so the time fits inside the sentence.
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    ctx.print("The recorder's clock was set to " + text + ".\n");
}

// Sends one request without an answer; a failed send ends the command with exit 1.
void send_request(CliContext& ctx, int32_t (engine::RecorderControl::*request)(uint8_t),
                  const std::string& done, const std::string& failed) {
    // request is a pointer to a RecorderControl member, called on a DevctlRecorderControl for the
    // chosen drive. Only a result of 1 counts as sent.
    ctx.refuse_in_read_only_mode();
    uint8_t drive = static_cast<uint8_t>(ctx.drive());
    engine::DevctlRecorderControl control(ctx.calls());
    if ((control.*request)(drive) != 1) {
        throw CliError(kExitItemFailed, failed);
    }
    ctx.print(done + "\n");
}

// The hooks hold references to printer and bar, which must outlive the transfer. Progress is a
// percentage: 512 of 2048 bytes gives 25, and a total of 0 shows 100.
engine::TransferHooks transfer_hooks(LogPrinter& printer, ProgressBar& bar, const std::string& label) {
    engine::TransferHooks hooks;
    hooks.log = [&printer](std::string_view line) { printer.write(std::string(line) + "\n"); };
    hooks.progress = [&bar, label](uint64_t done, uint64_t total) {
        bar.update(label, total == 0 ? 100 : static_cast<int>(done * 100 / total), done);
    };
    return hooks;
}

void firmware_backup(CliContext& ctx, const FirmwareOptions& options) {
    ctx.refuse_in_read_only_mode();
    fs::path target = options.file;
    std::error_code ec;
    // Both tests take an error_code, so a path that cannot be inspected counts as neither a
    // directory nor existing, instead of throwing.
    if (fs::is_directory(target, ec)) {
        throw CliError(kExitCannotStart, options.file + " is a directory; name the file for the image.");
    }
    if (fs::exists(target, ec) && !options.overwrite) {
        throw CliError(kExitCannotStart, options.file + " exists; give --overwrite to replace it.");
    }
    // An image left from an earlier backup goes first, so that a recorder that writes no new one cannot
    // pass the old one off as this backup.
    ctx.mount();
    engine::RecfsDataFileApi api(ctx.calls());
    // An old image is deleted only when the list shows one. A failed deletion stops the backup
    // before the recorder is asked for a new image.
    if (engine::find_system_file(engine::read_system_file_list(api), options.image_name) &&
        !engine::delete_system_file(api, options.image_name).has_value()) {
        throw CliError(kExitItemFailed, "The earlier firmware image " + options.image_name +
                                            " could not be removed from the module.");
    }
    ctx.calls().RefreshFileSystem();
    engine::DevctlRecorderControl control(ctx.calls());
    if (control.create_image(static_cast<uint8_t>(ctx.drive())) != 1) {
        throw CliError(kExitItemFailed, "The backup request could not be sent to the recorder.");
    }
    // Mounted again, so the file system reads the tables with the image the recorder just wrote.
    if (!ctx.session().remount()) {
        throw CliError(kExitItemFailed, "The module could not be mounted again after the backup request.");
    }
    // The list is read again from the remounted module, through the same api object made before
    // the remount.
    auto row = engine::find_system_file(engine::read_system_file_list(api), options.image_name);
    if (!row) {
        throw CliError(kExitItemFailed,
                       "The recorder left no firmware image " + options.image_name + " on the module.");
    }
    ProgressBar bar;
    LogPrinter printer(ctx.out(), &bar);
    engine::TransferResult result =
        engine::download_system_file(api, *row, target, transfer_hooks(printer, bar, row->name));
    // The bar is finished before the printer that was given it.
    bar.finish();
    printer.finish();
    if (!result.done) {
        throw CliError(kExitItemFailed, result.error);
    }
}

void firmware_upgrade(CliContext& ctx, const FirmwareOptions& options) {
    ctx.refuse_in_read_only_mode();
    std::error_code ec;
    // Because an error_code is passed, a path that cannot be inspected counts as not a regular
    // file.
    if (!fs::is_regular_file(options.file, ec)) {
        throw CliError(kExitCannotStart, "The firmware image " + options.file + " is not a readable file.");
    }
    // The question comes before the mount, so a refused confirmation leaves the module untouched.
    // Without a terminal, --yes is needed.
    if (!confirm("Burn the firmware image " + options.file + " into the recorder?", options.yes,
                 "A firmware upgrade needs a confirmation; give --yes.")) {
        throw CliError(kExitCannotStart, "The firmware was not upgraded.");
    }
    ctx.mount();
    engine::RecfsDataFileApi api(ctx.calls());
    ProgressBar bar;
    LogPrinter printer(ctx.out(), &bar);
    engine::TransferResult result = engine::upload_system_file(
        api, options.file, options.image_name, transfer_hooks(printer, bar, options.image_name));
    bar.finish();
    printer.finish();
    if (!result.done) {
        // A failed upload stops the command before the burn request, so the recorder is not asked
        // to burn anything.
        throw CliError(kExitItemFailed, result.error + " The firmware was not upgraded.");
    }
    // The image must be on the module before the recorder reads it; the driver keeps no file open after.
    ctx.calls().RefreshFileSystem();
    engine::DevctlRecorderControl control(ctx.calls());
    if (control.burn_image(static_cast<uint8_t>(ctx.drive())) != 1) {
        throw CliError(kExitItemFailed, "The upgrade request could not be sent to the recorder.");
    }
    ctx.print("The recorder was asked to burn " + options.image_name + ".\n");
}

// ctx.start() runs before the question is asked. send_request checks read-only mode again before
// sending the restart.
void restart(CliContext& ctx, const ConfirmOptions& options) {
    ctx.refuse_in_read_only_mode();
    ctx.start();
    if (!confirm("Restart the recorder?", options.yes, "A restart needs a confirmation; give --yes.")) {
        throw CliError(kExitCannotStart, "The recorder was not restarted.");
    }
    send_request(ctx, &engine::RecorderControl::restart_board, "The recorder was asked to restart.",
                 "The restart request could not be sent to the recorder.");
}

}  // namespace

// Each group requires exactly one subcommand, so "mpeg" alone is a parse error. The options live
// in shared_ptrs captured by the callbacks, since CLI11 fills their fields during parsing and the
// callbacks run after this function returns.
void add_recorder_commands(CLI::App& app, CliContext& ctx) {
    CLI::App* time = app.add_subcommand("time", "The recorder's clock");
    time->require_subcommand(1);
    time->add_subcommand("sync", "Set the recorder's clock from the PC's local time")->callback([&ctx] {
        time_sync(ctx);
    });

    CLI::App* mpeg = app.add_subcommand("mpeg", "The recorder's MPEG video and audio parameters");
    mpeg->require_subcommand(1);
    auto get_options = std::make_shared<MpegGetOptions>();
    CLI::App* get = mpeg->add_subcommand("get", "Show the parameters");
    get->add_flag("--json", get_options->json, "Print a JSON object");
    get->callback([&ctx, get_options] { mpeg_get(ctx, *get_options); });

    auto set_options = std::make_shared<MpegSetOptions>();
    CLI::App* set = mpeg->add_subcommand("set", "Change parameters; the others keep their values");
    set->add_option("--bit-rate", set_options->bit_rate, "Video bit rate in 100 kbit/s, 0 to 120");
    set->add_option("--resolution", set_options->resolution, "D1 or 1/2D1");
    CLI::Option* vbr = set->add_flag("--vbr", set_options->vbr, "Variable bit rate");
    // --vbr and --cbr exclude each other, so apply_options never sees both.
    set->add_flag("--cbr", set_options->cbr, "Constant bit rate")->excludes(vbr);
    set->add_option("--aspect", set_options->aspect, "Aspect ratio: 4/3 or 9/16");
    set->add_option(
        "--audio-bit-rate", set_options->audio_bit_rate,
        "Audio bit rate in kbit/s: 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384");
    set->add_option("--audio-mode", set_options->audio_mode, "Stereo, Bilingual, Joint Stereo or Monarual");
    set->add_option("--gop", set_options->gop, "GOP structure: I, IP, IBP or IBBP");
    set->add_option("--n-factor", set_options->n_factor, "N-factor, 1 to 19");
    set->callback([&ctx, set_options] { mpeg_set(ctx, *set_options); });

    CLI::App* firmware = app.add_subcommand("firmware", "The recorder's firmware image");
    firmware->require_subcommand(1);
    auto backup_options = std::make_shared<FirmwareOptions>();
    CLI::App* backup =
        firmware->add_subcommand("backup", "Have the recorder write its firmware image and copy it to FILE");
    // FILE is required. --image-name defaults to kFirmwareImageName, and capture_default_str shows
    // that default in the help.
    backup->add_option("FILE", backup_options->file, "PC file for the image")->required();
    backup->add_flag("--overwrite", backup_options->overwrite, "Replace FILE if it exists");
    backup->add_option("--image-name", backup_options->image_name, "The image's data file on the module")
        ->capture_default_str();
    backup->callback([&ctx, backup_options] { firmware_backup(ctx, *backup_options); });

    auto upgrade_options = std::make_shared<FirmwareOptions>();
    CLI::App* upgrade =
        firmware->add_subcommand("upgrade", "Copy FILE onto the module and have the recorder burn it");
    upgrade->add_option("FILE", upgrade_options->file, "Firmware image to burn")->required();
    upgrade->add_flag("-y,--yes", upgrade_options->yes, "Do not ask for confirmation");
    upgrade->add_option("--image-name", upgrade_options->image_name, "The image's data file on the module")
        ->capture_default_str();
    upgrade->callback([&ctx, upgrade_options] { firmware_upgrade(ctx, *upgrade_options); });

    CLI::App* params = app.add_subcommand("params", "The recorder's parameter files");
    params->require_subcommand(1);
    // params create and params default take no options and go straight to send_request, which
    // refuses them in read-only mode.
    params->add_subcommand("create", "Have the recorder write its parameter file")->callback([&ctx] {
        send_request(ctx, &engine::RecorderControl::create_param_file,
                     "The recorder was asked to write its parameter file.",
                     "The parameter file request could not be sent to the recorder.");
    });
    params->add_subcommand("default", "Have the recorder write its default parameter file")->callback([&ctx] {
        send_request(ctx, &engine::RecorderControl::create_default_param_file,
                     "The recorder was asked to write its default parameter file.",
                     "The default parameter file request could not be sent to the recorder.");
    });

    auto restart_options = std::make_shared<ConfirmOptions>();
    CLI::App* restart_command = app.add_subcommand("restart", "Restart the recorder");
    restart_command->add_flag("-y,--yes", restart_options->yes, "Do not ask for confirmation");
    restart_command->callback([&ctx, restart_options] { restart(ctx, *restart_options); });
}

}  // namespace tapelift::cli
