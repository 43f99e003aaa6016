/*
 * Reads an MPEG program stream from a file through a sliding buffer and hands out one audio or
 * video PES packet at a time. open seeks the first pack start code and skips its header.
 * held_packet lazily reads the next packet into packet_ and keeps it until consume_held_packet,
 * which reports the packet's time stamps to the observer; skipped pack headers report their SCR
 * the same way. A read failure, a packet too long for the buffer or a program end code ends the
 * source, after which held_packet returns an empty span.
 */
#include "recfs/public/program_stream_source.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>

#include "platform/file_io.h"

namespace tapelift::recfs {

namespace {

constexpr uint8_t kProgramEndCode = 0xB9;
constexpr uint8_t kPackCode = 0xBA;
constexpr uint8_t kSystemHeaderCode = 0xBB;

bool is_start_code_prefix(const uint8_t* bytes) {
    return bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1;
}

}  // namespace

ProgramStreamSource::OpenResult ProgramStreamSource::open(const std::string& path) {
    // Closing first makes a reopened source start from an empty buffer at file position zero;
    // ended_ stays set when the file cannot be opened.
    close();
    fd_ = tapelift::platform::open_file(path, O_RDONLY);
    if (!fd_) {
        return OpenResult::cannot_open;
    }
    ended_ = false;
    // Byte by byte to the first pack start code.
    for (;;) {
        // Running out of file before a pack start code is found reports no_pack and ends the
        // source.
        if (!fill(4)) {
            end();
            return OpenResult::no_pack;
        }
        const uint8_t* at = buffer_.data() + buffer_start_;
        if (is_start_code_prefix(at) && at[3] == kPackCode) {
            break;
        }
        ++buffer_start_;
    }
    // Steps over 00 00 01 BA, so skip_pack_header starts at the first header byte.
    buffer_start_ += 4;
    if (!skip_pack_header()) {
        end();
        return OpenResult::no_pack;
    }
    return OpenResult::opened;
}

void ProgramStreamSource::close() {
    fd_.reset();
    ended_ = true;
    buffer_start_ = buffer_end_ = 0;
    file_position_ = 0;
    held_length_ = 0;
}

void ProgramStreamSource::end() {
    fd_.reset();
    ended_ = true;
    held_length_ = 0;
}

bool ProgramStreamSource::fill(size_t count) {
    // Guarantees count contiguous bytes from buffer_start_: the unread tail moves to the front and
    // reads append behind it until count is reached. A request larger than the whole buffer can
    // never be met and fails.
    if (buffer_end_ - buffer_start_ >= count) {
        return true;
    }
    if (!fd_ || count > buffer_.size()) {
        return false;
    }
    std::memmove(buffer_.data(), buffer_.data() + buffer_start_, buffer_end_ - buffer_start_);
    buffer_end_ -= buffer_start_;
    buffer_start_ = 0;
    while (buffer_end_ < count) {
        ssize_t got = tapelift::platform::read_full(fd_.get(), buffer_.data() + buffer_end_,
                                                    buffer_.size() - buffer_end_);
        // End of file or a read error reports failure, but the bytes already read stay in the
        // buffer.
        if (got <= 0) {
            return false;
        }
        buffer_end_ += static_cast<size_t>(got);
        file_position_ += static_cast<uint64_t>(got);
    }
    return true;
}

bool ProgramStreamSource::skip(size_t count) {
    while (count > 0) {
        if (!fill(1)) {
            return false;
        }
        // The count may exceed what is buffered, so it is discarded in steps, refilling whenever
        // the buffer runs empty.
        size_t step = std::min(count, buffer_end_ - buffer_start_);
        buffer_start_ += step;
        count -= step;
    }
    return true;
}

// Called with the reader just after 00 00 01 BA.
bool ProgramStreamSource::skip_pack_header() {
    if (!fill(1)) {
        return false;
    }
    // A pack header whose first bits are 0010 is MPEG-1 and 8 bytes long; any other is taken as
    // MPEG-2, 10 bytes plus 0 to 7 stuffing bytes given by the low bits of its tenth byte.
    const bool mpeg1 = (buffer_[buffer_start_] & 0xF0) == 0x20;
    const size_t header_bytes = mpeg1 ? 8 : 10;
    if (!fill(header_bytes)) {
        return false;
    }
    const uint8_t* header = buffer_.data() + buffer_start_;
    if (observer_ != nullptr) {
        if (auto scr = decode_pack_scr(header, header_bytes)) {
            observer_->on_pack_scr(*scr);
        }
    }
    const size_t stuffing = mpeg1 ? 0 : (header[9] & 0x07);
    if (!skip(header_bytes + stuffing)) {
        return false;
    }
    // An optional system header follows directly.
    if (fill(6)) {
        const uint8_t* next = buffer_.data() + buffer_start_;
        if (is_start_code_prefix(next) && next[3] == kSystemHeaderCode) {
            const size_t length = (size_t{next[4]} << 8) | next[5];
            return skip(6 + length);
        }
    }
    return true;
}

bool ProgramStreamSource::read_next_packet() {
    while (!ended_) {
        if (!fill(4)) {
            end();
            return false;
        }
        const uint8_t* at = buffer_.data() + buffer_start_;
        // Anything other than a system-level start code is damage: step over it to the next start code.
        if (!is_start_code_prefix(at) || at[3] < kProgramEndCode) {
            ++buffer_start_;
            continue;
        }
        const uint8_t id = at[3];
        if (id == kProgramEndCode) {
            buffer_start_ += 4;
            end();
            return false;
        }
        if (id == kPackCode) {
            buffer_start_ += 4;
            if (!skip_pack_header()) {
                end();
                return false;
            }
            continue;
        }
        if (!fill(6)) {
            end();
            return false;
        }
        at = buffer_.data() + buffer_start_;
        // The length field counts the bytes after the 6-byte prefix; for example, 0x07EC (2028)
        // gives a total of 2034 bytes.
        const size_t total = 6 + ((size_t{at[4]} << 8) | at[5]);
        uint16_t type = 0;
        // Ids C0 to DF are audio streams and E0 to EF video streams; every other stream is skipped
        // whole.
        if ((id & 0xE0) == 0xC0) {
            type = kInjectAudioType;
        } else if ((id & 0xF0) == 0xE0) {
            type = kInjectVideoType;
        }
        if (type == 0) {
            if (!skip(total)) {
                end();
                return false;
            }
            continue;
        }
        // The whole packet must be in the buffer at once; one longer than the buffer fails fill
        // and ends the source.
        if (!fill(total)) {
            end();
            return false;
        }
        std::memcpy(packet_.data(), buffer_.data() + buffer_start_, total);
        buffer_start_ += total;
        held_length_ = total;
        held_type_ = type;
        return true;
    }
    return false;
}

std::span<const uint8_t> ProgramStreamSource::held_packet() {
    // The next packet is read only when none is held, so repeated calls return the same packet
    // until it is consumed.
    if (held_length_ == 0 && !read_next_packet()) {
        return {};
    }
    return {packet_.data(), held_length_};
}

void ProgramStreamSource::consume_held_packet() {
    // Time stamps are reported only for a packet that is actually held when it is consumed.
    if (held_length_ != 0 && observer_ != nullptr) {
        observer_->on_packet_time_stamps(held_type_, parse_pes_time_stamps(packet_.data(), held_length_));
    }
    held_length_ = 0;
}

}  // namespace tapelift::recfs
