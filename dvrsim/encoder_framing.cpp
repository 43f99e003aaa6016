#include "dvrsim/encoder_framing.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/file_io.h"
#include "recfs/public/mpeg_time_stamps.h"

namespace tapelift::dvrsim {

namespace {

constexpr uint8_t kProgramEndCode = 0xB9;
constexpr uint8_t kPackCode = 0xBA;
constexpr size_t kStartCodeBytes = 4;
constexpr size_t kPesHeaderBytes = 6;      // start code and length
constexpr size_t kMaxPesPayload = 0xFFFF;  // what the length field can count
constexpr size_t kMpeg2PackBytes = 14;     // before its stuffing
constexpr size_t kMpeg1PackBytes = 12;
constexpr size_t kMaxMpeg1Stuffing = 16;
constexpr size_t kCompactAfter = 1 << 20;
constexpr size_t kFileChunk = 1 << 20;

bool is_audio_id(uint8_t id) {
    return (id & 0xE0) == 0xC0;
}

// 00 00 01 followed by a code of the system layer: where a pack, header or packet begins.
bool is_system_start(const uint8_t* at) {
    return at[0] == 0 && at[1] == 0 && at[2] == 1 && at[3] >= kProgramEndCode;
}

// Length of the unit that begins with a system start code at `at`, as far as the `available` bytes
// tell; 0 when they do not tell it yet. A pack code followed by neither pack syntax counts as one loose
// byte.
size_t unit_length(const uint8_t* at, size_t available) {
    if (at[3] == kPackCode) {
        if (available < kStartCodeBytes + 1) {
            return 0;
        }
        if ((at[4] & 0xC0) == 0x40) {
            return available < kMpeg2PackBytes ? 0 : kMpeg2PackBytes + (at[13] & 0x07);
        }
        return (at[4] & 0xF0) == 0x20 ? kMpeg1PackBytes : 1;
    }
    if (available < kPesHeaderBytes) {
        return 0;
    }
    return kPesHeaderBytes + ((size_t{at[4]} << 8) | at[5]);
}

struct AudioPayload {
    std::span<const uint8_t> bytes;
    bool mpeg1_syntax = false;
};

// The payload of a whole audio PES packet, after its MPEG-2 header or its MPEG-1 stuffing, buffer and
// time-stamp fields; nullopt when the header does not fit the packet or breaks the syntax.
std::optional<AudioPayload> audio_payload(std::span<const uint8_t> packet) {
    if (packet.size() < kPesHeaderBytes + 1) {
        return std::nullopt;
    }
    if ((packet[6] & 0xC0) == 0x80) {
        if (packet.size() < 9) {
            return std::nullopt;
        }
        const size_t start = 9 + size_t{packet[8]};
        if (start > packet.size()) {
            return std::nullopt;
        }
        return AudioPayload{packet.subspan(start), false};
    }
    size_t at = kPesHeaderBytes;
    while (at < packet.size() && packet[at] == 0xFF) {
        if (++at - kPesHeaderBytes > kMaxMpeg1Stuffing) {
            return std::nullopt;
        }
    }
    if (at < packet.size() && (packet[at] & 0xC0) == 0x40) {
        at += 2;  // buffer scale and size
    }
    if (at >= packet.size()) {
        return std::nullopt;
    }
    switch (packet[at] & 0xF0) {
        case 0x20:
            at += 5;
            break;
        case 0x30:
            at += 10;
            break;
        default:
            if (packet[at] != 0x0F) {
                return std::nullopt;
            }
            at += 1;
            break;
    }
    if (at > packet.size()) {
        return std::nullopt;
    }
    return AudioPayload{packet.subspan(at), true};
}

void append_pts(std::vector<uint8_t>& out, uint64_t pts) {
    // '0010', PTS[32..30], marker; PTS[29..15], marker; PTS[14..0], marker
    out.push_back(static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)));
    out.push_back(static_cast<uint8_t>(pts >> 22));
    out.push_back(static_cast<uint8_t>(((pts >> 14) & 0xFE) | 0x01));
    out.push_back(static_cast<uint8_t>(pts >> 7));
    out.push_back(static_cast<uint8_t>(((pts << 1) & 0xFE) | 0x01));
}

}  // namespace

EncoderFraming::EncoderFraming(Sink sink) : sink_(std::move(sink)) {}

void EncoderFraming::emit(std::span<const uint8_t> bytes) {
    if (!sink_failed_ && !bytes.empty() && !sink_(bytes)) {
        sink_failed_ = true;
    }
}

bool EncoderFraming::push(std::span<const uint8_t> bytes) {
    if (start_ >= kCompactAfter) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    while (!sink_failed_ && handle_next_unit(false)) {
    }
    return !sink_failed_;
}

bool EncoderFraming::finish() {
    while (!sink_failed_ && handle_next_unit(true)) {
    }
    drain_all(true);
    return !sink_failed_;
}

EncoderFramingReport EncoderFraming::report() const {
    EncoderFramingReport report = counts_;
    for (const auto& [id, stream] : audio_) {
        report.audio_frames_out += stream.framer.frames();
        report.skipped_audio_bytes += stream.framer.skipped_bytes();
    }
    return report;
}

