/*
 * Builds command packets for a recorder and exchanges them over a mailbox transport; by default
 * the transport is the one bind_mediadrv returns. Every command reaches the transport through
 * send. It fills the member packet_ from a command class, a code and a payload, then writes it to
 * the given drive. The query method adds a read of the whole member reply_ after the write, and
 * getters copy their fields out of reply_ from kReplyDataOffset on. Both buffers are members, so
 * each call overwrites what the previous one left. Methods return 1 or 0, except the getters that
 * return a reply field on success.
 */
#include "devctl/cdevctl.h"

#include <algorithm>
#include <array>
#include <utility>

#include "devctl/mediadrv_binding.h"
#include "platform/byte_order.h"

using namespace tapelift::devctl;
using tapelift::platform::load_u32_le;
using tapelift::platform::store_u32_le;

namespace {

// Writes only through a non-null pointer, so callers may pass null for any output they do not
// want.
template <typename T>
void put(T* out, T value) {
    if (out != nullptr) {
        *out = value;
    }
}

// SetTime sends only the low byte of each value. For example, a year of 2024 would become 0xE8,
// which is why the year arrives already split into year_low and year_high.
constexpr uint8_t low_byte(uint32_t value) {
    return static_cast<uint8_t>(value & 0xFF);
}

}  // namespace

CDevctl::CDevctl() : CDevctl(bind_mediadrv()) {}

CDevctl::CDevctl(MailboxTransport transport) : transport_(std::move(transport)) {}

int32_t CDevctl::send(uint8_t drive, uint8_t command_class, uint8_t command_code,
                      std::span<const uint8_t> payload) {
    // If build_command_packet refuses the payload, or the transport is not bound, 0 comes back
    // before anything is written. Only a transport write returning exactly 1 counts as success.
    if (!build_command_packet(packet_, command_class, command_code, payload) || !transport_.bound()) {
        return 0;
    }
    return transport_.write(drive, static_cast<int32_t>(packet_.size()), packet_.data()) == 1 ? 1 : 0;
}

bool CDevctl::query(uint8_t drive, uint8_t command_class, uint8_t command_code,
                    std::span<const uint8_t> payload) {
    // Zeroing reply_ first means that after any failure, getters reading it report zeros rather
    // than an earlier reply.
    reply_.fill(0);
    if (send(drive, command_class, command_code, payload) != 1) {
        return false;
    }
    // The read asks for all of reply_. Any result other than 1 clears the buffer again, so callers
    // see only zeros.
    if (transport_.read(drive, static_cast<int32_t>(reply_.size()), reply_.data()) != 1) {
        reply_.fill(0);
        return false;
    }
    return true;
}

int32_t CDevctl::SetTime(uint8_t drive, uint32_t seconds, uint32_t minutes, uint32_t hours, uint32_t day,
                         uint32_t month, uint32_t year_low, uint32_t year_high) {
    const std::array<uint8_t, 7> payload = {low_byte(seconds),  low_byte(minutes), low_byte(hours),
                                            low_byte(day),      low_byte(month),   low_byte(year_low),
                                            low_byte(year_high)};
    return send(drive, kClassSettings, code::kSetTime, payload);
}

int32_t CDevctl::GetVideoQuality(uint8_t drive, uint8_t* q1, uint8_t* q2, uint8_t selector) {
    const std::array<uint8_t, 1> payload = {selector};
    const bool ok = query(drive, kClassSettings, code::kGetVideoQuality, payload);
    // Outputs are written even when the query failed, and are then 0. On success q2 is returned,
    // so a reply whose q2 is 0 also returns 0.
    put(q1, reply_[kReplyDataOffset]);
    put(q2, reply_[kReplyDataOffset + 1]);
    return ok ? reply_[kReplyDataOffset + 1] : 0;
}

int32_t CDevctl::SetVideoQuality(uint8_t drive, uint8_t q1, uint8_t q2, uint8_t selector) {
    // The third quality byte is not ours to change: it travels back as the recorder reported it. Without a
    // reply there is nothing safe to send back.
    const std::array<uint8_t, 1> query_payload = {selector};
    if (!query(drive, kClassSettings, code::kGetVideoQuality, query_payload)) {
        return 0;
    }
    // The payload order is q1, q2, the recorder's own third byte from the reply, and then the
    // selector.
    const std::array<uint8_t, 4> payload = {q1, q2, reply_[kReplyDataOffset + 2], selector};
    return send(drive, kClassSettings, code::kSetVideoQuality, payload);
}

int32_t CDevctl::MainGetMpegParam(uint8_t drive, uint8_t selector, uint8_t* record, uint8_t* p1, uint8_t* p2,
                                  uint8_t* p3, uint8_t* p4, uint8_t* p5, uint8_t* p6, uint8_t* p7,
                                  uint8_t* p8, uint8_t* p9) {
    // The payload is kMpegRecordSize bytes: a copy of the caller's record when one is given,
    // otherwise zeros. Byte 0 of the payload is set to the selector either way, and so is the
    // record's byte 0.
    std::array<uint8_t, kMpegRecordSize> payload{};
    if (record != nullptr) {
        record[0] = selector;
        std::copy_n(record, payload.size(), payload.begin());
    }
    payload[0] = selector;
    const bool ok = query(drive, kClassSettings, code::kGetMpegParam, payload);
    // p1 to p9 receive consecutive reply bytes from kReplyDataOffset on, each only when non-null,
    // and zeros after a failed query.
    uint8_t* outputs[kMpegParamCount] = {p1, p2, p3, p4, p5, p6, p7, p8, p9};
    for (std::size_t i = 0; i < kMpegParamCount; ++i) {
        put(outputs[i], reply_[kReplyDataOffset + i]);
    }
    // The record receives the first kMpegRecordSize bytes of reply_ counted from its start, not
    // from kReplyDataOffset.
    if (record != nullptr) {
        std::copy_n(reply_.begin(), kMpegRecordSize, record);
    }
    return ok ? 1 : 0;
}

