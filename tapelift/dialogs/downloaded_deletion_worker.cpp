/*
 * Runs the check of chosen events, then the deletion of those that passed, on a std::thread.
 * start() resets the per-run state before the thread exists, work() stores the checks before
 * emitting finished(), and wait() or the destructor joins.
 */
#include "tapelift/dialogs/downloaded_deletion_worker.h"

using tapelift::engine::DownloadedEventCheck;
using tapelift::engine::DownloadedEventsRequest;
using tapelift::engine::DownloadProgress;

namespace {

QString qs(std::string_view text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

DownloadedDeletionWorker::DownloadedDeletionWorker(tapelift::engine::RecorderApi& api,
                                                   tapelift::engine::MuxerFactory muxers, QObject* parent)
    : QObject(parent), api_(api), muxers_(std::move(muxers)) {
    // The signal is emitted from the worker thread, so this slot runs queued on the owner's
    // thread: the flag clears only once the event loop has taken the last report.
    connect(this, &DownloadedDeletionWorker::progressed, this, [this] { progress_pending_ = false; });
}

DownloadedDeletionWorker::~DownloadedDeletionWorker() {
    if (halt_ != nullptr && running()) {
        *halt_ = true;
    }
    wait();
}

bool DownloadedDeletionWorker::start(DownloadedEventsRequest request, std::atomic<bool>& halt) {
    // A thread that has finished but not been joined still counts, so wait() must come first.
    if (running()) {
        return false;
    }
    halt_ = &halt;
    checks_.clear();
    progress_pending_ = false;
    last_percent_ = -1;
    thread_ = std::thread(
        [this, request = std::move(request), &halt]() mutable { work(std::move(request), halt); });
    return true;
}

void DownloadedDeletionWorker::wait() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void DownloadedDeletionWorker::work(DownloadedEventsRequest request, std::atomic<bool>& halt) {
    auto log = [this](std::string_view text) { emit logged(qs(text)); };
    auto progress = [this](const DownloadProgress& progress) {
        // Every new percentage, and the counts in between only once the last report has been taken.
        if (progress.percent != last_percent_ || !progress_pending_.exchange(true)) {
            // Needed when the percent changed, because || then skips exchange(). With the percent
            // unchanged, say 40% with a report still pending, exchange() returns true and nothing
            // is sent until the slot clears the flag.
            progress_pending_ = true;
            last_percent_ = progress.percent;
            emit progressed(progress.row, progress.percent, progress.transferred);
        }
    };
    std::vector<DownloadedEventCheck> checks =
        tapelift::engine::check_downloaded_events(api_, muxers_, request, halt, log, progress);
    // Also after a stop: it ends the log with "Finished" and refreshes the file system.
    tapelift::engine::delete_checked_events(api_, checks, log);
    checks_ = std::move(checks);
    emit finished();
}
