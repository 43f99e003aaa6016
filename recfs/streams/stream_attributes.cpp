/*
 * Converts between the stream attribute area, little-endian fields at fixed offsets, and
 * StreamAttributes, and flattens the attributes into the StreamFileInfo record reported for a
 * file.
 */
#include "recfs/public/stream_attributes.h"

#include "recfs/filesys/on_disk.h"

namespace tapelift::recfs {

using disk::load_u16_le;
using disk::load_u32_le;

StreamAttributes decode_stream_attributes(const uint8_t* area) {
    StreamAttributes a;
    a.start_time = load_u32_le(area, kAttrStartTime);
    a.video_rate = area[kAttrVideoRate];
    a.audio_rate_code = area[kAttrAudioRateCode];
    a.audio_frame_bytes = load_u16_le(area, kAttrAudioFrameBytes);
    a.flags = load_u32_le(area, kAttrFlags);
    a.duration = load_u32_le(area, kAttrDuration);
    return a;
}

// Writes the six fields decode reads; other bytes of the area keep what the caller put there.
void encode_stream_attributes(const StreamAttributes& a, uint8_t* area) {
    disk::store_u32_le(area, kAttrStartTime, a.start_time);
    area[kAttrVideoRate] = a.video_rate;
    area[kAttrAudioRateCode] = a.audio_rate_code;
    disk::store_u16_le(area, kAttrAudioFrameBytes, a.audio_frame_bytes);
    disk::store_u32_le(area, kAttrFlags, a.flags);
    disk::store_u32_le(area, kAttrDuration, a.duration);
}

StreamFileInfo make_stream_file_info(uint32_t handle, const std::array<char, kStreamNameBytes>& name,
                                     const StreamAttributes& a) {
    StreamFileInfo info;
    info.name = name;
    info.handle = handle;
    info.channel = 0;
    info.duration = a.duration;
    info.video_rate = a.video_rate;
    info.audio_rate_code = a.audio_rate_code;
    // channel is always 0 here; bit0 is flag bit 0.
    info.bit0 = a.flags & 1;
    info.video_standard = a.video_standard_code() - 1;  // unset (0) wraps to 255 as a byte
    info.start = break_down_recorder_time(a.start_time);
    const uint32_t f = a.flags;
    // Fields in order: bit 5, bits 6–7, 3–4, 8–9, 10–17, 20–21, 18–19; flags 0x60 gives {1, 1, 0,
    // 0, 0, 0, 0}.
    info.extra = {static_cast<uint8_t>((f >> 5) & 1),     static_cast<uint8_t>((f >> 6) & 3),
                  static_cast<uint8_t>((f >> 3) & 3),     static_cast<uint8_t>((f >> 8) & 3),
                  static_cast<uint8_t>((f >> 10) & 0xFF), static_cast<uint8_t>((f >> 20) & 3),
                  static_cast<uint8_t>((f >> 18) & 3)};
    return info;
}

}  // namespace tapelift::recfs
