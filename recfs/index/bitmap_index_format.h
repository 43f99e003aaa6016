#pragma once
// The first-generation index: its header (`BitmapIndexHeader`) and the rules that turn a count of audio
// blocks into a time and back, derived from the stream's audio frame length or bit rate.

#include <cstdint>
#include <span>

#include "recfs/index/index_layout.h"

namespace tapelift::recfs {

// `BitmapIndexHeader`: the first 144 bytes of file block 0.
constexpr size_t kBitmapHeaderCrcOffset = 0;    // u32 CRC-32 of bytes 4 .. 143
constexpr size_t kBitmapHeaderMagicOffset = 4;  // u32 0x12345678
constexpr size_t kBitmapHeaderCountOffset = 8;  // u32 data blocks covered by the bitmap
constexpr size_t kBitmapHeaderBytes = 144;      // bytes 12 .. 143 are the recorder's own

enum class BitmapHeaderState {
    kIntact,    // the count can be trusted
    kDamaged,   // wrong magic, or a non-zero count with a bad CRC: the index opens with count 0
    kTooLarge,  // a trusted count beyond the 255 bitmap blocks: the layout is unknown, refused
};

struct BitmapHeader {
    BitmapHeaderState state = BitmapHeaderState::kDamaged;
    uint32_t block_count = 0;  // 0 unless intact
};

BitmapHeader parse_bitmap_header(std::span<const uint8_t> block0);

// What the stream's attributes say about its audio, for the time rules.
struct BitmapTiming {
    uint16_t audio_frame_bytes = 0;  // used when 101 .. 1999
    uint8_t sample_rate_code = 0;    // 0 44.1 kHz, 1 48 kHz, 2 32 kHz, 3 none
    uint8_t audio_rate_code = 0;     // 0 64, 1 128, 2 256, 3 384 kbit/s
};

// Time (1/50 s) after `audio_blocks` audio blocks; saturates at 0xFFFFFFFF.
uint32_t bitmap_time_of_audio_blocks(const BitmapTiming& timing, uint32_t audio_blocks);
// How many audio blocks have passed at `time`.
uint32_t bitmap_audio_blocks_at_time(const BitmapTiming& timing, uint32_t time);

}  // namespace tapelift::recfs
