#pragma once
// Builders for PES feeds and a reader for the program streams the combiner writes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace combine_test {

using Bytes = std::vector<unsigned char>;

constexpr unsigned char kVideoId = 0xE0;
constexpr unsigned char kAudioId = 0xC0;
constexpr unsigned char kTypeVideo = 0;
constexpr unsigned char kTypeAudio = 1;
constexpr unsigned char kTypeNone = 255;

// An MPEG-2 PES packet whose payload is `payloadSize` bytes of `tag`, so that a test can recognise it in the
// output. With a PTS the header carries it (33 bits as given).
Bytes MakePes(unsigned char streamId, std::optional<uint64_t> pts, size_t payloadSize, unsigned char tag);

// A PES packet with an arbitrary PES_packet_length field followed by `followBytes` bytes of `tag`.
Bytes MakeRawPes(unsigned char streamId, uint16_t lengthField, size_t followBytes, unsigned char tag);

void Append(Bytes& to, const Bytes& from);

struct Block {
    unsigned char type;
    Bytes data;
};

// Cuts two elementary streams into blocks of `blockSize` bytes the way the recorder interleaves them: the
// stream that is further behind, relative to its size, gives the next block.
std::vector<Block> InterleaveBlocks(const Bytes& video, const Bytes& audio, size_t blockSize);

// One PES packet of a program stream, with what preceded it.
struct PsPacket {
    bool afterPackHeader = false;
    uint64_t scr = 0;
    unsigned char streamId = 0;
    std::optional<uint64_t> pts;
    unsigned char tag = 0;  // first payload byte
    size_t size = 0;        // whole packet
};

struct ProgramStream {
    std::vector<PsPacket> packets;
    size_t packHeaders = 0;
    bool wellFormed = true;  // false when something other than packs and PES packets was found
    bool endCode = false;    // closed by the program end code
};

ProgramStream ParseProgramStream(const Bytes& stream);

// The elementary PES streams of a program stream (what the recorder stores): packets of stream ids E0..EF and
// C0..DF, packs, system headers and padding dropped.
struct Elementary {
    Bytes video;
    Bytes audio;
};
Elementary Demultiplex(const Bytes& programStream);

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& data);

// Runs a shell command, returns its standard output; the exit status goes to `status` when given.
std::string RunCommand(const std::string& command, int* status = nullptr);

}  // namespace combine_test
