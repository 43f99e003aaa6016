#include "tapelift/engine/event_sidecar.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include <vector>

#include "platform/volume_list.h"
#include "tapelift/engine/event_list.h"

namespace tapelift::engine {

DownloadOrigin download_origin(int32_t drive_id, std::string program_version) {
    DownloadOrigin origin;
    origin.program_version = std::move(program_version);
    std::vector<platform::Volume> volumes;
    std::string error;
    // The driver's drive index is the volume's position in the volume list.
    if (platform::list_volumes(volumes, error) && drive_id >= 0 &&
        static_cast<size_t>(drive_id) < volumes.size()) {
        origin.module_label = volumes[static_cast<size_t>(drive_id)].label;
        origin.module_serial = volumes[static_cast<size_t>(drive_id)].serial;
    }
    return origin;
}

std::string event_sidecar_json(const StreamFileRecord& record, uint32_t sectors, const EventResult& event,
                               const DownloadOrigin& origin) {
    using Json = nlohmann::ordered_json;
    Json outputs = Json::array();
    for (const EventResult::Output& output : event.outputs) {
        const size_t slash = output.path.rfind('/');
        outputs.push_back({
            {"file", slash == std::string::npos ? output.path : output.path.substr(slash + 1)},
            {"size", output.bytes},
            {"sha256", output.sha256 ? to_hex(*output.sha256) : std::string()},
        });
    }
    char serial[16];
    std::snprintf(serial, sizeof serial, "%08X", origin.module_serial);
    const Json sidecar = {
        {"version", kSidecarVersion},
        {"event", record.name},
        {"start", format_iso_start(recfs::from_date_record(record.date_time))},
        // The recorder counts durations in 1/50 s; "duration" keeps that count as the event list shows it.
        {"duration_seconds", record.duration / 50.0},
        {"duration", record.duration},
        {"standard", standard_name(record.video_standard)},
        // The rate bytes as the event list gives them, and what they mean.
        {"video_rate", record.rates[0]},
        {"audio_rate", record.rates[2]},
        {"video_rate_kbps", video_rate_kbps(record.rates[0])},
        {"audio_rate_kbps", audio_rate_kbps(record.rates[2])},
        {"size_kb", sectors >> 1},
        {"bytes_read", event.transferred},
        {"outputs", outputs},
        {"module", {{"label", origin.module_label}, {"serial", serial}}},
        {"program", {{"name", "Tapelift"}, {"version", origin.program_version}}},
    };
    // Names from the module need not be valid UTF-8; such bytes are replaced rather than refused.
    return sidecar.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace tapelift::engine
