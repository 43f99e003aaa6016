/*
 * Builds PES packets and PES feeds for the combiner tests, and reads back the program streams the
 * combiner writes. A test typically builds a video and an audio stream with MakePes and Append,
 * cuts them into typed blocks with InterleaveBlocks, feeds those blocks to the combiner, and then
 * checks the output. ParseProgramStream checks the output's structure strictly and stops at the
 * first unexpected element. Demultiplex tolerantly extracts the audio and video PES packets for
 * comparison with the input. The file and shell helpers move data to and from external tools.
 */
#include "pes_test_support.h"

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "tests/support/subprocess.h"

namespace combine_test {

namespace {

// Reads a big-endian 16-bit value, such as PES_packet_length.
uint32_t Load16(const Bytes& data, size_t offset) {
    return (uint32_t{data[offset]} << 8) | data[offset + 1];
}

// Reassembles the 33-bit PTS from its five bytes, dropping the marker bits; this is the inverse of
// the encoding in MakePes.
uint64_t LoadPts(const Bytes& data, size_t offset) {
    return ((uint64_t{data[offset]} & 0x0E) << 29) | (uint64_t{data[offset + 1]} << 22) |
           ((uint64_t{data[offset + 2]} & 0xFE) << 14) | (uint64_t{data[offset + 3]} << 7) |
           (uint64_t{data[offset + 4]} >> 1);
}

// Reads the 33-bit SCR base of an MPEG-2 pack header from the bytes after the start code: bits
// 32–30 and 29–28 come from byte 0, then byte 1, bits 19–15 and 14–13 from byte 2, byte 3, and the
// top five bits of byte 4; the SCR extension is ignored.
uint64_t LoadScr(const Bytes& data, size_t offset) {
    const unsigned char* b = data.data() + offset;
    return ((uint64_t{b[0]} & 0x38) << 27) | ((uint64_t{b[0]} & 0x03) << 28) | (uint64_t{b[1]} << 20) |
           ((uint64_t{b[2]} & 0xF8) << 12) | ((uint64_t{b[2]} & 0x03) << 13) | (uint64_t{b[3]} << 5) |
           (uint64_t{b[4]} >> 3);
}

// Requires room for the stream id as well, so a prefix in the last three bytes is not treated as a
// start code.
bool StartCodeAt(const Bytes& data, size_t offset) {
    return offset + 4 <= data.size() && data[offset] == 0 && data[offset + 1] == 0 && data[offset + 2] == 1;
}

}  // namespace

// Only the low 16 bits of length are stored, so a payload above 65527 bytes with a PTS gives a
// wrong length field.
Bytes MakePes(unsigned char streamId, std::optional<uint64_t> pts, size_t payloadSize, unsigned char tag) {
    const size_t headerData = pts ? 5 : 0;
    const size_t length = 3 + headerData + payloadSize;
    Bytes packet = {0x00,
                    0x00,
                    0x01,
                    streamId,
                    static_cast<unsigned char>(length >> 8),
                    static_cast<unsigned char>(length),
                    0x80,
                    static_cast<unsigned char>(pts ? 0x80 : 0x00),
                    static_cast<unsigned char>(headerData)};
    if (pts) {
        const uint64_t v = *pts;
        packet.push_back(static_cast<unsigned char>(0x21 | ((v >> 29) & 0x0E)));
        packet.push_back(static_cast<unsigned char>(v >> 22));
        packet.push_back(static_cast<unsigned char>(((v >> 14) & 0xFE) | 1));
        packet.push_back(static_cast<unsigned char>(v >> 7));
        packet.push_back(static_cast<unsigned char>(((v << 1) & 0xFE) | 1));
    }
    packet.insert(packet.end(), payloadSize, tag);
    return packet;
}

// Writes no flag bytes, so a test can make the length field disagree with what follows, for
// example lengthField 100 with 10 bytes.
Bytes MakeRawPes(unsigned char streamId, uint16_t lengthField, size_t followBytes, unsigned char tag) {
    Bytes packet = {0x00,
                    0x00,
                    0x01,
                    streamId,
                    static_cast<unsigned char>(lengthField >> 8),
                    static_cast<unsigned char>(lengthField)};
    packet.insert(packet.end(), followBytes, tag);
    return packet;
}

void Append(Bytes& to, const Bytes& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// With 1000 bytes of video, 100 of audio and 50-byte blocks, the order is: video (a tie at 0),
// audio, video blocks until videoAt reaches 550, the last audio block, and then the rest of the
// video; the last block of each stream may be short.
std::vector<Block> InterleaveBlocks(const Bytes& video, const Bytes& audio, size_t blockSize) {
    std::vector<Block> blocks;
    size_t videoAt = 0;
    size_t audioAt = 0;
    while (videoAt < video.size() || audioAt < audio.size()) {
        // Compare videoAt / video.size() with audioAt / audio.size() without division.
        bool takeVideo = audioAt >= audio.size() ||
                         (videoAt < video.size() && videoAt * audio.size() <= audioAt * video.size());
        const Bytes& source = takeVideo ? video : audio;
        size_t& at = takeVideo ? videoAt : audioAt;
        size_t count = std::min(blockSize, source.size() - at);
        blocks.push_back(
            {takeVideo ? kTypeVideo : kTypeAudio,
             Bytes(source.begin() + static_cast<long>(at), source.begin() + static_cast<long>(at + count))});
        at += count;
    }
    return blocks;
}

// An empty input yields no packets and wellFormed true; input without an end code is not
// malformed, but endCode stays false. Packets parsed before a fault are kept.
ProgramStream ParseProgramStream(const Bytes& stream) {
    ProgramStream result;
    // scr persists across packets, so each packet carries the SCR of the latest pack, while
    // packPending marks only the first packet after a pack header.
    bool packPending = false;
    uint64_t scr = 0;
    size_t at = 0;
    while (at < stream.size()) {
        if (!StartCodeAt(stream, at)) {
            result.wellFormed = false;
            break;
        }
        const unsigned char id = stream[at + 3];
        if (id == 0xB9) {
            // The program end code closes the stream: nothing may follow it.
            result.endCode = true;
            // The end code must be exactly the last four bytes.
            result.wellFormed = at + 4 == stream.size();
            break;
        }
        if (id == 0xBA) {
            if (at + 14 > stream.size()) {
                result.wellFormed = false;
                break;
            }
            scr = LoadScr(stream, at + 4);
            packPending = true;
            ++result.packHeaders;
            // A pack header is 14 bytes plus stuffing given by the low 3 bits of byte 13: 0xFA
            // adds 2 stuffing bytes, 16 bytes in all.
            at += 14 + (stream[at + 13] & 0x07);
            continue;
        }
        if (at + 6 > stream.size()) {
            result.wellFormed = false;
            break;
        }
        const size_t size = 6 + Load16(stream, at + 4);
        // Only audio ids C0–DF and video ids E0–EF are accepted, so a system header or padding
        // packet marks the stream malformed.
        if (at + size > stream.size() || ((id & 0xE0) != 0xC0 && (id & 0xF0) != 0xE0)) {
            result.wellFormed = false;
            break;
        }
        PsPacket packet;
        packet.afterPackHeader = packPending;
        packet.scr = scr;
        packet.streamId = id;
        packet.size = size;
        // The PTS is read only when the PTS flag in byte 7 is set and the packet is long enough
        // for the five PTS bytes at offset 9.
        if (size >= 14 && (stream[at + 7] & 0x80) != 0) {
            packet.pts = LoadPts(stream, at + 9);
        }
        // The payload starts after the 9-byte header and the header data length in byte 8; for a
        // MakePes packet with a PTS that is offset 14. An empty payload gives tag 0.
        const size_t payload = at + 9 + (size >= 9 ? stream[at + 8] : 0);
        packet.tag = payload < at + size ? stream[payload] : 0;
        result.packets.push_back(packet);
        packPending = false;
        at += size;
    }
    return result;
}

// Unlike ParseProgramStream, this skips unrecognised bytes one at a time, steps over end codes,
// and stops silently at a truncated element. Other PES packets are skipped by their length field.
Elementary Demultiplex(const Bytes& programStream) {
    Elementary result;
    size_t at = 0;
    while (at + 4 <= programStream.size()) {
        if (!StartCodeAt(programStream, at)) {
            ++at;
            continue;
        }
        const unsigned char id = programStream[at + 3];
        if (id == 0xB9) {
            at += 4;
            continue;
        }
        if (id == 0xBA) {
            if (at + 14 > programStream.size()) {
                break;
            }
            at += 14 + (programStream[at + 13] & 0x07);
            continue;
        }
        if (at + 6 > programStream.size()) {
            break;
        }
        const size_t size = 6 + Load16(programStream, at + 4);
        if (at + size > programStream.size()) {
            break;
        }
        // Whole packets, headers included, are appended, so the result compares directly with the
        // input streams.
        Bytes* target = (id & 0xF0) == 0xE0 ? &result.video : (id & 0xE0) == 0xC0 ? &result.audio : nullptr;
        if (target != nullptr) {
            target->insert(target->end(), programStream.begin() + static_cast<long>(at),
                           programStream.begin() + static_cast<long>(at + size));
        }
        at += size;
    }
    return result;
}

// A missing or unreadable file yields empty data.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// The command is interpreted by /bin/sh -c, so quoting and redirection follow shell rules.
std::string RunCommand(const std::string& command, int* status) {
    const tapelift::testing::ProgramResult result =
        tapelift::testing::run_program("/bin/sh", {"-c", command});
    if (status != nullptr) {
        *status = result.exit_code;
    }
    return result.out;
}

}  // namespace combine_test
