// The end of an event. While data keeps coming the state machine holds back everything it cannot place yet:
// the packet it must compare with the awaited stream's next one, and whatever waits behind the output
// portion of the last call. Once no more data comes, the awaited stream's rest is only a fragment, so the
// other stream's packets follow in their own order, and the program end code closes the stream.

#include "combine/combine.h"
#include "combine/combine_context.h"
#include "combine/output_states.h"
#include "combine/pes_format.h"

using namespace tapelift::combine;

int Combine::CombineFlushPublic(unsigned char** output, int* outputLength) {
    return CombineFlushPrivate(output, outputLength);
}

void Combine::StartFlushTail() {
    // The dry stream's partly read packet is dropped; the parser starts afresh on the other stream.
    m_syncState = 0;
    m_headerState = 0;
    m_pending = 0;
    switch (m_state) {
        case 0:
            // No video packet with a PTS ever came: nothing was emitted, and nothing is.
            m_flushState = kFlushDone;
            return;
        case 1:
            // No audio at all: the first video packet and the video after it.
            m_flushType = AVTypeVideo;
            m_flushState = kFlushTail;
            return;
        default:
            // State 2 waits for video, state 3 for the stream of the packet emitted last.
            if (m_videoOnly) {
                m_flushState = kFlushEndCode;
                return;
            }
            m_flushType = m_awaitedType == AVTypeVideo ? AVTypeAudio : AVTypeVideo;
            m_flushState = kFlushTail;
            return;
    }
}

int Combine::CombineFlushPrivate(unsigned char** output, int* outputLength) {
    if (output == nullptr || outputLength == nullptr) {
        return -1;
    }
    // Every emission below fits behind `limit`, and the end code after the last one.
    unsigned long limit = 1;
    if (m_outputCapacity > kMaxEmission + sizeof m_endCode) {
        limit = m_outputCapacity - kMaxEmission - sizeof m_endCode;
    }
    if (m_flushState == kFlushNone) {
        m_flushState = kFlushDraining;
    }
    if (m_flushState == kFlushDraining) {
        const int run = RunStateMachine(limit);
        if (run == kRunError) {
            return ReportError(output, outputLength);
        }
        if (run == kRunFull) {
            return ReturnOutput(output, outputLength);
        }
        StartFlushTail();
    }
    while (m_flushState == kFlushTail) {
        if (m_outputUsed >= limit) {
            return ReturnOutput(output, outputLength);
        }
        Pes_t& pes = m_flushType == AVTypeVideo ? m_video : m_audio;
        if (!m_pending) {
            const bool video = m_flushType == AVTypeVideo;
            if (!EmitPacket(pes, video && pes.hasPts)) {
                return ReportError(output, outputLength);
            }
            Context().Debug(video ? "Output Video PES\n" : "Output Audio PES\n");
            m_pending = 1;
        }
        if (!FindHeader(static_cast<AVType_t>(m_flushType))) {
            if (m_flushOpen) {
                // The packet begun may be completed by the data still to come.
                return ReturnOutput(output, outputLength);
            }
            m_syncState = 0;
            m_headerState = 0;
            m_flushState = kFlushEndCode;
        } else {
            m_pending = 0;
        }
    }
    if (m_flushState == kFlushEndCode) {
        if (CopyData2OutBuff(m_endCode, sizeof m_endCode) != 0) {
            return ReportError(output, outputLength);
        }
        m_flushState = kFlushDone;
    }
    return ReturnOutput(output, outputLength);
}
