#pragma once
// Runs one piece of library work on a worker thread while the user-interface thread keeps painting.
// User input waits meanwhile, so nothing can start a second call into the session.

#include <QApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace tapelift::dialogs {

template <typename Work>
std::invoke_result_t<Work&> run_off_ui_thread(Work work) {
    using Result = std::invoke_result_t<Work&>;
    std::optional<Result> result;
    QEventLoop loop;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::thread worker([&] {
        result.emplace(work());
        // Queued: a quit posted before exec() starts is still seen by it.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    QApplication::restoreOverrideCursor();
    return std::move(*result);
}

}  // namespace tapelift::dialogs
