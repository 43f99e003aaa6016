#pragma once
// The check of a verified download, done beside it on two threads of its own: one hashes the bytes written
// (SHA-256), the other reads each file back from the disk and compares it byte for byte with them. A file
// is read back range by range while the download goes on: once a range is whole in the file it is put on
// the medium, its cached pages are dropped and it is read back with direct reads; the last range follows
// once the whole file is on the medium. The written bytes are kept until both are done with them; the
// writer waits when the kept bytes reach their limit, so memory stays bounded.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"
#include "tapelift/engine/sha256.h"

namespace tapelift::engine {

// What the read-back of a file found.
struct ReadBackFinding {
    uint64_t bytes = 0;  // read from the disk
    bool same = false;   // as many bytes as were written, each equal to the one written there
    int error = 0;       // errno when the file could not be read; the rest is then meaningless
};

class ReadBackCheck {
  public:
    // Called on the checking thread, one call at a time, with the file (under the name it was opened
    // with), after bytes [offset, offset + length) are on the medium and before they are read back. The
    // last range of a file may be empty.
    using BeforeReadBack = std::function<void(const std::string& file, uint64_t offset, uint64_t length)>;

    // A range is read back once the download has gone this far past its start.
    static constexpr uint64_t kRangeBytes = uint64_t{8} << 20;
    // Direct reads of this size keep the disk streaming.
    static constexpr size_t kReadBytes = size_t{4} << 20;
    // The written bytes are kept in pieces of this size (a range is whole pieces)...
    static constexpr size_t kPieceBytes = size_t{1} << 20;
    // ...and the writer waits while this many are kept and ranges are waiting for the check.
    static constexpr size_t kKeptPieces = 24;

    // `range_bytes` is rounded up to whole pages (direct reads need them) and, above a piece, to whole
    // pieces.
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
    // Once every written byte of the file is on the medium: reads back what is left of it and returns
    // what was found.
    ReadBackFinding read_back(int file);

  private:
    struct Piece {
        std::vector<uint8_t> data;
        size_t used = 0;
        int holds = 0;  // the hash and the comparison; back to the free pieces at zero
    };
    struct File {
        std::string path;
        platform::UniqueFd fd;
        int open_error = 0;
        // Writer side.
        Piece* filling = nullptr;
        uint64_t written = 0;    // bytes handed to written()
        uint64_t queued_to = 0;  // end of the ranges handed to the reading thread
        bool last_queued = false;
        // Shared, under the mutex.
        std::deque<Piece*> kept;  // written and not yet compared, in order
        size_t to_hash = 0;       // pieces queued and not yet hashed
        bool read_back_done = false;
        // Hashing thread.
        Sha256 hash;
        // Reading thread.
        size_t front_compared = 0;  // bytes of kept.front() already compared
        ReadBackFinding found;
    };
    struct Range {
        int file = 0;
        uint64_t offset = 0;
        uint64_t length = 0;
        bool last = false;  // to the end of the file, whatever its length
        uint64_t done = 0;
        bool started = false;
    };

    Piece* take_free_piece();
    void keep_filling(File& file);
    void release(Piece* piece);
    void hash_pieces();
    void read_ranges();
    // Reads the next part of `range` back; true when the range is finished.
    bool read_step(File& file, Range& range);
    // Compares the next `length` kept bytes of the file with `found`, what the disk gave for them
    // (nullptr: it gave nothing), and lets go of the pieces done with.
    void compare_kept(File& file, const uint8_t* found, size_t length);

    BeforeReadBack before_read_back_;
    uint64_t range_bytes_;
    size_t piece_bytes_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<File>> files_;
    std::vector<std::unique_ptr<Piece>> pieces_;  // every piece made
    std::vector<Piece*> free_;
    std::deque<std::pair<File*, Piece*>> hash_queue_;  // in the order written
    std::deque<Range> ranges_;                         // waiting for the read-back, in order
    bool stop_ = false;
    using Buffer = std::unique_ptr<uint8_t, void (*)(void*)>;
    Buffer buffer_;
    std::thread hashing_;
    std::thread reading_;
};

}  // namespace tapelift::engine
