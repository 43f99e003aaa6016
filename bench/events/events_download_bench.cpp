// Downloads every event of the first module through the Video Events dialog's worker, as the dialog runs
// it, and prints the bytes and seconds. Usage: events_download_bench DIR [--separate] [--pattern P]
// (existing files are replaced).

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "tapelift/dialogs/download_worker.h"
#include "tapelift/engine/combine_muxer.h"
#include "tapelift/engine/event_list.h"
#include "tapelift/engine/library_calls.h"
#include "tapelift/engine/recfs_recorder_api.h"

// The QCoreApplication must exist before the worker's signals and the QEventLoop below are used.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR [--separate] [--pattern P]\n", argv[0]);
        return 2;
    }
    tapelift::engine::DownloadRequest request;
    request.directory = argv[1];
    request.pattern = "event";
    // Unknown arguments are ignored, and so is a --pattern given as the last argument with no
    // value.
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--separate") == 0) {
            request.separate_streams = true;
        } else if (std::strcmp(argv[i], "--pattern") == 0 && i + 1 < argc) {
            request.pattern = argv[++i];
        }
    }
    const tapelift::engine::LibraryCalls& calls = tapelift::engine::linked_library_calls();
    int32_t drive = 0;
    // FindFirstDrive reports a found drive by returning 1; any other value ends the program with
    // status 1.
    if (calls.FindFirstDrive("QUORAX", &drive) != 1) {
        std::fprintf(stderr, "no module\n");
        return 1;
    }
    calls.SimSetDrive(static_cast<uint8_t>(drive));
    if (calls.InitSimulation(1) != 0) {
        std::fprintf(stderr, "the module does not mount\n");
        return 1;
    }
    tapelift::engine::RecfsRecorderApi api(calls);
    // Every row of the event list is selected, so the whole module is downloaded.
    request.row_count = static_cast<uint32_t>(tapelift::engine::read_event_list(api).size());
    request.is_selected = [](uint32_t) { return true; };

    DownloadWorker worker(api, tapelift::engine::CombineMuxer::factory(calls));
    uint64_t reports = 0;
    // Counts the progress signals, which the final line reports together with bytes and time.
    QObject::connect(&worker, &DownloadWorker::progressed, [&reports] { ++reports; });
    QEventLoop loop;
    // The loop ends either when the worker finishes or when prepared reports that the download did
    // not start.
    QObject::connect(&worker, &DownloadWorker::finished, &loop, &QEventLoop::quit);
    QObject::connect(&worker, &DownloadWorker::prepared, &loop, [&loop](bool started) {
        if (!started) {
            loop.quit();
        }
    });
    std::atomic<bool> halt{false};
    const auto start = std::chrono::steady_clock::now();
    // The second argument is true, so files that already exist are replaced.
    worker.start(request, true, halt);
    loop.exec();
    // The worker is waited for after the loop returns, before its summary is read.
    worker.wait();
    // The time runs from start() to the end of the wait, so it includes preparation as well as the
    // transfer.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    uint64_t bytes = 0;
    for (const auto& event : worker.summary().events) {
        bytes += event.transferred;
    }
    std::printf("%llu bytes in %.3f s, %llu progress reports: %s\n", static_cast<unsigned long long>(bytes),
                seconds, static_cast<unsigned long long>(reports), worker.summary().final_message.c_str());
    // Exits 0 only when the summary reports every event done.
    return worker.summary().all_done() ? 0 : 1;
}
