#pragma once
// A recorder's hardware encoder hands its recording path audio PES packets that each begin with an MPEG
// audio frame, hold whole frames and carry the time stamp of their first frame. Program-stream writers such
// as ffmpeg cut the audio into packets of a set size instead, so a recording that starts at "the next audio
// packet" would begin inside a frame. EncoderFraming rewrites a program stream the encoder's way: the audio
// becomes one packet per frame, each placed where the frame's last byte arrived in the input; pack
// headers, system headers, video and every other packet pass unchanged and in their order.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "dvrsim/audio_framer.h"

namespace tapelift::dvrsim {

struct EncoderFramingReport {
    uint64_t audio_packets_in = 0;
    uint64_t audio_frames_out = 0;
    uint64_t skipped_audio_bytes = 0;    // audio that formed no whole frame
    uint64_t dropped_audio_packets = 0;  // packets whose header does not fit them, or cut off by the end
};

class EncoderFraming {
  public:
    // Receives the rewritten stream in pieces; returning false stops the rewrite.
    using Sink = std::function<bool(std::span<const uint8_t>)>;

    explicit EncoderFraming(Sink sink);

    // Feeds the next bytes of the input, split anywhere. False once the sink has refused bytes.
    bool push(std::span<const uint8_t> bytes);
    // Ends the input: writes what was held back and the last frames.
    bool finish();

    EncoderFramingReport report() const;

  private:
    struct AudioStream {
        AudioFramer framer;
        bool mpeg1_syntax = false;
    };

    // Handles the unit at the front of the buffer; false when more input is needed to do so.
    bool handle_next_unit(bool at_end);
    void handle_audio_packet(std::span<const uint8_t> packet);
    void drain(uint8_t id, AudioStream& stream, bool end_of_stream);
    void drain_all(bool end_of_stream);
    void write_audio_packet(uint8_t id, bool mpeg1_syntax, const AudioFrame& frame);
    void emit(std::span<const uint8_t> bytes);
    void consume(size_t count) { start_ += count; }

    Sink sink_;
    bool sink_failed_ = false;
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;
    std::map<uint8_t, AudioStream> audio_;
    std::vector<uint8_t> packet_;
    EncoderFramingReport counts_;
};

// Rewrites the program stream in the file `input` into the file `output`. False with `error` set when a
// file cannot be read or written.
bool frame_audio_like_encoder(const std::string& input, const std::string& output,
                              EncoderFramingReport& report, std::string& error);

}  // namespace tapelift::dvrsim
