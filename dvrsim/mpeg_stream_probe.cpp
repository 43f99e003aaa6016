/*
 * Reads an MPEG program stream packet by packet, gathering each stream's payload up to about 4 MiB
 * and rescanning it after every packet for a video sequence header and an MPEG-1 or MPEG-2 Layer
 * II audio header. When the header leaves the video rate open, the rate is measured from all video
 * payload bytes against the span of their time stamps. The remaining functions turn the results
 * into small codes.
 */
#include "dvrsim/mpeg_stream_probe.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "dvrsim/mpeg_audio_frame.h"
#include "recfs/public/program_stream_source.h"

namespace tapelift::dvrsim {

namespace {

// Enough material to meet the first sequence header of any sane stream.
constexpr size_t kMaxScannedPayload = 4 << 20;

// PES payload: after the MPEG-2 header (its length byte checked against the packet), or after the MPEG-1
// stuffing, buffer and time-stamp fields.
std::span<const uint8_t> pes_payload(std::span<const uint8_t> packet) {
    if (packet.size() < 9) {
        return {};
    }
    // MPEG-2 headers mark byte 6 with binary 10 and put the header data length in byte 8, so with
    // 5 there the payload starts at byte 14.
    if ((packet[6] & 0xC0) == 0x80) {
        const size_t start = 9 + size_t{packet[8]};
        return start <= packet.size() ? packet.subspan(start) : std::span<const uint8_t>{};
    }
    // For MPEG-1, skip the 0xFF stuffing and a 2-byte buffer field flagged by binary 01, then 5
    // bytes for a PTS (0010), 10 for PTS and DTS (0011), or one byte otherwise.
    size_t at = 6;
    while (at < packet.size() && packet[at] == 0xFF) {
        ++at;
    }
    if (at + 2 <= packet.size() && (packet[at] & 0xC0) == 0x40) {
        at += 2;
    }
    if (at < packet.size()) {
        const uint8_t kind = packet[at] & 0xF0;
        at += kind == 0x20 ? 5 : kind == 0x30 ? 10 : 1;
    }
    return at <= packet.size() ? packet.subspan(at) : std::span<const uint8_t>{};
}

std::optional<VideoProperties> find_sequence_header(const std::vector<uint8_t>& es) {
    for (size_t i = 0; i + 12 <= es.size(); ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1 || es[i + 3] != 0xB3) {
            continue;
        }
        const uint8_t* h = es.data() + i + 4;
        VideoProperties video;
        // Width and height are 12 bits each, so the bytes 2D 02 40 give 720 by 576.
        video.width = (uint32_t{h[0]} << 4) | (h[1] >> 4);
        video.height = ((uint32_t{h[1]} & 0x0F) << 8) | h[2];
        video.frame_rate_code = h[3] & 0x0F;
        uint32_t rate_value = (uint32_t{h[4]} << 10) | (uint32_t{h[5]} << 2) | (h[6] >> 6);
        // The MPEG-2 sequence extension carries the upper 12 bits of the rate.
        uint32_t rate_extension = 0;
        // The sequence extension (B5 with extension id 1) is looked for only within 256 bytes
        // after the header.
        for (size_t j = i + 12; j + 8 <= es.size() && j < i + 12 + 256; ++j) {
            if (es[j] == 0 && es[j + 1] == 0 && es[j + 2] == 1 && es[j + 3] == 0xB5 &&
                (es[j + 4] >> 4) == 1) {
                const uint8_t* x = es.data() + j + 4;
                rate_extension = ((uint32_t{x[2]} & 0x1F) << 7) | (x[3] >> 1);
                break;
            }
        }
        // The 30-bit value counts units of 400 bit/s, so 15000 is 6,000,000 bit/s; an all-ones
        // 18-bit field leaves the rate open and is stored as 0.
        const uint64_t rate = ((uint64_t{rate_extension} << 18) | rate_value) * 400;
        video.bit_rate =
            rate_value == 0x3FFFF ? 0 : static_cast<uint32_t>(std::min<uint64_t>(rate, UINT32_MAX));
        return video;
    }
    return std::nullopt;
}

std::optional<AudioProperties> find_audio_header(const std::vector<uint8_t>& es) {
    for (size_t i = 0; i + kMpegAudioHeaderBytes <= es.size(); ++i) {
        const auto header = parse_mpeg_audio_frame_header(std::span<const uint8_t>(es).subspan(i));
        // Only Layer II in MPEG-1 or MPEG-2 counts, and the first header that parses anywhere in
        // the buffer is taken.
        if (!header || header->layer != 2 || header->version == MpegAudioFrameHeader::Version::mpeg25) {
            continue;
        }
        AudioProperties audio;
        audio.bit_rate = header->bit_rate;
        audio.sample_rate = header->sample_rate;
        // This is the unpadded length: 48000 Hz at 192 kbit/s gives 144 × 192000 / 48000 = 576
        // bytes.
        audio.frame_bytes = header->frame_bytes - (header->padding ? 1 : 0);
        return audio;
    }
    return std::nullopt;
}

}  // namespace

