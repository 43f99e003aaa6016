#pragma once
// The inject source: a prepared MPEG program-stream file read as a sequence of whole PES packets. Packs
// and system headers are skipped, packets other than audio (0xC0-0xDF) and video (0xE0-0xEF) are
// dropped, and one packet is held as look-ahead until a consumer takes or discards it. Every length read
// from the file is checked against what the file holds; a truncated or damaged file ends the source.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/unique_fd.h"
#include "recfs/public/mpeg_time_stamps.h"

namespace tapelift::recfs {

// Stream types that the inject source feeds.
constexpr uint16_t kInjectVideoType = 2;
constexpr uint16_t kInjectAudioType = 3;

// Receives the time stamps met while reading: pack SCRs when a pack is passed, PES time stamps when a
// packet is handed to a consumer.
class TimeStampObserver {
  public:
    virtual ~TimeStampObserver() = default;
    virtual void on_pack_scr(uint64_t scr) = 0;
    virtual void on_packet_time_stamps(uint16_t stream_type, const PesTimeStamps& stamps) = 0;
};

class ProgramStreamSource {
  public:
    static constexpr size_t kMaxPacketBytes = 6 + 0xFFFF;

    enum class OpenResult { opened, cannot_open, no_pack };

    // Opens the file and places the reader after its first pack header (and a system header after it).
    OpenResult open(const std::string& path);
    void close();

    bool is_open() const { return fd_.valid(); }
    // True once the source has met its end (program end code, end of file or a read failure).
    bool ended() const { return ended_; }

    // The packet held as look-ahead, reading the next one when none is held. An empty span means that the
    // source has ended.
    std::span<const uint8_t> held_packet();
    // Stream type of the held packet (kInjectVideoType or kInjectAudioType); valid while one is held.
    uint16_t held_type() const { return held_type_; }
    // Hands the held packet over: its time stamps go to the observer and the look-ahead is emptied.
    void consume_held_packet();
    // Drops the held packet without reporting it.
    void discard_held_packet() { held_length_ = 0; }

    void set_observer(TimeStampObserver* observer) { observer_ = observer; }

    // Bytes of the file consumed so far (for diagnostics and tests).
    uint64_t position() const { return file_position_ - (buffer_end_ - buffer_start_); }

  private:
    // Makes at least `count` bytes available in the buffer; false at end of file or on a read failure.
    bool fill(size_t count);
    bool skip(size_t count);
    bool read_next_packet();
    bool skip_pack_header();
    void end();

    tapelift::platform::UniqueFd fd_;
    bool ended_ = true;
    TimeStampObserver* observer_ = nullptr;

    std::array<uint8_t, 1 << 17> buffer_{};
    size_t buffer_start_ = 0;
    size_t buffer_end_ = 0;
    uint64_t file_position_ = 0;

    std::array<uint8_t, kMaxPacketBytes> packet_{};
    size_t held_length_ = 0;
    uint16_t held_type_ = 0;
};

}  // namespace tapelift::recfs
