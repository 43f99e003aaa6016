#pragma once
// The stream combiner: multiplexes the recorder's video and audio PES packets into an MPEG-2 program stream,
// block by block (CombineOnTheFly, then CombineFlush at the end of the event) or file to file
// (CombinePes2Prog). One object serves one event. Errors show as an output length of -1.

#include <stdint.h>

#include "platform/export.h"

#ifdef __cplusplus

// Stream type of a feed block: 0 video, 1 audio; 255 in the feed means "no new data, only drain".
enum AVType_t : uint32_t { AVTypeVideo = 0, AVTypeAudio = 1 };

// One elementary stream: where its data waits (ring in memory mode, temporary file in file mode) and the
// PES packet parsed last.
struct Pes_t {
    unsigned char* ring;      // memory mode: 4 MiB (video) or 1 MiB (audio)
    uint32_t ringCapacity;    // 0 when the ring could not be allocated
    uint32_t writeOffset;     // where the next stored byte goes
    uint32_t readOffset;      // where the next byte is read from
    uint32_t stored;          // bytes waiting in the ring
    uint32_t hasPts;          // 1 when the current packet carries a PTS
    uint64_t pts;             // PTS of the last packet of this stream that carried one (modulo 2^32)
    unsigned char* packet;    // the current PES packet from its start code on
    uint32_t packetLength;    // its PES_packet_length field; the packet occupies 6 more bytes
    uint32_t packetCapacity;  // 65536
    int tempWrite;            // file mode: temporary file, write side (-1 when closed)
    int tempRead;             // file mode: the same file, read side (-1 when closed)
    char tempName[256];       // "vid.tmp" or "aud.tmp"
    uint32_t tempStored;      // bytes written to the temporary file and not read yet
};

typedef void (*CombineProgress_t)(unsigned long total, unsigned long done);

class TAPELIFT_EXPORT Combine {
  public:
    Combine(int memoryMode, int videoOnly);
    ~Combine();
    // Copies every field. Buffers and temporary file handles are duplicated rather than shared, so both
    // objects may be used and destroyed independently.
    Combine& operator=(const Combine& other);
    Combine(const Combine&) = delete;

    // Adds one block of the given type (0 video, 1 audio, 255 none) and returns the program-stream bytes that
    // are ready: *output points into this object's buffer until the next call, *outputLength holds their
    // count, or -1 (and a null pointer) after an error. Returns *outputLength.
    int CombineGetBlockPublic(unsigned char* data, unsigned long length, unsigned char type,
                              unsigned char** output, int* outputLength, unsigned long minimumOutput);
    // Ends the event: emits every whole packet still held, in PTS order, then the program end code. Returns
    // the output as CombineGetBlockPublic does, a portion at a time: call until *outputLength is 0. After
    // the first call the object takes no more data.
    int CombineFlushPublic(unsigned char** output, int* outputLength);
    // Converts a video PES file and an audio PES file into a program-stream file. Returns 0, or -1 when a
    // file could not be opened or the conversion failed.
    int CombinePes2ProgPublic(const char* audioFile, const char* videoFile, const char* outputFile,
                              CombineProgress_t progress);

  private:
    int CombineGetBlockPrivate(unsigned char* data, unsigned long length, unsigned char type,
                               unsigned char** output, int* outputLength, unsigned long minimumOutput);
    int CombineFlushPrivate(unsigned char** output, int* outputLength);
    int CombinePes2ProgPrivate(const char* audioFile, const char* videoFile, const char* outputFile,
                               CombineProgress_t progress);
    // Runs the output state machine until the output holds `minimum` bytes (kRunFull), the awaited stream
    // has no whole packet left (kRunNeedData) or an emission failed (kRunError).
    int RunStateMachine(unsigned long minimum);
    // After the state machine has run dry at the end of the event: what is left to emit.
    void StartFlushTail();
    bool EmitPacket(Pes_t& pes, bool withPackHeader);
    int ReturnOutput(unsigned char** output, int* outputLength);
    int ReportError(unsigned char** output, int* outputLength);
    void CombineSetCofigurationPrivate(int memoryMode, int videoOnly);
    int AddNewData(unsigned char* data, unsigned long length, unsigned char type);
    int GetData(Pes_t* pes, unsigned long offset, unsigned long count);
    int FindHeader(AVType_t type);
    int CopyData2OutBuff(unsigned char* data, unsigned long length);
    int ReadTempBuff(Pes_t* pes, unsigned char* data, unsigned long length);
    int WriteTempBuff(Pes_t* pes, unsigned char* data, unsigned long length);
    int ReadTempFile(Pes_t* pes, unsigned char* data, unsigned long length);
    int WriteTempFile(Pes_t* pes, unsigned char* data, unsigned long length);
    void SetPackHeader();
    void SetPackEnd();

    uint32_t m_state;        // output state machine, 0 to 3
    uint32_t m_pending;      // 1: the packet chosen last is out, its successor not parsed yet
    uint32_t m_syncState;    // parser: 1 when the 4-byte start-code window is filled
    uint32_t m_headerState;  // parser: 1 when the 5 bytes after the start code are read
    int m_memoryMode;        // non-zero: rings in memory; 0: temporary files
    int m_videoOnly;         // non-zero: there is no audio stream
    unsigned char m_packHeader[14];
    unsigned char m_endCode[4];  // 00 00 01 B9, the last bytes of a flushed event
    char m_message[100];         // text of the last error message
    Pes_t m_video;
    Pes_t m_audio;
    unsigned char* m_output;
    uint32_t m_outputCapacity;
    uint32_t m_outputUsed;
    uint64_t m_lastPts;       // PTS of the packet chosen last for output
    int64_t m_videoDistance;  // video PTS minus last PTS
    int64_t m_audioDistance;  // audio PTS minus last PTS
    uint32_t m_awaitedType;   // AVType_t of the stream the state machine needs next
    uint32_t m_flushState;    // 0 taking data; then draining, emitting one stream's rest, end code, done
    uint32_t m_flushType;     // AVType_t of the stream whose rest is emitted
    uint32_t m_flushOpen;     // 1: more of that stream may still be stored (file-to-file conversion)
};

#else
typedef struct Combine Combine;
#endif

TAPELIFT_API int32_t CombineOnTheFly(Combine* combiner, unsigned char* data, unsigned long length,
                                     unsigned char type, unsigned char** output, int* outputLength,
                                     unsigned long minimumOutput);
// Ends the event (Combine::CombineFlushPublic): call until *outputLength is 0.
TAPELIFT_API int32_t CombineFlush(Combine* combiner, unsigned char** output, int* outputLength);
TAPELIFT_API int32_t CombinePes2Prog(Combine* combiner, const char* audioFile, const char* videoFile,
                                     const char* outputFile,
                                     void (*progress)(unsigned long total, unsigned long done));
// Constructor and destructor for C callers; CombineCreate returns null when the object cannot be made.
TAPELIFT_API Combine* CombineCreate(int memoryMode, int videoOnly);
TAPELIFT_API void CombineDestroy(Combine* combiner);
