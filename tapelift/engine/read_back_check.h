#pragma once
// The check of a verified download, done beside it on one thread of its own: the SHA-256 of the bytes
// written, and the read-back of each file from the disk. A file is read back range by range while the
// download goes on: once a range is whole in the file it is put on the medium, its cached pages are
// dropped and it is read back with direct reads; the last range follows once the whole file is on the
// medium. The read-back hash runs over the ranges in order, so it is the hash of the whole file.
// Memory stays small: the written bytes wait for the hash in a bounded queue, which the writer waits on
// when it is full.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "tapelift/engine/sha256.h"

namespace tapelift::engine {

class ReadBackCheck {
  public:
    // Called on the checking thread, one call at a time, with the file (under the name it was opened
    // with), after bytes [offset, offset + length) are on the medium and before they are read back. The
    // last range of a file may be empty.
    using BeforeReadBack = std::function<void(const std::string& file, uint64_t offset, uint64_t length)>;

    // A range is read back once the download has gone this far past its start.
    static constexpr uint64_t kRangeBytes = uint64_t{64} << 20;
    // Direct reads of this size keep the disk streaming; the buffer is the read-back's only memory.
    static constexpr size_t kReadBytes = size_t{4} << 20;
    // The written bytes are copied in pieces of this size; at most kQueuePieces wait for the hash.
    static constexpr size_t kPieceBytes = size_t{1} << 20;
    static constexpr size_t kQueuePieces = 16;

    // `range_bytes` is rounded up to whole pages (direct reads need them).
    explicit ReadBackCheck(BeforeReadBack before_read_back = {}, uint64_t range_bytes = kRangeBytes);
    ~ReadBackCheck();
    ReadBackCheck(const ReadBackCheck&) = delete;
    ReadBackCheck& operator=(const ReadBackCheck&) = delete;

    // A new file to check, `path` being where it is written; the number names it in the calls below.
    // The file is opened for the read-back here, so the name may change afterwards.
    int add(const std::string& path);

    // The download wrote these bytes to the file (copied before returning).
    void written(int file, const uint8_t* data, size_t length);
    // The first `bytes` of the file have been handed to the file system: every whole range among them
    // is read back from now on.
    void in_file(int file, uint64_t bytes);
    // The SHA-256 of every byte written to the file; waits for the hash to catch up.
    Sha256Digest written_digest(int file);
    // Once the whole file, `size` bytes, is on the medium: reads back what is left of it and returns what
    // was found.
    FileDigest read_back(int file, uint64_t size);

  private:
    struct Piece {
        int file = 0;
        std::vector<uint8_t> data;
        size_t used = 0;
    };
    struct File {
        std::string path;
        platform::UniqueFd fd;
        int open_error = 0;
        // Writer side.
        std::unique_ptr<Piece> filling;
        uint64_t queued_to = 0;  // end of the ranges handed to the thread
        size_t pieces_out = 0;   // pieces queued and not yet hashed
        // Thread side.
        Sha256 written_hash;
        Sha256 found_hash;
        FileDigest found;
        bool read_back_done = false;
    };
    struct Range {
        int file = 0;
        uint64_t offset = 0;
        uint64_t length = 0;
        bool last = false;  // to the end of the file, whatever its length
        uint64_t done = 0;
        bool started = false;
    };

    void queue_piece(int file);
    std::unique_ptr<Piece> take_free_piece(int file);
    void run();
    // Reads the next part of `range` back; true when the range is finished.
    bool read_step(File& file, Range& range);

    BeforeReadBack before_read_back_;
    uint64_t range_bytes_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<File>> files_;
    std::deque<std::unique_ptr<Piece>> pieces_;  // waiting for the hash, in the order written
    std::vector<std::unique_ptr<Piece>> free_;   // hashed, for reuse
    size_t pieces_made_ = 0;
    std::deque<Range> ranges_;  // waiting for the read-back, in order
    bool stop_ = false;
    using Buffer = std::unique_ptr<uint8_t, void (*)(void*)>;
    Buffer buffer_;
    std::thread thread_;
};

}  // namespace tapelift::engine
