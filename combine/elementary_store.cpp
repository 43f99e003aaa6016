// Where a stream's data waits until the parser takes it: a fixed ring in memory mode, a temporary file
// written on one handle and read on another in file mode.

#include "combine/elementary_store.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "combine/combine_context.h"

using tapelift::combine::Context;

namespace {

// Waiting data up to this size is moved to the start of the ring before a store.
constexpr uint32_t kCompactBytes = 65536;

// A ring whose offsets kept running would sweep all its megabytes through the processor's caches although
// it mostly holds a few kilobytes. Moving what little waits back to the start keeps the part in use small
// and cached; the order of the bytes, and so everything the parser sees, stays the same. Data that wraps
// around the end stays where it is until it has been read past the end.
void CompactRing(Pes_t& pes) {
    if (pes.readOffset == 0 || pes.stored > kCompactBytes || pes.stored > pes.ringCapacity - pes.readOffset) {
        return;
    }
    std::memmove(pes.ring, pes.ring + pes.readOffset, pes.stored);
    pes.readOffset = 0;
    pes.writeOffset = pes.stored % pes.ringCapacity;
}

}  // namespace

int Combine::AddNewData(unsigned char* data, unsigned long length, unsigned char type) {
    Pes_t* pes;
    if (type == AVTypeVideo) {
        pes = &m_video;
    } else if (type == AVTypeAudio) {
        pes = &m_audio;
    } else {
        return 0;
    }
    if (length != 0 && data == nullptr) {
        return 0;
    }
    return m_memoryMode ? WriteTempBuff(pes, data, length) : WriteTempFile(pes, data, length);
}

int Combine::WriteTempBuff(Pes_t* pes, unsigned char* data, unsigned long length) {
    if (length == 0) {
        return 1;
    }
    if (pes->ringCapacity == 0 || pes->ring == nullptr || length > pes->ringCapacity - pes->stored) {
        // Overflow: the waiting data is lost anyway, so start clean rather than stall.
        pes->readOffset = pes->writeOffset;
        pes->stored = 0;
        Context().Debug("GlobalReAlloc Failed:WriteTempBuff \n");
        return 1;
    }
    CompactRing(*pes);
    uint32_t count = static_cast<uint32_t>(length);
    uint32_t first = std::min(count, pes->ringCapacity - pes->writeOffset);
    std::memcpy(pes->ring + pes->writeOffset, data, first);
    std::memcpy(pes->ring, data + first, count - first);
    pes->writeOffset = (pes->writeOffset + count) % pes->ringCapacity;
    pes->stored += count;
    return 1;
}

int Combine::ReadTempBuff(Pes_t* pes, unsigned char* data, unsigned long length) {
    if (length == 0) {
        return 1;
    }
    if (pes->ringCapacity == 0 || pes->ring == nullptr || length > pes->stored) {
        return 0;
    }
    uint32_t count = static_cast<uint32_t>(length);
    uint32_t first = std::min(count, pes->ringCapacity - pes->readOffset);
    std::memcpy(data, pes->ring + pes->readOffset, first);
    std::memcpy(data + first, pes->ring, count - first);
    pes->readOffset = (pes->readOffset + count) % pes->ringCapacity;
    pes->stored -= count;
    return 1;
}

int Combine::WriteTempFile(Pes_t* pes, unsigned char* data, unsigned long length) {
    // The stored count is 32 bits wide; more waiting data than that cannot be accounted for.
    if (pes->tempWrite < 0 || length > UINT32_MAX - pes->tempStored) {
        return 0;
    }
    unsigned long done = 0;
    while (done < length) {
        ssize_t written = ::write(pes->tempWrite, data + done, length - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return 0;
        }
        done += static_cast<unsigned long>(written);
    }
    pes->tempStored += static_cast<uint32_t>(length);
    return 1;
}

int Combine::ReadTempFile(Pes_t* pes, unsigned char* data, unsigned long length) {
    if (pes->tempRead < 0 || length > pes->tempStored) {
        return 0;
    }
    unsigned long done = 0;
    while (done < length) {
        ssize_t got = ::read(pes->tempRead, data + done, length - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            if (got < 0) {
                Context().Debug("ReadFile failed :ReadTempFile\n");
            }
            // Give back a partial read so the stream position still matches the stored count.
            ::lseek(pes->tempRead, -static_cast<off_t>(done), SEEK_CUR);
            return 0;
        }
        done += static_cast<unsigned long>(got);
    }
    pes->tempStored -= static_cast<uint32_t>(length);
    return 1;
}

int Combine::GetData(Pes_t* pes, unsigned long offset, unsigned long count) {
    // Never past the packet buffer, whatever a length field said.
    if (pes->packet == nullptr || offset > pes->packetCapacity || count > pes->packetCapacity - offset) {
        return 0;
    }
    return m_memoryMode ? ReadTempBuff(pes, pes->packet + offset, count)
                        : ReadTempFile(pes, pes->packet + offset, count);
}

namespace tapelift::combine {

uint32_t StoredBytes(const Pes_t& pes, bool memoryMode) {
    if (memoryMode) {
        return pes.ringCapacity == 0 ? 0 : pes.stored;
    }
    return pes.tempRead < 0 ? 0 : pes.tempStored;
}

bool UnreadStored(Pes_t& pes, bool memoryMode, uint32_t count) {
    if (memoryMode) {
        if (pes.ringCapacity == 0 || count > pes.ringCapacity - pes.stored) {
            return false;
        }
        pes.readOffset =
            static_cast<uint32_t>((uint64_t{pes.readOffset} + pes.ringCapacity - count) % pes.ringCapacity);
        pes.stored += count;
        return true;
    }
    if (pes.tempRead < 0 || count > UINT32_MAX - pes.tempStored ||
        ::lseek(pes.tempRead, -static_cast<off_t>(count), SEEK_CUR) < 0) {
        return false;
    }
    pes.tempStored += count;
    return true;
}

bool DiscardStored(Pes_t& pes, bool memoryMode, uint32_t count) {
    if (count == 0) {
        return true;
    }
    if (count > StoredBytes(pes, memoryMode)) {
        return false;
    }
    if (memoryMode) {
        pes.readOffset = static_cast<uint32_t>((uint64_t{pes.readOffset} + count) % pes.ringCapacity);
        pes.stored -= count;
        return true;
    }
    if (::lseek(pes.tempRead, static_cast<off_t>(count), SEEK_CUR) < 0) {
        return false;
    }
    pes.tempStored -= count;
    return true;
}

}  // namespace tapelift::combine
