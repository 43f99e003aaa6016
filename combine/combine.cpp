// Lifetime of a Combine object and its output state machine: first video packet with a PTS, first audio
// packet, second video packet, then interleaving by PTS.

#include "combine/combine.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "combine/combine_context.h"
#include "combine/output_states.h"
#include "combine/pes_format.h"

using namespace tapelift::combine;

namespace {

// Feed type meaning "no new data": nothing is stored and the state machine only drains what is
// held.
constexpr unsigned char kTypeNone = 255;
// A distance below this means the PTS wrapped around 2^32 since the last packet.
constexpr int64_t kWrapThreshold = -1000000;
// Example: last PTS 4294960000, new PTS 1000; the raw distance -4294959000 is below the threshold,
// and adding 2^32 gives 8296.
constexpr int64_t kPtsModulus = int64_t{1} << 32;

// memset also nulls the pointers; the handles are then set to -1 because 0 is a valid descriptor,
// and CloseTempHandles would otherwise close it.
void ClearPes(Pes_t& pes) {
    std::memset(&pes, 0, sizeof pes);
    pes.tempWrite = -1;
    pes.tempRead = -1;
}

// Marking both handles -1 afterwards means a repeated call closes nothing.
void CloseTempHandles(Pes_t& pes) {
    if (pes.tempWrite >= 0) {
        ::close(pes.tempWrite);
    }
    if (pes.tempRead >= 0) {
        ::close(pes.tempRead);
    }
    pes.tempWrite = -1;
    pes.tempRead = -1;
}

// Capacities are zeroed with the pointers so that a later Duplicate or copy never reads a size for
// a buffer that is gone.
void FreeBuffers(Pes_t& pes) {
    std::free(pes.ring);
    std::free(pes.packet);
    pes.ring = nullptr;
    pes.packet = nullptr;
    pes.ringCapacity = 0;
    pes.packetCapacity = 0;
}

// Without every buffer it needs a stream can never yield a packet; all four go so the object stays
// consistent.
void DropAllBuffers(Pes_t& video, Pes_t& audio) {
    FreeBuffers(video);
    FreeBuffers(audio);
}

// The packet buffer is needed in both modes; the ring only in memory mode, while file mode just
// records the name. Returns false if any allocation failed, leaving the rest for the caller to
// drop.
bool AllocatePes(Pes_t& pes, bool memoryMode, uint32_t ringSize, const char* tempName) {
    pes.packet = static_cast<unsigned char*>(std::calloc(kPacketCapacity, 1));
    pes.packetCapacity = pes.packet != nullptr ? kPacketCapacity : 0;
    bool ok = pes.packet != nullptr;
    if (memoryMode) {
        pes.ring = static_cast<unsigned char*>(std::malloc(ringSize));
        pes.ringCapacity = pes.ring != nullptr ? ringSize : 0;
        ok = ok && pes.ring != nullptr;
    } else {
        // snprintf cuts the name to the field's size and always terminates it.
        std::snprintf(pes.tempName, sizeof pes.tempName, "%s", tempName);
    }
    return ok;
}

// Two descriptors on one file: the write side truncates it, and the read side starts at offset 0
// of the emptied file. A failed open leaves -1, which CloseTempHandles skips.
void OpenTempFile(Pes_t& pes) {
    pes.tempWrite = ::open(pes.tempName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pes.tempRead = ::open(pes.tempName, O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
}

// A null source gives null without allocating; so does a failed allocation.
unsigned char* Duplicate(const unsigned char* source, size_t size) {
    if (source == nullptr) {
        return nullptr;
    }
    auto* copy = static_cast<unsigned char*>(std::malloc(size));
    if (copy != nullptr) {
        std::memcpy(copy, source, size);
    }
    return copy;
}

// A deep copy: the copy owns its buffers and its own temporary file handles.
bool CopyPes(Pes_t& target, const Pes_t& source) {
    // The plain assignment takes the scalar fields and the name; the pointers and handles copied
    // with it are replaced just below.
    target = source;
    target.ring = Duplicate(source.ring, source.ringCapacity);
    target.packet = Duplicate(source.packet, source.packetCapacity);
    // A descriptor made by F_DUPFD_CLOEXEC refers to the same open file, so it shares the file
    // offset with the source's descriptor.
    target.tempWrite = source.tempWrite >= 0 ? ::fcntl(source.tempWrite, F_DUPFD_CLOEXEC, 0) : -1;
    target.tempRead = source.tempRead >= 0 ? ::fcntl(source.tempRead, F_DUPFD_CLOEXEC, 0) : -1;
    // Fails only when a buffer that existed could not be copied; a failed fcntl leaves -1 and does
    // not count here.
    return (source.ring == nullptr || target.ring != nullptr) &&
           (source.packet == nullptr || target.packet != nullptr);
}

int64_t UnwrappedDistance(uint64_t pts, uint64_t lastPts) {
    int64_t distance = static_cast<int64_t>(pts) - static_cast<int64_t>(lastPts);
    if (distance < kWrapThreshold) {
        distance += kPtsModulus;
    }
    return distance;
}

}  // namespace

// The configuration is set first, because the allocations and the choice of temporary files below
// read m_memoryMode and m_videoOnly.
Combine::Combine(int memoryMode, int videoOnly) {
    CombineSetCofigurationPrivate(memoryMode, videoOnly);
    std::memset(m_packHeader, 0, sizeof m_packHeader);
    std::memset(m_endCode, 0, sizeof m_endCode);
    std::memset(m_message, 0, sizeof m_message);
    m_outputUsed = 0;
    m_lastPts = 0;
    m_videoDistance = 0;
    m_audioDistance = 0;
    SetPackHeader();
    SetPackEnd();

    ClearPes(m_video);
    ClearPes(m_audio);
    bool ok = AllocatePes(m_video, m_memoryMode != 0, kVideoRingSize, "vid.tmp");
    if (!m_videoOnly) {
        // AllocatePes comes before `&& ok`, so audio is still allocated when video failed; with
        // the operands swapped, the short circuit would skip it.
        ok = AllocatePes(m_audio, m_memoryMode != 0, kAudioRingSize, "aud.tmp") && ok;
    }
    // A partial success is undone completely, leaving both streams with no buffers.
    if (!ok) {
        DropAllBuffers(m_video, m_audio);
    }

    // A failed allocation leaves capacity 0, and CopyData2OutBuff then refuses every emission.
    m_output = static_cast<unsigned char*>(std::malloc(kOutputCapacity));
    m_outputCapacity = m_output != nullptr ? kOutputCapacity : 0;

    if (!m_memoryMode) {
        if (!m_videoOnly) {
            OpenTempFile(m_audio);
        }
        OpenTempFile(m_video);
    }
    m_awaitedType = AVTypeVideo;
    m_state = 0;
    m_pending = 0;
    m_syncState = 0;
    m_headerState = 0;
    m_flushState = kFlushNone;
    m_flushType = AVTypeVideo;
    m_flushOpen = 0;
    // Registration comes last, so the C exports accept the pointer only once the object is fully
    // built.
    Context().Register(this);
}

Combine::~Combine() {
    // Unregistering first means the exports reject this pointer while it is being torn down.
    Context().Unregister(this);
    if (!m_memoryMode) {
        CloseTempHandles(m_video);
        CloseTempHandles(m_audio);
        ::unlink(m_video.tempName);
        if (!m_videoOnly) {
            ::unlink(m_audio.tempName);
        }
    }
    DropAllBuffers(m_video, m_audio);
    // Clearing after the free puts the handles back to -1 and the pointers to null.
    ClearPes(m_video);
    ClearPes(m_audio);
    std::free(m_output);
    m_output = nullptr;
    m_outputCapacity = 0;
}

Combine& Combine::operator=(const Combine& other) {
    if (this == &other) {
        return *this;
    }
    // The temporary files stay: the source may still be using them under the same names.
    CloseTempHandles(m_video);
    CloseTempHandles(m_audio);
    DropAllBuffers(m_video, m_audio);
    std::free(m_output);

    // The scalar state is copied before the buffers, so the state machine resumes exactly where
    // the source stands.
    m_state = other.m_state;
    m_pending = other.m_pending;
    m_syncState = other.m_syncState;
    m_headerState = other.m_headerState;
    m_memoryMode = other.m_memoryMode;
    m_videoOnly = other.m_videoOnly;
    std::memcpy(m_packHeader, other.m_packHeader, sizeof m_packHeader);
    std::memcpy(m_endCode, other.m_endCode, sizeof m_endCode);
    std::memcpy(m_message, other.m_message, sizeof m_message);
    bool ok = CopyPes(m_video, other.m_video);
    // The same operand order as in the constructor: the audio copy runs even when the video copy
    // failed.
    ok = CopyPes(m_audio, other.m_audio) && ok;
    if (!ok) {
        DropAllBuffers(m_video, m_audio);
    }
    // The copy includes output bytes not yet returned; m_outputUsed is taken over only when the
    // buffer was copied.
    m_output = Duplicate(other.m_output, other.m_outputCapacity);
    m_outputCapacity = m_output != nullptr ? other.m_outputCapacity : 0;
    m_outputUsed = m_output != nullptr ? other.m_outputUsed : 0;
    m_lastPts = other.m_lastPts;
    m_videoDistance = other.m_videoDistance;
    m_audioDistance = other.m_audioDistance;
    m_awaitedType = other.m_awaitedType;
    m_flushState = other.m_flushState;
    m_flushType = other.m_flushType;
    m_flushOpen = other.m_flushOpen;
    return *this;
}

int Combine::CombineGetBlockPublic(unsigned char* data, unsigned long length, unsigned char type,
                                   unsigned char** output, int* outputLength, unsigned long minimumOutput) {
    return CombineGetBlockPrivate(data, length, type, output, outputLength, minimumOutput);
}

int Combine::CombinePes2ProgPublic(const char* audioFile, const char* videoFile, const char* outputFile,
                                   CombineProgress_t progress) {
    return CombinePes2ProgPrivate(audioFile, videoFile, outputFile, progress);
}

void Combine::CombineSetCofigurationPrivate(int memoryMode, int videoOnly) {
    m_memoryMode = memoryMode;
    m_videoOnly = videoOnly;
}

void Combine::SetPackHeader() {
    static constexpr unsigned char kInitial[kPackHeaderSize] = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04,
                                                                0x00, 0x04, 0x01, 0x00, 0x00, 0x03, 0xF8};
    std::memcpy(m_packHeader, kInitial, sizeof kInitial);
}

void Combine::SetPackEnd() {
    static constexpr unsigned char kEndCode[4] = {0x00, 0x00, 0x01, 0xB9};
    std::memcpy(m_endCode, kEndCode, sizeof kEndCode);
}

// Returns 0 on success and 1 on failure, after which nothing has been copied.
int Combine::CopyData2OutBuff(unsigned char* data, unsigned long length) {
    if (m_output == nullptr) {
        Context().Debug("CopyData2OutBuff failed:1\n");
        return 1;
    }
    // Written as a subtraction so the check cannot overflow, which relies on m_outputUsed never
    // exceeding the capacity. Capacity 100, used 90, length 20: 20 > 10, so it fails.
    if (length > m_outputCapacity - m_outputUsed) {
        Context().Debug("CopyData2OutBuff failed:2\n");
        return 1;
    }
    if (length != 0) {
        std::memcpy(m_output + m_outputUsed, data, length);
    }
    m_outputUsed += static_cast<uint32_t>(length);
    return 0;
}

// Hands out the object's own buffer and resets the count, so the next call writes over those bytes
// from the start.
int Combine::ReturnOutput(unsigned char** output, int* outputLength) {
    *output = m_output;
    *outputLength = static_cast<int>(m_outputUsed);
    m_outputUsed = 0;
    return *outputLength;
}

// Bytes gathered so far in this call are discarded.
int Combine::ReportError(unsigned char** output, int* outputLength) {
    *output = nullptr;
    *outputLength = -1;
    m_outputUsed = 0;
    return -1;
}

// A packet occupies its prefix plus the length from its header; a pack header goes in front only
// when asked.
bool Combine::EmitPacket(Pes_t& pes, bool withPackHeader) {
    if (withPackHeader && CopyData2OutBuff(m_packHeader, kPackHeaderSize) != 0) {
        return false;
    }
    return CopyData2OutBuff(pes.packet, kPesPrefixSize + pes.packetLength) == 0;
}

int Combine::CombineGetBlockPrivate(unsigned char* data, unsigned long length, unsigned char type,
                                    unsigned char** output, int* outputLength, unsigned long minimumOutput) {
    // Null result pointers get -1 without touching the object.
    if (output == nullptr || outputLength == nullptr) {
        return -1;
    }
    // A flushed event is over; data arriving now would land behind the end code.
    if (m_flushState != kFlushNone) {
        return ReportError(output, outputLength);
    }
    // Audio in a video-only object is ignored, not stored.
    if (type == AVTypeAudio && m_videoOnly) {
        return ReturnOutput(output, outputLength);
    }
    if (type != kTypeNone) {
        if (!AddNewData(data, length, type)) {
            return ReportError(output, outputLength);
        }
        // A block for the stream the machine is not waiting for cannot let it advance, so the call
        // returns without running it.
        if (type != m_awaitedType) {
            return ReturnOutput(output, outputLength);
        }
    }
    if (RunStateMachine(minimumOutput) == kRunError) {
        return ReportError(output, outputLength);
    }
    return ReturnOutput(output, outputLength);
}

int Combine::RunStateMachine(unsigned long minimumOutput) {
    // A portion never needs more room than the buffer has left after one more emission; 0 would stall.
    unsigned long minimum = std::max<unsigned long>(minimumOutput, 1);
    if (m_outputCapacity > kMaxEmission) {
        minimum = std::min<unsigned long>(minimum, m_outputCapacity - kMaxEmission);
    }

    // m_state survives between calls: whenever FindHeader runs out of data the call returns, and
    // the next call re-enters the same case.
    switch (m_state) {
        case 0:
            m_awaitedType = AVTypeVideo;
            // Leading video packets without a PTS are skipped, because m_lastPts needs a real PTS
            // before anything is output.
            do {
                if (!FindHeader(AVTypeVideo)) {
                    return kRunNeedData;
                }
            } while (!m_video.hasPts);
            m_lastPts = m_video.pts;
            m_state = 1;
            [[fallthrough]];
        case 1:
            // The first video packet is held until the first audio packet is parsed, so that both
            // PTS values exist for the comparison below.
            if (!m_videoOnly) {
                m_awaitedType = AVTypeAudio;
                if (!FindHeader(AVTypeAudio)) {
                    return kRunNeedData;
                }
            }
            if (!EmitPacket(m_video, true)) {
                return kRunError;
            }
            m_state = 2;
            [[fallthrough]];
        // The next video packet is parsed so that each stream has a current packet before
        // interleaving starts.
        case 2:
            m_awaitedType = AVTypeVideo;
            if (!FindHeader(AVTypeVideo)) {
                return kRunNeedData;
            }
            m_state = 3;
            m_pending = 0;
            [[fallthrough]];
        default:
            break;
    }

    // Each round emits one packet and then parses its stream's successor; m_pending stays 1 while
    // that parse waits, so a resumed call does not emit the same packet twice.
    while (m_outputUsed < minimum) {
        if (!m_pending) {
            bool videoNext = true;
            // A video packet without a PTS follows the one before it directly, without a pack header.
            const bool continuation = m_awaitedType == AVTypeVideo && !m_video.hasPts;
            if (!continuation) {
                m_videoDistance = UnwrappedDistance(m_video.pts, m_lastPts);
                m_audioDistance =
                    m_videoOnly ? m_videoDistance + 1 : UnwrappedDistance(m_audio.pts, m_lastPts);
                // The stream nearer the last output PTS goes next, and a tie goes to audio: video
                // 3600 ahead and audio 1800 ahead picks audio. In video-only mode the audio
                // distance is always one more, so video always wins.
                videoNext = m_videoDistance < m_audioDistance;
            }
            Pes_t& pes = videoNext ? m_video : m_audio;
            // Only video packets that carry their own PTS get a pack header; audio packets never
            // do.
            if (!EmitPacket(pes, videoNext && !continuation)) {
                return kRunError;
            }
            Context().Debug(videoNext ? "Output Video PES\n" : "Output Audio PES\n");
            // A continuation packet has no PTS of its own, so m_lastPts keeps the value of the
            // packet it follows.
            if (!continuation) {
                m_lastPts = pes.pts;
            }
            m_awaitedType = videoNext ? AVTypeVideo : AVTypeAudio;
            m_pending = 1;
        }
        if (!FindHeader(static_cast<AVType_t>(m_awaitedType))) {
            return kRunNeedData;
        }
        m_pending = 0;
    }
    return kRunFull;
}
