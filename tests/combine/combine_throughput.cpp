// Feeds a generated event of N MiB (default 1024) through CombineOnTheFly in 8192-byte blocks, as the
// download does, and prints the throughput and the peak memory. Not a test: a measuring tool.
//   combine_throughput [MiB]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "combine/combine.h"

namespace {

// Both Fill and CombineOnTheFly handle exactly one block of this size, and main derives the block
// count from it: 1024 MiB gives 1073741824 / 8192 = 131072 blocks.
constexpr size_t kBlock = 8192;

// Writes the PES packets of one elementary stream into consecutive blocks without building the whole stream.
class StreamGenerator {
  public:
    // Payload sizes are drawn from [minSize, maxSize), so maxSize must exceed minSize or the
    // modulo in NextPacket divides by zero; ptsStep is added to the PTS after each packet.
    StreamGenerator(unsigned char streamId, size_t minSize, size_t maxSize, uint64_t ptsStep)
        : m_id(streamId), m_min(minSize), m_max(maxSize), m_step(ptsStep) {}

    // Packets straddle block boundaries: m_offset remembers how much of the current packet was
    // copied, so the next call resumes mid-packet before generating new ones.
    void Fill(unsigned char* block) {
        size_t at = 0;
        while (at < kBlock) {
            // m_packet starts empty with m_offset 0, so the first call generates the first packet
            // here.
            if (m_offset == m_packet.size()) {
                NextPacket();
            }
            size_t count = std::min(kBlock - at, m_packet.size() - m_offset);
            std::memcpy(block + at, m_packet.data() + m_offset, count);
            at += count;
            m_offset += count;
        }
    }

    // NextPacket advances m_pts after encoding, so this is the PTS the next generated packet will
    // carry, not that of the packet being copied.
    uint64_t pts() const { return m_pts; }

  private:
    void NextPacket() {
        // Advances a 64-bit linear congruential generator that wraps by unsigned overflow; seeded
        // with 1, every run yields the same packet sizes.
        m_seed = m_seed * 6364136223846793005ull + 1442695040888963407ull;
        // Uses the high bits; for video, 8000 + x % 42000 gives payloads of 8000 to 49999 bytes.
        size_t payload = m_min + (m_seed >> 33) % (m_max - m_min);
        // PES_packet_length counts everything after the length field: 3 flag/header-length bytes,
        // 5 PTS bytes and the payload, so the packet is 6 + length bytes; the largest video
        // packet, 50007, fits the 16-bit field.
        size_t length = 3 + 5 + payload;
        m_packet.assign(9 + 5 + payload, 0x5A);
        unsigned char* p = m_packet.data();
        p[0] = 0;
        p[1] = 0;
        p[2] = 1;
        p[3] = m_id;
        p[4] = static_cast<unsigned char>(length >> 8);
        p[5] = static_cast<unsigned char>(length);
        p[6] = 0x80;
        p[7] = 0x80;
        p[8] = 5;
        uint64_t v = m_pts;
        // The PTS is spread as 3 + 15 + 15 bits with a marker bit after each group, the same
        // layout MakePes writes.
        p[9] = static_cast<unsigned char>(0x21 | ((v >> 29) & 0x0E));
        p[10] = static_cast<unsigned char>(v >> 22);
        p[11] = static_cast<unsigned char>(((v >> 14) & 0xFE) | 1);
        p[12] = static_cast<unsigned char>(v >> 7);
        p[13] = static_cast<unsigned char>(((v << 1) & 0xFE) | 1);
        // The PTS is kept within 32 bits, so bit 32 of the encoded value is always zero and the
        // PTS wraps after 2^32.
        m_pts = (m_pts + m_step) & 0xFFFFFFFFull;
        m_offset = 0;
    }

    unsigned char m_id;
    size_t m_min, m_max;
    uint64_t m_step;
    uint64_t m_pts = 90000;
    uint64_t m_seed = 1;
    std::vector<unsigned char> m_packet;
    size_t m_offset = 0;
};

}  // namespace

int main(int argc, char** argv) {
    // A non-numeric argument parses as 0 and gives zero blocks.
    const size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    // Whole blocks only: 1 MiB gives 128 blocks.
    const size_t blocks = mebibytes * 1024 * 1024 / kBlock;
    // About 6 Mbit/s of video in frame-sized packets and 256 kbit/s of audio.
    StreamGenerator video(0xE0, 8000, 50000, 3600);
    StreamGenerator audio(0xC0, 700, 800, 2160);
    Combine* combiner = CombineCreate(1, 0);
    std::vector<unsigned char> block(kBlock);
    unsigned long long produced = 0;
    unsigned checksum = 0;
    double generating = 0;
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < blocks; ++i) {
        auto before = std::chrono::steady_clock::now();
        // The stream whose next PTS is not later goes next, with ties to video, so the two feeds
        // stay close in time.
        bool takeVideo = video.pts() <= audio.pts();
        (takeVideo ? video : audio).Fill(block.data());
        // Generation time is summed separately so that it can be subtracted from the total when
        // the combiner's own throughput is reported.
        generating += std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
        unsigned char* output = nullptr;
        int length = 0;
        CombineOnTheFly(combiner, block.data(), kBlock, takeVideo ? 0 : 1, &output, &length, 16384);
        // A negative length signals an error; zero means no output for this block.
        if (length < 0) {
            std::fprintf(stderr, "combiner reported an error at block %zu\n", i);
            return 1;
        }
        if (length > 0) {
            produced += static_cast<unsigned>(length);
            // Adds the last byte of each output chunk; the sum wraps at 2^32 and is printed with
            // the memory figure.
            checksum += output[length - 1];
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    CombineDestroy(combiner);
    struct rusage usage {};
    // ru_maxrss is the peak resident set size, reported in kilobytes on Linux.
    getrusage(RUSAGE_SELF, &usage);
    // Output figures use decimal megabytes, so the default 1024 MiB input prints as 1074 MB.
    double input = static_cast<double>(blocks * kBlock) / 1e6;
    std::printf("input %.0f MB, output %.0f MB in %.3f s (%.3f s of it generating the feed)\n", input,
                static_cast<double>(produced) / 1e6, seconds, generating);
    std::printf("combiner throughput: %.0f MB/s (%.0f MB/s including generation)\n",
                input / (seconds - generating), input / seconds);
    std::printf("peak resident memory: %ld KiB (checksum %u)\n", usage.ru_maxrss, checksum);
    return 0;
}
