#pragma once
// One PC file of a download. Writes are gathered into a large buffer so that a run of 8192-byte blocks
// reaches the disk in few system calls; the first failure is kept and reported, never hidden.
// The file is written under a temporary name beside its final one and takes the final name only once it is
// whole and on the medium, so a download that failed, crashed or was killed never leaves a file that looks
// finished.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "tapelift/engine/read_back_check.h"
#include "tapelift/engine/sha256.h"

namespace tapelift::engine {

class OutputFile {
  public:
    static constexpr size_t kDefaultBufferSize = size_t{1} << 20;
    // Pieces at least this large skip the buffer: copying them first would only cost time.
    static constexpr size_t kDirectWriteBytes = size_t{64} << 10;
    // Writes end on this boundary of the file (all but the last), so the file system is handed whole pages:
    // a write that starts inside a page costs it noticeably more.
    static constexpr size_t kAlignBytes = 4096;
    // Writeback to the medium is started every this many bytes, so that close() finds little left to wait
    // for and the disk works while the download goes on.
    static constexpr uint64_t kWritebackStep = uint64_t{8} << 20;
    // Space is reserved ahead of the data, growing with the file up to this much at a time: the file
    // system then finds the blocks in place instead of accounting for each page as it is written. Close
    // gives back what was not used.
    static constexpr uint64_t kMaxReserveStep = uint64_t{64} << 20;

    explicit OutputFile(size_t buffer_size = kDefaultBufferSize);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // ".NAME.part" beside `path`: hidden, and never taken for a finished download.
    static std::string temporary_path(const std::string& path);

    // Removes the temporary file a killed run left for `path` (a link there is removed, never followed).
    // False when a live download still writes it.
    static bool remove_leftover(const std::string& path);

    // Starts a new empty file under the temporary name of `path`, replacing a leftover of a killed run;
    // a folder under the final name cannot be replaced. False with error() set.
    bool create(const std::string& path);

    // No file at all: the data written is only counted and hashed (an event computed again to compare it
    // with a download). finish() and commit() succeed without touching the disk.
    void create_sink(const std::string& path);

    // Hashes the data as it is written, from the next write on; digest() has the SHA-256 after finish().
    void hash_data();

    // Hands the data to `check` as it is written, from the next write on: it is hashed there, and the file
    // is read back from the disk while it grows. digest() has the SHA-256 after finish(); read_back()
    // then reads back the rest. `check` must outlive the writing.
    void check_with(ReadBackCheck& check);
    // What the file's read-back found; only after finish() with check_with().
    ReadBackFinding read_back();

    // Appends; false once any write failed (the data of a failed call is not partially counted).
    bool write(const uint8_t* data, size_t length);

    // Writes out the buffer and puts the data on the medium; the file keeps its temporary name.
    bool finish();

    // Finishes the file if needed and gives it its final name. Without `replace` nothing that exists under
    // the final name, even an object that appeared during the download, is replaced (error() is EEXIST).
    // On failure the file keeps its temporary name.
    bool commit(bool replace);

    // Removes the file under whichever name it has, also after commit(); what someone else put under the
    // final name is left alone.
    void discard();

    bool is_open() const { return fd_.valid(); }
    bool committed() const { return committed_; }
    bool failed() const { return error_ != 0; }
    // errno of the first failure, 0 when none.
    int error() const { return error_; }
    // The final name.
    const std::string& path() const { return path_; }
    const std::string& temporary() const { return temporary_; }
    uint64_t bytes_written() const { return written_; }
    const std::optional<Sha256Digest>& digest() const { return digest_; }

  private:
    // Gives the temporary file the final name, never replacing one unless `replace`.
    bool rename_to_final(bool replace);
    // True when `name` is this file (the same inode).
    bool is_ours(const std::string& name) const;
    bool flush_buffer();
    // Writes the buffer and then `length` bytes of `data` in one call; false with the error kept.
    bool write_to_file(const uint8_t* data, size_t length);
    // Writes the buffer and as much of `data` as ends on a kAlignBytes boundary; the rest is buffered.
    bool write_through(const uint8_t* data, size_t length);
    void reserve_ahead(size_t length);
    bool fail(int error);

    std::string path_;
    std::string temporary_;
    platform::UniqueFd fd_;
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
    uint64_t written_ = 0;
    uint64_t in_file_ = 0;         // bytes handed to the file so far
    uint64_t writeback_from_ = 0;  // where the writeback not yet started begins
    uint64_t reserved_ = 0;        // bytes of the file with space reserved
    bool can_reserve_ = true;      // false once the file system refused a reservation
    bool finished_ = false;
    bool committed_ = false;
    dev_t device_ = 0;  // identity of the file, so that only it is ever removed
    ino_t inode_ = 0;
    int error_ = 0;
    bool sink_ = false;
    std::optional<Sha256> hash_;
    ReadBackCheck* check_ = nullptr;
    int check_file_ = -1;
    std::optional<Sha256Digest> digest_;
};

}  // namespace tapelift::engine
