// File-to-file conversion: a video PES file and an audio PES file into one program-stream file, to the
// last packet of both.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

#include "combine/combine.h"
#include "combine/combine_context.h"
#include "combine/output_states.h"

using tapelift::combine::Context;

namespace {

// Each read asks for up to 64 KiB of the awaited stream, and each block call asks for at least 64
// KiB of output before a portion comes back.
constexpr unsigned long kReadSize = 65536;
constexpr unsigned long kMinimumOutput = 65536;

// A failed fstat, or a size that is not positive, counts as 0. The total only feeds the progress
// callback and never stops the conversion.
unsigned long FileSize(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && status.st_size > 0 ? static_cast<unsigned long>(status.st_size) : 0;
}

// Reads until size bytes arrive or the file ends, retrying on EINTR. A short count means the file
// ended, 0 means it was already at its end, and -1 means a read error.
ssize_t ReadFull(int fd, unsigned char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t got = ::read(fd, buffer + done, size - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// A write of zero bytes counts as failure, so the loop cannot spin on a descriptor that accepts
// nothing.
bool WriteFull(int fd, const unsigned char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t written = ::write(fd, data + done, size - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

// Only the first failure is kept in error, and a later failing open leaves it alone. A null name
// gives EINVAL without calling open.
int OpenInput(const char* name, int& error) {
    int fd = name != nullptr ? ::open(name, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0 && error == 0) {
        error = name != nullptr ? errno : EINVAL;
    }
    return fd;
}

void CloseIfOpen(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

}  // namespace

int Combine::CombinePes2ProgPrivate(const char* audioFile, const char* videoFile, const char* outputFile,
                                    CombineProgress_t progress) {
    int error = 0;
    int video = OpenInput(videoFile, error);
    int audio = OpenInput(audioFile, error);
    int output =
        outputFile != nullptr ? ::open(outputFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
    if (output < 0 && error == 0) {
        error = outputFile != nullptr ? errno : EINVAL;
    }
    // Whichever descriptors did open are closed on this path. The message names only the video
    // file, with the first error number.
    if (video < 0 || audio < 0 || output < 0) {
        std::snprintf(m_message, sizeof m_message, "combine: File %s m_error %ld file %s line %d",
                      videoFile != nullptr ? videoFile : "(null)", static_cast<long>(error), __FILE_NAME__,
                      __LINE__);
        Context().DebugFormat("%s\n", m_message);
        CloseIfOpen(video);
        CloseIfOpen(audio);
        CloseIfOpen(output);
        return -1;
    }

    // With a 3 MB video file and a 1 MB audio file, total is 4 MB. The done count adds output
    // bytes, which include pack headers, so it need not end exactly at total.
    const unsigned long total = FileSize(video) + FileSize(audio);
    unsigned long done = 0;
    if (progress != nullptr) {
        progress(total, 0);
    }
    int result = 0;
    unsigned char buffer[kReadSize];
    for (;;) {
        // Reads come from whichever stream the state machine awaits right now, so each file is
        // read only as fast as the combiner uses it.
        const unsigned char type = static_cast<unsigned char>(m_awaitedType);
        ssize_t got = ReadFull(type == AVTypeVideo ? video : audio, buffer, kReadSize);
        if (got < 0) {
            result = -1;
            break;
        }
        unsigned char* portion = nullptr;
        int length = 0;
        CombineGetBlockPrivate(buffer, static_cast<unsigned long>(got), type, &portion, &length,
                               kMinimumOutput);
        if (length > 0) {
            done += static_cast<unsigned long>(length);
        }
        if (progress != nullptr) {
            progress(total, done);
        }
        if (length > 0 && !WriteFull(output, portion, static_cast<size_t>(length))) {
            result = -1;
            break;
        }
        if (length < 0) {
            result = -1;
            break;
        }
        // The loop stops only when the awaited file gave 0 bytes and the combiner produced nothing
        // more. A zero-byte read that still yields output loops again with empty input.
        if (length == 0 && got == 0) {
            break;
        }
    }
    // The awaited stream's file is exhausted. The flush emits what the combiner still holds, and the rest of
    // the other file follows in its own order, a piece at a time so that its ring never overflows.
    auto drain = [&] {
        int length = 0;
        // A flush may take several calls, so flushing repeats until a call returns an empty
        // portion. A negative length or a failed write makes the lambda return false.
        do {
            unsigned char* portion = nullptr;
            CombineFlushPrivate(&portion, &length);
            if (length < 0 || (length > 0 && !WriteFull(output, portion, static_cast<size_t>(length)))) {
                return false;
            }
            done += static_cast<unsigned long>(length);
            if (length > 0 && progress != nullptr) {
                progress(total, done);
            }
        } while (length > 0);
        return true;
    };
    // At this point m_awaitedType names the stream whose file ran dry, and the rest comes from the
    // other file.
    const bool videoEnded = m_awaitedType == AVTypeVideo;
    const int rest = videoEnded ? audio : video;
    const unsigned char restType = videoEnded ? AVTypeAudio : AVTypeVideo;
    // While m_flushOpen is set, the flush stops at an incomplete packet of the other stream
    // instead of writing the end code. A video-only run has no other file to feed.
    m_flushOpen = m_videoOnly ? 0 : 1;
    if (result == 0 && !drain()) {
        result = -1;
    }
    // Only while the other stream's packets are being emitted is its rest of any use.
    while (result == 0 && m_flushOpen && m_flushState == tapelift::combine::kFlushTail) {
        ssize_t got = ReadFull(rest, buffer, kReadSize);
        if (got < 0 || (got > 0 && !AddNewData(buffer, static_cast<unsigned long>(got), restType))) {
            result = -1;
            break;
        }
        // At the other file's end the flag is cleared before the drain, so that drain finishes the
        // tail and writes the end code.
        if (got == 0) {
            m_flushOpen = 0;
        }
        if (!drain()) {
            result = -1;
        }
    }
    // Clearing the flag again covers a loop that was never entered, so that while result is still
    // 0 the final drain reaches the end code.
    m_flushOpen = 0;
    if (result == 0 && !drain()) {
        result = -1;
    }
    ::close(video);
    ::close(audio);
    ::close(output);
    return result;
}
