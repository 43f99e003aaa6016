#pragma once
// The library's whole process-wide state in one object with one lifetime: made on first use (at the latest
// when the library is loaded) and never destroyed, so the unload hook, the lifecycle hooks and objects
// destroyed while the process exits can always reach every part. The parts are built in the order they
// depend on each other: last error, log, pool, frame, driver backend, then the layers over the file system.
//
// The exports and the layers' shorthands (frame_state(), index_context(), remote_api(), recorder(), ...)
// reach their part through instance(); tests drive the parts directly and return them all to the load-time
// state with reset().

#include <atomic>
#include <cstdint>
#include <memory>

#include "recfs/datafiles/data_file_layer.h"
#include "recfs/frame/frame_state.h"
#include "recfs/frame/log.h"
#include "recfs/index/index_context.h"
#include "recfs/pool/memory_pool.h"
#include "recfs/recording/recorder.h"
#include "recfs/remote/remote_api.h"
#include "recfs/streams/stream_file_layer.h"

namespace tapelift::recfs {

class LibraryContext {
  public:
    static LibraryContext& instance();

    LibraryContext(const LibraryContext&) = delete;
    LibraryContext& operator=(const LibraryContext&) = delete;

    std::atomic<int32_t>& last_error() { return last_error_; }
    LogState& log() { return log_; }
    MemoryPool& pool() { return pool_; }
    FrameState& frame() { return frame_; }
    // The raw media driver as a sector backend, used when no other backend is installed.
    const std::shared_ptr<SectorBackend>& driver_backend() const { return driver_backend_; }
    IndexContext& index() { return index_; }
    StreamFileLayer& streams() { return streams_; }
    DataFileLayer& data_files() { return data_files_; }
    Recorder& recorder() { return recorder_; }
    remote::RemoteApi& remote() { return remote_; }
    // Read-only mode: every sector write is refused at the sector path (read_only.h).
    std::atomic<bool>& read_only() { return read_only_; }

    // Back to the load-time state: recordings, open indexes and the remote API's tables dropped, the system
    // clock for recordings, every slot unmounted (handles from before are refused), no drives, default
    // backend, no fault hook, no log sink, last error 0, writes allowed. The lifecycle hooks stay, and so do
    // pool blocks that others still own. Only while no other thread uses the library.
    void reset();

  private:
    LibraryContext();
    ~LibraryContext() = default;

    std::atomic<int32_t> last_error_{0};
    std::atomic<bool> read_only_{false};
    LogState log_;
    MemoryPool pool_;
    FrameState frame_;
    std::shared_ptr<SectorBackend> driver_backend_;
    IndexContext index_;
    StreamFileLayer streams_;
    DataFileLayer data_files_;
    Recorder recorder_;
    remote::RemoteApi remote_;
};

}  // namespace tapelift::recfs