bool probe_program_stream(const std::string& path, StreamProperties& properties, std::string& error) {
    // Returns true once the file opens as a program stream, even when neither header is found; the
    // caller checks the optionals.
    properties = {};
    auto source = std::make_unique<recfs::ProgramStreamSource>();
    switch (source->open(path)) {
        case recfs::ProgramStreamSource::OpenResult::cannot_open:
            error = "cannot open " + path + ".";
            return false;
        case recfs::ProgramStreamSource::OpenResult::no_pack:
            error = path + " is not an MPEG program stream (it holds no pack header).";
            return false;
        case recfs::ProgramStreamSource::OpenResult::opened:
            break;
    }
    std::vector<uint8_t> video_es;
    std::vector<uint8_t> audio_es;
    // For a sequence header that leaves the rate open, the rate is measured over the whole file: video
    // payload bytes against the span of the video time stamps.
    uint64_t video_bytes = 0;
    std::optional<uint64_t> first_stamp;
    uint64_t last_distance = 0;
    for (;;) {
        auto packet = source->held_packet();
        if (packet.empty()) {
            break;
        }
        const bool video = source->held_type() == recfs::kInjectVideoType;
        auto payload = pes_payload(packet);
        auto& es = video ? video_es : audio_es;
        if (es.size() < kMaxScannedPayload) {
            es.insert(es.end(), payload.begin(), payload.end());
        }
        if (video) {
            video_bytes += payload.size();
            const recfs::PesTimeStamps stamps = recfs::parse_pes_time_stamps(packet.data(), packet.size());
            if (auto stamp = stamps.dts ? stamps.dts : stamps.pts) {
                if (!first_stamp) {
                    first_stamp = *stamp;
                }
                const uint64_t distance = recfs::time_stamp_distance(*first_stamp, *stamp);
                // Stamps are the DTS, or else the PTS, measured from the first stamp seen.
                // Distances of half the modulus or more are stamps before the first and are
                // skipped.
                if (distance < recfs::kTimeStampModulus / 2) {
                    last_distance = std::max(last_distance, distance);
                }
            }
        }
        source->consume_held_packet();
        if (!properties.video) {
            properties.video = find_sequence_header(video_es);
        }
        if (!properties.audio) {
            properties.audio = find_audio_header(audio_es);
        }
        const bool rate_known = properties.video && properties.video->bit_rate != 0;
        // Without a known rate the loop runs to the end of the file, since the measurement needs
        // every video byte.
        if ((rate_known && properties.audio) ||
            (video_es.size() >= kMaxScannedPayload && audio_es.size() >= kMaxScannedPayload && rate_known)) {
            break;
        }
    }
    // video_bytes also counts payload past the cap, so 1,000,000 bytes over four seconds of stamps
    // gives 2,000,000 bit/s.
    if (properties.video && properties.video->bit_rate == 0 && last_distance > 0) {
        properties.video->bit_rate = static_cast<uint32_t>(
            std::min<uint64_t>(video_bytes * 8 * recfs::kTicksPerSecond / last_distance, UINT32_MAX));
    }
    return true;
}

// Rounds to the nearest 100 kbit/s and caps at 255, so 5,960,000 bit/s gives 60.
uint8_t video_rate_byte(const VideoProperties& video) {
    return static_cast<uint8_t>(std::min<uint32_t>((video.bit_rate + 50000) / 100000, 255));
}

// Returns the code of the nearest of 64, 128, 256 and 384 kbit/s. A tie keeps the lower code, so
// 192 kbit/s gives 1 and 224 kbit/s gives 2.
uint8_t audio_rate_code(const AudioProperties& audio) {
    static constexpr std::array<uint32_t, 4> kRates = {64000, 128000, 256000, 384000};
    uint8_t best = 0;
    for (uint8_t code = 1; code < kRates.size(); ++code) {
        if (std::labs(static_cast<long>(audio.bit_rate) - static_cast<long>(kRates[code])) <
            std::labs(static_cast<long>(audio.bit_rate) - static_cast<long>(kRates[best]))) {
            best = code;
        }
    }
    return best;
}

// Frame-rate codes for 25 and 50 give 1, and codes for 29.97 to 60 give 3. Other codes fall back
// on a height of 576 or 480, and anything else gives 0.
uint32_t video_standard_code(const VideoProperties& video) {
    switch (video.frame_rate_code) {
        case 3:  // 25
        case 6:  // 50
            return 1;
        case 4:  // 29.97
        case 5:  // 30
        case 7:  // 59.94
        case 8:  // 60
            return 3;
        default:
            return video.height == 576 ? 1 : video.height == 480 ? 3 : 0;
    }
}

// Each MPEG-2 half rate shares the code of its MPEG-1 rate; no audio or an unlisted rate gives 3.
uint32_t audio_sample_rate_code(const std::optional<AudioProperties>& audio) {
    if (!audio) {
        return 3;
    }
    switch (audio->sample_rate) {
        case 44100:
        case 22050:
            return 0;
        case 48000:
        case 24000:
            return 1;
        case 32000:
        case 16000:
            return 2;
        default:
            return 3;
    }
}

}  // namespace tapelift::dvrsim
