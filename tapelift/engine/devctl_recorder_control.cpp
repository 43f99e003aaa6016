#include "tapelift/engine/devctl_recorder_control.h"

#include <algorithm>

#include "tapelift/engine/read_only.h"

namespace tapelift::engine {
namespace {

// The first bytes of the query packet MainGetMpegParam sends: frame byte, checksum, length, class 17,
// code 205, then its 20-byte record with the selector first.
std::array<uint8_t, 20> mpeg_query_prefix(uint8_t selector) {
    std::array<uint8_t, 20> packet{};
    packet[0] = 0xA5;
    packet[2] = 22;
    packet[4] = 17;
    packet[5] = 205;
    packet[6] = selector;
    uint32_t sum = 0;
    for (size_t i = 2; i < packet.size(); ++i) {
        sum += packet[i];
    }
    packet[1] = static_cast<uint8_t>(sum);  // the rest of the record is zero
    return packet;
}

}  // namespace

// In read-only mode the requests that change the module or the recorder are not sent (result 0, as for a
// packet that did not go out); whatever front end asked, nothing slips through.
int32_t DevctlRecorderControl::set_time(uint8_t drive, const DateRecordBytes& date) {
    if (read_only_mode()) {
        return 0;
    }
    return calls_.SetTime(drive, date[0], date[1], date[2], date[3], date[4], date[5], date[6]);
}

int32_t DevctlRecorderControl::get_mpeg_parameters(uint8_t drive, uint8_t selector,
                                                   MpegParameterBytes* values) {
    uint8_t record[20] = {};
    MpegParameterBytes v{};
    const int32_t result = calls_.MainGetMpegParam(drive, selector, record, &v[0], &v[1], &v[2], &v[3], &v[4],
                                                   &v[5], &v[6], &v[7], &v[8]);
    // The record holds the reply's first 20 bytes; a recorder's reply never repeats the query.
    const std::array<uint8_t, 20> query = mpeg_query_prefix(selector);
    if (std::equal(query.begin(), query.end(), record)) {
        return kRecorderDidNotAnswer;
    }
    *values = v;
    return result;
}

int32_t DevctlRecorderControl::set_mpeg_parameters(uint8_t drive, uint8_t selector,
                                                   const MpegParameterBytes& values) {
    if (read_only_mode()) {
        return 0;
    }
    uint8_t work[20] = {};
    const MpegParameterBytes& v = values;
    return calls_.MainSetMpegParam(drive, selector, work, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7],
                                   v[8]);
}

int32_t DevctlRecorderControl::create_param_file(uint8_t drive) {
    if (read_only_mode()) {
        return 0;
    }
    return calls_.MainCreateParamFile(drive);
}

int32_t DevctlRecorderControl::create_default_param_file(uint8_t drive) {
    if (read_only_mode()) {
        return 0;
    }
    return calls_.MainCreateDefaultParamFile(drive);
}

int32_t DevctlRecorderControl::restart_board(uint8_t drive) {
    if (read_only_mode()) {
        return 0;
    }
    return calls_.MainRestartBoard(drive);
}

int32_t DevctlRecorderControl::create_image(uint8_t drive) {
    if (read_only_mode()) {
        return 0;
    }
    return calls_.CreateImg(drive);
}

int32_t DevctlRecorderControl::burn_image(uint8_t drive) {
    if (read_only_mode()) {
        return 0;
    }
    return calls_.BurnImg(drive);
}

void DevctlRecorderControl::get_disk_parameters(uint8_t drive, uint8_t unit, DiskParameters* parameters) {
    DiskParameters p;
    calls_.GetDiskParametersEx(drive, unit, &p.present, &p.info1, &p.info2, &p.capacity, &p.info3);
    *parameters = p;
}

int32_t DevctlRecorderControl::format_disk(uint8_t drive, uint8_t unit, uint32_t size,
                                           const FormatLabel& label) {
    if (read_only_mode()) {
        return 0;
    }
    return calls_.FormatDiskPC(drive, unit, size, label.data());
}

int32_t DevctlRecorderControl::setup_disk(uint8_t drive, uint8_t unit, uint32_t word1, uint32_t word2,
                                          uint32_t word3) {
    if (read_only_mode()) {
        return 0;
    }
    return calls_.SetupDiskEx(drive, unit, word1, word2, word3);
}

}  // namespace tapelift::engine
