#include "tapelift/dialogs/download_worker.h"

#include <chrono>
#include <future>

using tapelift::engine::DownloadHooks;
using tapelift::engine::DownloadProgress;
using tapelift::engine::DownloadRequest;
using tapelift::engine::EventDownloader;
using tapelift::engine::EventResult;
using tapelift::engine::OverwriteAnswer;

namespace {

constexpr std::chrono::milliseconds kReportInterval{40};

}  // namespace

DownloadWorker::DownloadWorker(tapelift::engine::RecorderApi& api, tapelift::engine::MuxerFactory muxers,
                               QObject* parent)
    : QObject(parent), api_(api), muxers_(std::move(muxers)) {
    // First receiver: the next block may report again once this one has been taken.
    connect(this, &DownloadWorker::progressed, this, [this] { progress_pending_ = false; });
}

DownloadWorker::~DownloadWorker() {
    abandoned_ = true;
    if (halt_ != nullptr && running()) {
        *halt_ = true;
    }
    wait();
}

void DownloadWorker::set_overwrite_question(std::function<OverwriteAnswer()> question) {
    question_ = std::move(question);
}

bool DownloadWorker::start(DownloadRequest request, bool overwrite, std::atomic<bool>& halt) {
    if (running()) {
        return false;
    }
    overwrite_ = overwrite;
    halt_ = &halt;
    summary_ = {};
    abandoned_ = false;
    progress_pending_ = false;
    last_percent_ = -1;
    thread_ = std::thread(
        [this, request = std::move(request), &halt]() mutable { work(std::move(request), halt); });
    return true;
}

void DownloadWorker::wait() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

OverwriteAnswer DownloadWorker::ask_overwrite() {
    std::promise<OverwriteAnswer> answer;
    std::future<OverwriteAnswer> answered = answer.get_future();
    QMetaObject::invokeMethod(
        this, [this, &answer] { answer.set_value(question_ ? question_() : OverwriteAnswer::skip); },
        Qt::QueuedConnection);
    // Not a blocking queued call: an owner that goes away while the question is pending must not wait for
    // this thread while this thread waits for it.
    while (answered.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        if (abandoned_) {
            return OverwriteAnswer::cancel;
        }
    }
    return answered.get();
}

void DownloadWorker::work(DownloadRequest request, std::atomic<bool>& halt) {
    DownloadHooks hooks;
    hooks.log = [this](std::string_view text) {
        emit logged(QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())));
    };
    hooks.show_error = [this](std::string_view text) {
        emit errorRaised(QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())));
    };
    hooks.ask_overwrite = [this] { return ask_overwrite(); };
    hooks.progress = [this](const DownloadProgress& progress) {
        // A new percentage always goes out (the bar moves evenly); counts in between a few times a second,
        // and only once the last report has been taken: a report per block would cost the download time.
        const bool step = progress.percent != last_percent_;
        const auto now = std::chrono::steady_clock::now();
        if (step || (now - last_report_ >= kReportInterval && !progress_pending_.exchange(true))) {
            progress_pending_ = true;
            last_percent_ = progress.percent;
            last_report_ = now;
            emit progressed(progress.row, progress.percent, progress.transferred);
        }
    };
    hooks.event_finished = [this](const EventResult& result) {
        last_percent_ = -1;
        emit eventFinished(result.row, static_cast<int>(result.outcome), result.transferred);
    };
    hooks.before_read_back = before_read_back_;

    EventDownloader downloader(api_, muxers_, std::move(hooks));
    downloader.set_read_capacity(read_capacity_);
    bool overwrite = overwrite_;
    if (!downloader.prepare(request, overwrite)) {
        emit prepared(false);
        return;
    }
    overwrite_ = overwrite;
    emit prepared(true);
    summary_ = downloader.run(request, overwrite, halt);
    emit finished();
}
