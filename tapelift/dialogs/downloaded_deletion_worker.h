#pragma once
// Runs the safe delete on its own thread: checks the chosen events against their download in a folder,
// then deletes those that passed. Reports to the owner's thread through queued signals: log texts, the
// reading progress of each event (coalesced), and the end. Needs an event loop, not widgets.

#include <QObject>
#include <QString>
#include <atomic>
#include <thread>
#include <vector>

#include "tapelift/engine/program_stream_muxer.h"
#include "tapelift/engine/recorder_api.h"
#include "tapelift/engine/verified_deletion.h"

class DownloadedDeletionWorker : public QObject {
    Q_OBJECT

  public:
    DownloadedDeletionWorker(tapelift::engine::RecorderApi& api, tapelift::engine::MuxerFactory muxers,
                             QObject* parent = nullptr);
    // Stops a run still going and waits for its thread.
    ~DownloadedDeletionWorker() override;

    // `halt` must be clear and outlive the run; setting it stops the check after the current block. The
    // events that passed before a stop are still deleted: they are safely on the PC, and the user asked.
    // False when a run is still going.
    bool start(tapelift::engine::DownloadedEventsRequest request, std::atomic<bool>& halt);
    bool running() const { return thread_.joinable(); }
    void wait();

    // Valid after finished().
    const std::vector<tapelift::engine::DownloadedEventCheck>& checks() const { return checks_; }

  signals:
    void logged(const QString& text);
    void progressed(quint32 row, int percent, quint64 transferred);
    void finished();

  private:
    void work(tapelift::engine::DownloadedEventsRequest request, std::atomic<bool>& halt);

    tapelift::engine::RecorderApi& api_;
    tapelift::engine::MuxerFactory muxers_;
    std::thread thread_;
    std::atomic<bool>* halt_ = nullptr;
    std::atomic<bool> progress_pending_{false};
    int last_percent_ = -1;  // worker thread only
    std::vector<tapelift::engine::DownloadedEventCheck> checks_;
};