int32_t CDevctl::MainSetMpegParam(uint8_t drive, uint8_t selector, uint8_t* work, uint8_t p1, uint8_t p2,
                                  uint8_t p3, uint8_t p4, uint8_t p5, uint8_t p6, uint8_t p7, uint8_t p8,
                                  uint8_t p9) {
    // Here the selector goes last, while the getter puts it first. When work is given, it receives
    // the same ten bytes that are sent.
    const std::array<uint8_t, kMpegParamCount + 1> payload = {p1, p2, p3, p4, p5, p6, p7, p8, p9, selector};
    if (work != nullptr) {
        std::copy(payload.begin(), payload.end(), work);
    }
    return send(drive, kClassSettings, code::kSetMpegParam, payload);
}

int32_t CDevctl::MainCreateParamFile(uint8_t drive) {
    // This command and the next two carry an empty payload, so only their codes tell them apart.
    return send(drive, kClassSettings, code::kCreateParamFile, {});
}

int32_t CDevctl::MainCreateDefaultParamFile(uint8_t drive) {
    return send(drive, kClassSettings, code::kCreateDefaultParamFile, {});
}

int32_t CDevctl::MainRestartBoard(uint8_t drive) {
    return send(drive, kClassSettings, code::kRestartBoard, {});
}

int32_t CDevctl::CreateImg(uint8_t drive) {
    // CreateImg and BurnImg share one firmware code and differ only in their single payload byte.
    const std::array<uint8_t, 1> payload = {kImageCreate};
    return send(drive, kClassFirmware, code::kFirmwareImage, payload);
}

int32_t CDevctl::BurnImg(uint8_t drive) {
    const std::array<uint8_t, 1> payload = {kImageBurn};
    return send(drive, kClassFirmware, code::kFirmwareImage, payload);
}

int32_t CDevctl::GetDiskParametersEx(uint8_t drive, uint8_t unit, uint8_t* present, uint8_t* info1,
                                     uint8_t* info2, uint32_t* capacity, uint32_t* info3) {
    const std::array<uint8_t, 1> payload = {unit};
    // From kReplyDataOffset the reply holds three single bytes, then capacity as a little-endian
    // 32-bit value at +3, then the third word at +7. All of them are stored even after a failed
    // query, and are then zeros.
    const bool ok = query(drive, kClassSettings, code::kGetDiskParameters, payload);
    put(present, reply_[kReplyDataOffset]);
    put(info1, reply_[kReplyDataOffset + 1]);
    put(info2, reply_[kReplyDataOffset + 2]);
    put(capacity, load_u32_le(reply_.data(), kReplyDataOffset + 3));
    const uint32_t third = load_u32_le(reply_.data(), kReplyDataOffset + 7);
    put(info3, third);
    // On success the word at +7 is returned, cast to int32_t.
    return ok ? static_cast<int32_t>(third) : 0;
}

int32_t CDevctl::FormatDiskPC(uint8_t drive, uint8_t unit, uint32_t size, const char* label) {
    if (label == nullptr) {
        return 0;
    }
    // The payload is the unit at 0, the size little-endian at 1 to 4, then kFormatLabelBytes label
    // bytes from 5. That many bytes are copied whatever the string's length, so label must point
    // to at least that many.
    std::array<uint8_t, 1 + 4 + kFormatLabelBytes> payload{};
    payload[0] = unit;
    store_u32_le(payload.data(), 1, size);
    std::copy_n(reinterpret_cast<const uint8_t*>(label), kFormatLabelBytes, payload.begin() + 5);
    // FormatDiskPC and SetupDiskEx share one code and differ only in their payload layout.
    return send(drive, kClassSettings, code::kFormatOrSetupDisk, payload);
}

int32_t CDevctl::SetupDiskEx(uint8_t drive, uint8_t unit, uint32_t word1, uint32_t word2, uint32_t word3) {
    // The payload is 13 bytes: the unit, then three little-endian words at 1, 5 and 9.
    std::array<uint8_t, 13> payload{};
    payload[0] = unit;
    store_u32_le(payload.data(), 1, word1);
    store_u32_le(payload.data(), 5, word2);
    store_u32_le(payload.data(), 9, word3);
    return send(drive, kClassSettings, code::kFormatOrSetupDisk, payload);
}

int32_t CDevctl::FormatAndSetupDiskEx(uint8_t drive, uint8_t unit, uint32_t size, const char* label,
                                      uint32_t word1, uint32_t word2, uint32_t word3) {
    if (label == nullptr) {
        return 0;
    }
    // The payload is the unit at 0, the size at 1, kLabelSize label bytes copied from 5 whatever
    // the string's length, then the three words at 17, 21 and 25.
    std::array<uint8_t, 1 + 4 + kLabelSize + 12> payload{};
    payload[0] = unit;
    store_u32_le(payload.data(), 1, size);
    std::copy_n(reinterpret_cast<const uint8_t*>(label), kLabelSize, payload.begin() + 5);
    store_u32_le(payload.data(), 17, word1);
    store_u32_le(payload.data(), 21, word2);
    store_u32_le(payload.data(), 25, word3);
    return send(drive, kClassSettings, code::kFormatAndSetupDisk, payload);
}
