// Takes a stream's next PES packet, whole, out of its waiting data. Bytes before a packet of the stream
// (other stream ids, the input's packs and system headers, garbage) are skipped. The parser may stop at any
// byte when data runs out and resumes there at the next call.

#include <algorithm>
#include <cstring>

#include "combine/combine_context.h"
#include "combine/elementary_store.h"
#include "combine/pes_format.h"

using namespace tapelift::combine;

namespace {

// First position i >= 1 in the bytes s[0, total) where a start of the wanted stream begins; 0 when none.
size_t FindPesStart(const unsigned char* s, size_t total, unsigned char mask) {
    if (total < 5) {
        return 0;
    }
    // Look for the 01 of 00 00 01; it sits at i + 2, and the stream id after it must be inside s.
    const unsigned char* at = s + 3;
    const unsigned char* end = s + total - 1;
    while (at < end) {
        at = static_cast<const unsigned char*>(std::memchr(at, 1, static_cast<size_t>(end - at)));
        if (at == nullptr) {
            return 0;
        }
        if (at[-2] == 0 && at[-1] == 0 && (at[1] & 0xF0) == mask) {
            return static_cast<size_t>(at - s) - 2;
        }
        ++at;
    }
    return 0;
}

const char* StreamName(AVType_t type) {
    return type == AVTypeVideo ? "Video" : "Audio";
}

}  // namespace

int Combine::FindHeader(AVType_t type) {
    Pes_t* pes = type == AVTypeVideo ? &m_video : &m_audio;
    const unsigned char mask = type == AVTypeVideo ? kVideoStreamMask : kAudioStreamMask;
    const bool memory = m_memoryMode != 0;
    unsigned char* packet = pes->packet;
    if (packet == nullptr || pes->packetCapacity < kPesFixedHeaderSize) {
        return 0;
    }
    for (;;) {
        if (m_syncState == 0) {
            if (!GetData(pes, 0, 4)) {
                return 0;
            }
            m_syncState = 1;
        }
        // Slide the 4-byte window over the data, a chunk at a time rather than byte by byte; what follows the
        // start found is given back.
        uint32_t chunk = 64;
        while (!IsPesStart(packet, mask)) {
            uint32_t count = std::min({StoredBytes(*pes, memory), chunk, pes->packetCapacity - 4});
            if (count == 0 || !GetData(pes, 4, count)) {
                return 0;
            }
            size_t start = FindPesStart(packet, count + 4, mask);
            size_t keep = start != 0 ? start : count;
            std::memmove(packet, packet + keep, 4);
            if (start != 0 && !UnreadStored(*pes, memory, static_cast<uint32_t>(count - start))) {
                return 0;
            }
            chunk = std::min<uint32_t>(chunk * 2, pes->packetCapacity - 4);
        }
        if (m_headerState == 0) {
            if (!GetData(pes, 4, 5)) {
                return 0;
            }
            pes->packetLength = static_cast<uint32_t>(packet[4]) * 256 + packet[5];
            m_headerState = 1;
            if (pes->packetLength < kMinPesLength) {
                // The header bytes just read reach past such a packet; they belong to what follows it.
                Context().DebugFormat("%s PES skipped: length %u too short\n", StreamName(type),
                                      pes->packetLength);
                UnreadStored(*pes, memory, kMinPesLength - pes->packetLength);
                m_syncState = 0;
                m_headerState = 0;
                continue;
            }
        }
        const uint32_t length = pes->packetLength;
        if (length > pes->packetCapacity - kPesPrefixSize) {
            if (!DiscardStored(*pes, memory, length - kMinPesLength)) {
                return 0;
            }
            Context().DebugFormat("%s PES skipped: length %u exceeds the packet buffer\n", StreamName(type),
                                  length);
            m_syncState = 0;
            m_headerState = 0;
            continue;
        }
        if (!GetData(pes, kPesFixedHeaderSize, length - kMinPesLength)) {
            return 0;
        }
        // The PTS counts only when its five bytes lie inside the packet.
        if ((packet[7] & 0x80) != 0 && length >= kMinPesLength + 5) {
            pes->hasPts = 1;
            pes->pts = DecodePts(packet + kPesFixedHeaderSize);
            EncodeScr(m_packHeader, pes->pts);
            if (Context().DebugEnabled()) {
                Context().DebugFormat("%s PTS %llu\n", StreamName(type),
                                      static_cast<unsigned long long>(pes->pts));
            }
        } else {
            pes->hasPts = 0;
        }
        m_syncState = 0;
        m_headerState = 0;
        return 1;
    }
}
