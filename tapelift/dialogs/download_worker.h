#pragma once
// Runs an event download on its own thread and reports to the thread that owns this object through
// queued signals: log texts, per-block progress (coalesced, so a fast download does not flood the event
// loop), each event's end, and the end of the run. The one question of a download, whether to overwrite,
// is asked on the owner's thread while the worker waits. Needs an event loop, not widgets.

#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "tapelift/engine/event_download.h"
#include "tapelift/engine/recorder_api.h"

class DownloadWorker : public QObject {
    Q_OBJECT

  public:
    DownloadWorker(tapelift::engine::RecorderApi& api, tapelift::engine::MuxerFactory muxers,
                   QObject* parent = nullptr);
    // Stops a download still running and waits for its thread.
    ~DownloadWorker() override;

    // Asked on the owner's thread; without one, existing events are skipped.
    void set_overwrite_question(std::function<tapelift::engine::OverwriteAnswer()> question);
    void set_read_capacity(uint32_t bytes) { read_capacity_ = bytes; }
    // Test seam: the engine's hook between writing an output and reading it back.
    void set_before_read_back(tapelift::engine::ReadBackHook hook) { before_read_back_ = std::move(hook); }

    // Looks for earlier downloads (asking at most once), then downloads. `halt` must be clear and outlive
    // the run; setting it stops after the current block. False when a run is still going.
    bool start(tapelift::engine::DownloadRequest request, bool overwrite, std::atomic<bool>& halt);
    bool running() const { return thread_.joinable(); }
    // Waits for the thread once prepared(false) or finished() has been emitted.
    void wait();

    bool overwrite() const { return overwrite_; }
    // Valid after finished().
    const tapelift::engine::DownloadSummary& summary() const { return summary_; }

  signals:
    void logged(const QString& text);
    void progressed(quint32 row, int percent, quint64 transferred);
    void eventFinished(quint32 row, int outcome, quint64 transferred);
    void errorRaised(const QString& text);
    // After the search for earlier downloads: false when the user cancelled at the question (nothing ran).
    void prepared(bool started);
    void finished();

  private:
    void work(tapelift::engine::DownloadRequest request, std::atomic<bool>& halt);
    tapelift::engine::OverwriteAnswer ask_overwrite();

    tapelift::engine::RecorderApi& api_;
    tapelift::engine::MuxerFactory muxers_;
    std::function<tapelift::engine::OverwriteAnswer()> question_;
    tapelift::engine::ReadBackHook before_read_back_;
    uint32_t read_capacity_ = tapelift::engine::EventDownloader::kDefaultReadCapacity;
    std::thread thread_;
    std::atomic<bool>* halt_ = nullptr;
    std::atomic<bool> abandoned_{false};
    std::atomic<bool> progress_pending_{false};
    int last_percent_ = -1;                                // worker thread only
    std::chrono::steady_clock::time_point last_report_{};  // worker thread only
    bool overwrite_ = false;
    tapelift::engine::DownloadSummary summary_;
};
