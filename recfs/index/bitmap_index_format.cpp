/*
 * Parses the 144-byte header of a first-generation index, checking its magic, CRC and block count,
 * and converts between a count of audio blocks and a time in 1/50 s ticks. The frame-length rule
 * is used when the stream's audio frame length is usable; otherwise the bit-rate rule applies.
 * Both directions truncate toward zero and clamp into uint32_t.
 */
#include "recfs/index/bitmap_index_format.h"

#include <cmath>

#include "recfs/filesys/on_disk.h"

namespace tapelift::recfs {

namespace {

// Seconds of one 1152-sample audio frame at 44.1, 48 and 32 kHz; "none" counts whole seconds.
constexpr double kFrameSeconds[4] = {0.026122, 0.024, 0.036, 1.0};
constexpr double kAudioBitRate[4] = {64000.0, 128000.0, 256000.0, 384000.0};
constexpr double kBlockBytes = 8192.0;
constexpr double kTicksPerSecond = 50.0;

bool frame_length_usable(uint16_t bytes) {
    return bytes >= 101 && bytes <= 1999;
}

// The recorder's bytes per second of audio: the bit rate in bytes plus its per-second overhead.
double audio_bytes_per_second(uint8_t rate_code) {
    // Example: rate code 1 gives 128000 / 8 + 612.5 = 16612.5 bytes per second. Only the low two
    // bits of the code are used.
    return kAudioBitRate[rate_code & 3] / 8.0 + 612.5;
}

uint32_t truncate_to_u32(double value) {
    // Written as !(value > 0) so that NaN and negative values also give 0.
    if (!(value > 0.0)) {
        return 0;
    }
    if (value >= 4294967295.0) {
        return 0xFFFFFFFF;
    }
    return static_cast<uint32_t>(value);
}

}  // namespace

BitmapHeader parse_bitmap_header(std::span<const uint8_t> block0) {
    BitmapHeader header;
    // A short span or a wrong magic returns the default header, kDamaged with count 0.
    if (block0.size() < kBitmapHeaderBytes) {
        return header;
    }
    const uint8_t* raw = block0.data();
    if (disk::load_u32_le(raw, kBitmapHeaderMagicOffset) != kIndexMagic) {
        return header;
    }
    const uint32_t count = disk::load_u32_le(raw, kBitmapHeaderCountOffset);
    // A zero count is accepted without the CRC check. The CRC covers bytes 4 to 143, magic
    // included.
    if (count != 0 && disk::crc32_iso_hdlc(raw + 4, kBitmapHeaderBytes - 4) !=
                          disk::load_u32_le(raw, kBitmapHeaderCrcOffset)) {
        return header;
    }
    // The limit is 255 x 65536 = 16,711,680 data blocks.
    if (count > kBitmapMaxDataBlocks) {
        header.state = BitmapHeaderState::kTooLarge;
        return header;
    }
    header.state = BitmapHeaderState::kIntact;
    header.block_count = count;
    return header;
}

uint32_t bitmap_time_of_audio_blocks(const BitmapTiming& timing, uint32_t audio_blocks) {
    const double n = static_cast<double>(audio_blocks);
    if (frame_length_usable(timing.audio_frame_bytes)) {
        const double frames = kBlockBytes * n / timing.audio_frame_bytes;
        // Example: a 417-byte frame at 44.1 kHz. One audio block is 8192 / 417 ≈ 19.65 frames, ×
        // 0.026122 s × 50 ≈ 25.66, truncated to 25 ticks.
        return truncate_to_u32(kFrameSeconds[timing.sample_rate_code & 3] * frames * kTicksPerSecond);
    }
    // Example: rate code 1 gives 8192 × 50 / 16612.5 ≈ 24.66, truncated to 24 ticks per audio
    // block.
    return truncate_to_u32(n * kBlockBytes * kTicksPerSecond /
                           audio_bytes_per_second(timing.audio_rate_code));
}

uint32_t bitmap_audio_blocks_at_time(const BitmapTiming& timing, uint32_t time) {
    const double t = static_cast<double>(time);
    if (frame_length_usable(timing.audio_frame_bytes)) {
        const double frames = t / kFrameSeconds[timing.sample_rate_code & 3];
        return truncate_to_u32(frames * timing.audio_frame_bytes / (kBlockBytes * kTicksPerSecond));
    }
    // Multiplying by 0.0001220703125, which is 1/8192, divides the bytes by the block size.
    // Because both directions truncate, converting a block count to a time and back can land one
    // block short.
    return truncate_to_u32(audio_bytes_per_second(timing.audio_rate_code) * t / kTicksPerSecond *
                           0.0001220703125);
}

}  // namespace tapelift::recfs
