#include "recfs/library_context.h"

#include "recfs/frame/read_only.h"
#include "recfs/frame/simulation.h"

namespace tapelift::recfs {

LibraryContext& LibraryContext::instance() {
    static LibraryContext* const context = new LibraryContext();
    return *context;
}

// The parts must not reach instance() while they are built; the hooks are entered on the frame part
// directly for that reason.
LibraryContext::LibraryContext()
    : driver_backend_(make_mediadrv_backend()),
      recorder_(make_file_system_recording_target(), std::make_shared<SystemRecordingClock>()) {
    std::lock_guard guard(frame_.hook_lock);
    int id = frame_.next_hook_id;
    frame_.started_hooks[id++] = [this] { index_.lock().create(); };
    frame_.started_hooks[id++] = [this] { remote_.start(); };
    // The recordings hold index references and stream handles that die with the file system: they go
    // before the index table is emptied.
    frame_.stopping_hooks[id++] = [this] { recorder_.reset(); };
    frame_.stopping_hooks[id++] = [this] { index_.table().drop_all(); };
    frame_.remount_hooks[id++] = [this](uint8_t slot) { index_.table().drop_slot(slot); };
    frame_.next_hook_id = id;
}

void LibraryContext::reset() {
    recorder_.reset();
    recorder_.set_clock(nullptr);
    index_.reset();
    index_.table().set_read_ahead_blocks(TreeIndex::kReadAheadBlocks);
    remote_.reset();
    reset_frame();
    log_.set_sink(nullptr);
    last_error_.store(0);
    read_only_.store(false);
}

// ---- the parts' shorthands ----

void set_read_only(bool on) {
    LibraryContext::instance().read_only().store(on);
}

bool read_only() {
    return LibraryContext::instance().read_only().load();
}

FrameState& frame_state() {
    return LibraryContext::instance().frame();
}

std::shared_ptr<SectorBackend> mediadrv_backend() {
    return LibraryContext::instance().driver_backend();
}

IndexContext& index_context() {
    return LibraryContext::instance().index();
}

StreamFileLayer& stream_file_layer() {
    return LibraryContext::instance().streams();
}

DataFileLayer& data_file_layer() {
    return LibraryContext::instance().data_files();
}

Recorder& recorder() {
    return LibraryContext::instance().recorder();
}

remote::RemoteApi& remote::remote_api() {
    return LibraryContext::instance().remote();
}

void reset_library_state() {
    LibraryContext::instance().reset();
}

}  // namespace tapelift::recfs
