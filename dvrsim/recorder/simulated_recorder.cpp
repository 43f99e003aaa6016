/*
 * Simulates the recorder's command handling. process parses each mailbox packet, dispatch routes
 * it by class and code to one handler, and each handler returns an Outcome that process turns into
 * the reply. The handlers share state_, the module reference and the clock. Failures go through
 * fail, which records the reason in state_.last_error; process then counts the refusal and drops
 * any reply data. The two set-up commands snapshot state_ before changing the set-up words and
 * restore it if the module refuses the format, so a failed format leaves the previous set-up in
 * place.
 */
#include "dvrsim/recorder/simulated_recorder.h"

#include <algorithm>
#include <utility>

#include "dvrsim/recorder/firmware_image.h"
#include "platform/byte_order.h"

namespace tapelift::dvrsim {

using namespace tapelift::devctl;
using tapelift::platform::load_u32_le;
using tapelift::platform::store_u32_le;

namespace {

// Upper bound for the index-size word in both set-up commands.
constexpr uint32_t kMaxIndexSize = 8192;

// Printable ASCII followed only by zero padding; nothing otherwise.
std::optional<std::string> label_from(std::span<const uint8_t> bytes) {
    std::string label;
    std::size_t i = 0;
    // Collects characters up to the first zero byte, and any control or non-ASCII byte rejects the
    // whole field. For example "AB\0\0" gives "AB", "A\x01" gives nothing, and an all-zero field
    // gives an empty label.
    for (; i < bytes.size() && bytes[i] != 0; ++i) {
        if (bytes[i] < 0x20 || bytes[i] > 0x7E) {
            return std::nullopt;
        }
        label.push_back(static_cast<char>(bytes[i]));
    }
    // Every byte after the first zero must also be zero, so "AB\0C" is refused.
    for (; i < bytes.size(); ++i) {
        if (bytes[i] != 0) {
            return std::nullopt;
        }
    }
    return label;
}

// format_or_setup also uses this test to tell a set-up request from a format request.
bool valid_block_bytes(uint32_t bytes) {
    return bytes == 512 || bytes == 1024 || bytes == 2048 || bytes == 4096 || bytes == 8192;
}

}  // namespace

SimulatedRecorder::SimulatedRecorder(RecorderModule& module, SimulatedRecorderClock clock)
    : module_(module), clock_(std::move(clock)) {}

// A missing or undecodable file is ignored without a message: state_.mpeg keeps what it held, and
// the read error text is discarded.
void SimulatedRecorder::load_parameters() {
    std::string error;
    if (const auto file = module_.read_data_file(kParameterFileName, error)) {
        if (const auto channels = decode_parameter_file(*file)) {
            state_.mpeg = *channels;
        }
    }
}

MailboxPacket SimulatedRecorder::process(std::span<const uint8_t> packet) {
    // Counted before parsing, so malformed packets are included.
    ++state_.commands;
    const CommandPacketView view = parse_command_packet(packet);
    Outcome outcome;
    if (view.status != ReplyStatus::done) {
        outcome = fail(view.status, "refused a malformed packet");
    } else {
        // Cleared only for well-formed packets; a malformed one overwrites it through fail.
        state_.last_error.clear();
        outcome = dispatch(view.command_class, view.command_code, view.payload);
    }
    state_.last_status = outcome.status;
    // Any status other than done counts as refused, and its data is dropped even if a handler had
    // filled some.
    if (outcome.status != ReplyStatus::done) {
        ++state_.refused;
        outcome.data.clear();
    }
    // The reply echoes the class and code parsed from the request.
    return build_reply(outcome.status, view.command_class, view.command_code, outcome.data);
}

// Stores the reason for the status report and returns an Outcome with the status and no data;
// handlers return this result directly.
SimulatedRecorder::Outcome SimulatedRecorder::fail(ReplyStatus status, std::string reason) {
    state_.last_error = std::move(reason);
    return Outcome{status, {}};
}

SimulatedRecorder::Outcome SimulatedRecorder::dispatch(uint8_t command_class, uint8_t command_code,
                                                       std::span<const uint8_t> payload) {
    // The firmware-image command is the only one outside the settings class, and it checks its own
    // payload size.
    if (command_class == kClassFirmware && command_code == code::kFirmwareImage) {
        return firmware_image(payload);
    }
    if (command_class != kClassSettings) {
        return fail(ReplyStatus::unknown_command, "unknown command class");
    }
    using Payload = std::span<const uint8_t>;
    struct SettingsCommand {
        uint8_t code;
        std::size_t payload_bytes;
        const char* name;
        Outcome (*run)(SimulatedRecorder&, Payload);
    };
    // Each entry holds a code, its exact payload length, the name used in error text and its
    // handler. Because dispatch refuses a wrong length before calling the handler, the handlers
    // can index payload without bounds checks.
    static constexpr SettingsCommand kCommands[] = {
        {code::kSetTime, 7, "SetTime", [](SimulatedRecorder& r, Payload p) { return r.set_time(p); }},
        {code::kGetVideoQuality, 1, "GetVideoQuality",
         [](SimulatedRecorder& r, Payload p) { return r.get_video_quality(p); }},
        {code::kSetVideoQuality, 4, "SetVideoQuality",
         [](SimulatedRecorder& r, Payload p) { return r.set_video_quality(p); }},
        {code::kGetMpegParam, kMpegRecordSize, "MainGetMpegParam",
         [](SimulatedRecorder& r, Payload p) { return r.get_mpeg_parameters(p); }},
        {code::kSetMpegParam, kMpegParamCount + 1, "MainSetMpegParam",
         [](SimulatedRecorder& r, Payload p) { return r.set_mpeg_parameters(p); }},
        {code::kCreateParamFile, 0, "MainCreateParamFile",
         [](SimulatedRecorder& r, Payload) { return r.write_parameter_file(false); }},
        {code::kCreateDefaultParamFile, 0, "MainCreateDefaultParamFile",
         [](SimulatedRecorder& r, Payload) { return r.write_parameter_file(true); }},
        {code::kRestartBoard, 0, "MainRestartBoard",
         [](SimulatedRecorder& r, Payload) { return r.restart(); }},
        {code::kGetDiskParameters, 1, "GetDiskParametersEx",
         [](SimulatedRecorder& r, Payload p) { return r.disk_parameters(p); }},
        {code::kFormatOrSetupDisk, 13, "FormatDiskPC/SetupDiskEx",
         [](SimulatedRecorder& r, Payload p) { return r.format_or_setup(p); }},
        {code::kFormatAndSetupDisk, 29, "FormatAndSetupDiskEx",
         [](SimulatedRecorder& r, Payload p) { return r.format_and_setup(p); }},
    };
    for (const SettingsCommand& command : kCommands) {
        if (command.code != command_code) {
            continue;
        }
        if (payload.size() != command.payload_bytes) {
            const std::size_t n = command.payload_bytes;
            // For example, a 3-byte SetTime payload yields "SetTime needs 7 bytes", and any
            // payload for a zero-length command yields "... takes no payload".
            return fail(ReplyStatus::bad_payload_size,
                        std::string(command.name) +
                            (n == 0 ? " takes no payload"
                                    : " needs " + std::to_string(n) + (n == 1 ? " byte" : " bytes")));
        }
        return command.run(*this, payload);
    }
    return fail(ReplyStatus::unknown_command, "unknown command code");
}

SimulatedRecorder::Outcome SimulatedRecorder::set_time(std::span<const uint8_t> payload) {
    // A refused date leaves the clock unchanged.
    const auto time = recorder_time_from_record(payload);
    if (!time) {
        return fail(ReplyStatus::bad_argument, "SetTime: not a valid date and time");
    }
    clock_.set(*time);
    return {};
}

SimulatedRecorder::Outcome SimulatedRecorder::get_video_quality(std::span<const uint8_t> payload) {
    if (payload[0] >= kChannelCount) {
        return fail(ReplyStatus::bad_argument, "no such channel");
    }
    const MpegParameters& p = state_.mpeg[payload[0]];
    // The reply data is the channel's first three parameter bytes.
    return Outcome{ReplyStatus::done, {p[0], p[1], p[2]}};
}

SimulatedRecorder::Outcome SimulatedRecorder::set_video_quality(std::span<const uint8_t> payload) {
    // Payload layout: three quality bytes, then the channel number at index 3.
    const uint8_t channel = payload[3];
    if (channel >= kChannelCount) {
        return fail(ReplyStatus::bad_argument, "no such channel");
    }
    // Starts from the channel's current parameters so that only the first three bytes change. The
    // whole set is validated before it is stored, so a refused combination leaves the channel
    // untouched.
    MpegParameters updated = state_.mpeg[channel];
    std::copy_n(payload.begin(), 3, updated.begin());
    if (!valid_mpeg_parameters(updated)) {
        return fail(ReplyStatus::bad_argument, "video quality out of range");
    }
    state_.mpeg[channel] = updated;
    return {};
}

SimulatedRecorder::Outcome SimulatedRecorder::get_mpeg_parameters(std::span<const uint8_t> payload) {
    if (payload[0] >= kChannelCount) {
        return fail(ReplyStatus::bad_argument, "no such channel");
    }
    const MpegParameters& p = state_.mpeg[payload[0]];
    return Outcome{ReplyStatus::done, std::vector<uint8_t>(p.begin(), p.end())};
}

SimulatedRecorder::Outcome SimulatedRecorder::set_mpeg_parameters(std::span<const uint8_t> payload) {
    // The channel number follows the kMpegParamCount parameter bytes.
    const uint8_t channel = payload[kMpegParamCount];
    if (channel >= kChannelCount) {
        return fail(ReplyStatus::bad_argument, "no such channel");
    }
    MpegParameters updated;
    std::copy_n(payload.begin(), kMpegParamCount, updated.begin());
    // Validated before storing, so a refused set leaves the channel as it was.
    if (!valid_mpeg_parameters(updated)) {
        return fail(ReplyStatus::bad_argument, "MPEG parameter out of range");
    }
    state_.mpeg[channel] = updated;
    return {};
}

SimulatedRecorder::Outcome SimulatedRecorder::write_parameter_file(bool defaults) {
    if (!module_.present()) {
        return fail(ReplyStatus::no_disk, "no module");
    }
    // The default file always holds the default parameters for both channels; the normal file
    // holds the current state_.mpeg.
    const ChannelParameters channels =
        defaults ? ChannelParameters{kDefaultMpegParameters, kDefaultMpegParameters} : state_.mpeg;
    std::string error;
    const char* name = defaults ? kDefaultParameterFileName : kParameterFileName;
    if (!module_.write_data_file(name, encode_parameter_file(channels), error)) {
        return fail(ReplyStatus::failed, std::string("cannot write ") + name + ": " + error);
    }
    // The counter is chosen by the same flag and is raised only after a successful write.
    ++(defaults ? state_.default_param_files_written : state_.param_files_written);
    return {};
}

SimulatedRecorder::Outcome SimulatedRecorder::restart() {
    // Counted even when load_parameters finds no file.
    ++state_.restarts;
    // A restarting recorder reads its parameter file again.
    load_parameters();
    return {};
}

SimulatedRecorder::Outcome SimulatedRecorder::firmware_image(std::span<const uint8_t> payload) {
    // Checked here because dispatch returns before it reaches its size table for this command.
    if (payload.size() != 1) {
        return fail(ReplyStatus::bad_payload_size, "the firmware-image command needs 1 byte");
    }
    if (payload[0] != kImageCreate && payload[0] != kImageBurn) {
        return fail(ReplyStatus::bad_argument, "unknown firmware-image action");
    }
    if (!module_.present()) {
        return fail(ReplyStatus::no_disk, "no module");
    }
    std::string error;
    // Create writes an image built from the current firmware version. Burn reads that file back,
    // and only an image that check_firmware_image accepts changes firmware_version.
    if (payload[0] == kImageCreate) {
        if (!module_.write_data_file(kFirmwareImageName, build_firmware_image(state_.firmware_version),
                                     error)) {
            return fail(ReplyStatus::failed, "cannot write the firmware image: " + error);
        }
        ++state_.images_created;
        return {};
    }
    const auto image = module_.read_data_file(kFirmwareImageName, error);
    if (!image) {
        return fail(ReplyStatus::failed, "no firmware image to burn: " + error);
    }
    const auto version = check_firmware_image(*image, error);
    if (!version) {
        return fail(ReplyStatus::failed, "firmware image refused: " + error);
    }
    // The version comes from the image, not from state_, so burning an image can change the
    // reported version.
    state_.firmware_version = *version;
    ++state_.images_burned;
    return {};
}

SimulatedRecorder::Outcome SimulatedRecorder::disk_parameters(std::span<const uint8_t> payload) {
    // Reply data: present, formatted flag, unit asked for, capacity in sectors (u32), units attached (u32).
    // Every unit number names the one module this recorder holds.
    std::vector<uint8_t> data(11, 0);
    // With no disk reported, the reply is 11 zero bytes and the status is still done.
    if (!disk_reported_ || !module_.present()) {
        return Outcome{ReplyStatus::done, data};
    }
    // Clamped to fit the 32-bit field; for example, a module of 2^33 sectors reports 0xFFFFFFFF.
    const uint64_t capacity = std::min<uint64_t>(module_.capacity_sectors(), UINT32_MAX);
    data[0] = 1;
    data[1] = module_.formatted() ? 1 : 0;
    // Echoes the requested unit byte unchanged.
    data[2] = payload[0];
    store_u32_le(data.data(), 3, static_cast<uint32_t>(capacity));
    store_u32_le(data.data(), 7, 1);
    return Outcome{ReplyStatus::done, data};
}

SimulatedRecorder::Outcome SimulatedRecorder::format_module(uint32_t sectors, const std::string& label) {
    if (!module_.present()) {
        return fail(ReplyStatus::no_disk, "no module");
    }
    // The caller supplies the partition size and label; the data partition size, block size and
    // stream entries come from the set-up words in state_.
    ModuleLayoutRequest request;
    request.partition_sectors = sectors;
    request.label = label;
    request.data_partition_sectors = state_.image_sectors;
    request.data_block_bytes = state_.block_bytes;
    request.stream_entries = state_.index_size;
    std::string error;
    if (!module_.format(request, error)) {
        return fail(ReplyStatus::failed, "format failed: " + error);
    }
    // State changes only after the module accepts the format.
    ++state_.formats;
    state_.last_format_sectors = sectors;
    state_.label = label;
    return {};
}

SimulatedRecorder::Outcome SimulatedRecorder::format_or_setup(std::span<const uint8_t> payload) {
    // FormatDiskPC and SetupDiskEx share the code. SetupDiskEx ends with a block size (512 .. 8192); in
    // FormatDiskPC those bytes are the end of a zero-padded text label and can never hold one.
    const uint32_t word1 = load_u32_le(payload.data(), 1);
    const uint32_t word2 = load_u32_le(payload.data(), 5);
    const uint32_t word3 = load_u32_le(payload.data(), 9);
    // Each valid block size is stored as a zero byte followed by a nonzero one (4096 is 00 10 00
    // 00), a pattern label_from refuses in a zero-padded label.
    if (valid_block_bytes(word3)) {
        // The image size is bounded by the module's capacity and the index size by kMaxIndexSize.
        if (word1 > module_.capacity_sectors() || word2 > kMaxIndexSize) {
            return fail(ReplyStatus::bad_argument, "SetupDiskEx: image or index size out of range");
        }
        // Snapshot, so that a refused format restores the previous set-up words.
        const RecorderState previous = state_;
        state_.image_sectors = word1;
        state_.index_size = word2;
        state_.block_bytes = word3;
        // Reformats with the size of the last format, or with the whole module clamped to 32 bits
        // when there has been no format yet.
        const uint32_t sectors =
            state_.last_format_sectors != 0
                ? state_.last_format_sectors
                : static_cast<uint32_t>(std::min<uint64_t>(module_.capacity_sectors(), UINT32_MAX));
        // A set-up keeps the label already stored.
        Outcome outcome = format_module(sectors, state_.label);
        if (outcome.status != ReplyStatus::done) {
            // The reason written by format_module is saved first, because restoring the snapshot
            // would overwrite last_error.
            std::string reason = state_.last_error;
            state_ = previous;
            state_.last_error = std::move(reason);
            return outcome;
        }
        // Only successful set-ups are counted here; format_module has already counted the format.
        ++state_.setups;
        return outcome;
    }
    const auto label = label_from(payload.subspan(5, kFormatLabelBytes));
    if (!label) {
        return fail(ReplyStatus::bad_argument, "neither a format nor a set-up request");
    }
    // A size of zero or beyond the module is refused. FormatDiskPC leaves the set-up words as they
    // are.
    if (word1 == 0 || word1 > module_.capacity_sectors()) {
        return fail(ReplyStatus::bad_argument, "FormatDiskPC: size out of range");
    }
    return format_module(word1, *label);
}

SimulatedRecorder::Outcome SimulatedRecorder::format_and_setup(std::span<const uint8_t> payload) {
    // The 29-byte payload holds the size at offset 1 and a kLabelSize label at offset 5, then the
    // image, index and block words at 17, 21 and 25.
    const uint32_t size = load_u32_le(payload.data(), 1);
    const auto label = label_from(payload.subspan(5, kLabelSize));
    const uint32_t image = load_u32_le(payload.data(), 17);
    const uint32_t index = load_u32_le(payload.data(), 21);
    const uint32_t block = load_u32_le(payload.data(), 25);
    // Every field is checked before state_ changes. Unlike in SetupDiskEx, the image size is
    // bounded by the new partition size.
    if (!label || size == 0 || size > module_.capacity_sectors() || image > size || index > kMaxIndexSize ||
        !valid_block_bytes(block)) {
        return fail(ReplyStatus::bad_argument, "FormatAndSetupDiskEx: value out of range");
    }
    // Uses the same snapshot and restore as SetupDiskEx.
    const RecorderState previous = state_;
    state_.image_sectors = image;
    state_.index_size = index;
    state_.block_bytes = block;
    Outcome outcome = format_module(size, *label);
    if (outcome.status != ReplyStatus::done) {
        std::string reason = state_.last_error;
        state_ = previous;
        state_.last_error = std::move(reason);
        return outcome;
    }
    ++state_.setups;
    return outcome;
}

}  // namespace tapelift::dvrsim