bool EncoderFraming::handle_next_unit(bool at_end) {
    const size_t available = buffer_.size() - start_;
    if (available == 0) {
        return false;
    }
    const uint8_t* at = buffer_.data() + start_;
    if (available < kStartCodeBytes) {
        if (!at_end) {
            return false;
        }
        emit({at, available});
        consume(available);
        return true;
    }
    if (!is_system_start(at)) {
        // Bytes outside any packet pass unchanged up to the next start code; the last three wait for more
        // input, since a start code may begin among them.
        size_t run = 1;
        while (run + kStartCodeBytes <= available && !is_system_start(at + run)) {
            ++run;
        }
        if (run + kStartCodeBytes > available) {
            run = at_end ? available : available - (kStartCodeBytes - 1);
        }
        emit({at, run});
        consume(run);
        return true;
    }
    const uint8_t id = at[3];
    if (id == kProgramEndCode) {
        // The recording path stops reading here.
        drain_all(true);
        emit({at, kStartCodeBytes});
        consume(kStartCodeBytes);
        return true;
    }
    const size_t length = unit_length(at, available);
    if (length == 0 || length > available) {
        if (!at_end) {
            return false;
        }
        // Cut off by the end of the input: other units pass as they are, after the last frames (a reader
        // stops at the cut), and audio that is no whole packet is left out.
        drain_all(true);
        if (is_audio_id(id)) {
            ++counts_.dropped_audio_packets;
        } else {
            emit({at, available});
        }
        consume(available);
        return true;
    }
    if (is_audio_id(id)) {
        handle_audio_packet({at, length});
    } else {
        emit({at, length});
    }
    consume(length);
    return true;
}

void EncoderFraming::handle_audio_packet(std::span<const uint8_t> packet) {
    ++counts_.audio_packets_in;
    const auto payload = audio_payload(packet);
    if (!payload) {
        ++counts_.dropped_audio_packets;
        return;
    }
    const uint8_t id = packet[3];
    const recfs::PesTimeStamps stamps = recfs::parse_pes_time_stamps(packet.data(), packet.size());
    AudioStream& stream = audio_[id];
    stream.mpeg1_syntax = payload->mpeg1_syntax;
    stream.framer.push(payload->bytes, stamps.pts);
    drain(id, stream, false);
}

void EncoderFraming::drain(uint8_t id, AudioStream& stream, bool end_of_stream) {
    while (auto frame = stream.framer.next_frame(end_of_stream)) {
        write_audio_packet(id, stream.mpeg1_syntax, *frame);
    }
}

void EncoderFraming::drain_all(bool end_of_stream) {
    for (auto& [id, stream] : audio_) {
        drain(id, stream, end_of_stream);
    }
}

void EncoderFraming::write_audio_packet(uint8_t id, bool mpeg1_syntax, const AudioFrame& frame) {
    packet_.assign({0x00, 0x00, 0x01, id, 0x00, 0x00});
    if (mpeg1_syntax) {
        if (frame.pts) {
            append_pts(packet_, *frame.pts);
        } else {
            packet_.push_back(0x0F);
        }
    } else {
        // '10', not scrambled, data aligned (a frame begins here), original
        packet_.push_back(0x85);
        packet_.push_back(frame.pts ? 0x80 : 0x00);
        packet_.push_back(frame.pts ? 5 : 0);
        if (frame.pts) {
            append_pts(packet_, *frame.pts);
        }
    }
    const size_t length = packet_.size() - kPesHeaderBytes + frame.bytes.size();
    if (length > kMaxPesPayload) {
        // No MPEG audio frame comes near this; a packet cannot count it.
        ++counts_.dropped_audio_packets;
        return;
    }
    packet_[4] = static_cast<uint8_t>(length >> 8);
    packet_[5] = static_cast<uint8_t>(length);
    packet_.insert(packet_.end(), frame.bytes.begin(), frame.bytes.end());
    emit(packet_);
}

bool frame_audio_like_encoder(const std::string& input, const std::string& output,
                              EncoderFramingReport& report, std::string& error) {
    namespace platform = tapelift::platform;
    platform::UniqueFd in = platform::open_file(input, O_RDONLY);
    if (!in) {
        error = "cannot open " + input + ": " + std::strerror(errno) + ".";
        return false;
    }
    platform::UniqueFd out = platform::open_file(output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!out) {
        error = "cannot create " + output + ": " + std::strerror(errno) + ".";
        return false;
    }
    std::vector<uint8_t> pending;
    auto flush = [&] {
        const bool ok = pending.empty() || platform::write_full(out.get(), pending.data(), pending.size()) ==
                                               static_cast<ssize_t>(pending.size());
        pending.clear();
        return ok;
    };
    EncoderFraming framing([&](std::span<const uint8_t> bytes) {
        pending.insert(pending.end(), bytes.begin(), bytes.end());
        return pending.size() < kFileChunk || flush();
    });
    std::vector<uint8_t> chunk(kFileChunk);
    for (;;) {
        const ssize_t got = platform::read_full(in.get(), chunk.data(), chunk.size());
        if (got < 0) {
            error = "cannot read " + input + ": " + std::strerror(errno) + ".";
            return false;
        }
        if (got == 0) {
            break;
        }
        if (!framing.push({chunk.data(), static_cast<size_t>(got)})) {
            error = "cannot write " + output + ": " + std::strerror(errno) + ".";
            return false;
        }
    }
    if (!framing.finish() || !flush() || out.reset() != 0) {
        error = "cannot write " + output + ": " + std::strerror(errno) + ".";
        return false;
    }
    report = framing.report();
    return true;
}

}  // namespace tapelift::dvrsim
