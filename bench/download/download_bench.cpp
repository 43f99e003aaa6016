// How fast the download engine moves an event from a module to PC files, by read capacity and mode.
//
//     bench_download [seconds of clip, default 120]
//
// Makes a clip with ffmpeg, records it into a fresh module with dvrsim (both next to this program or on
// PATH), mounts the module and downloads its event several times: read capacities of 1, 8 and 64 blocks,
// separate streams and program stream. Prints MB/s per run, best of three.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "mediadrv/mediadrv.h"
#include "recfs/recfs.h"
#include "tapelift/engine/combine_muxer.h"
#include "tapelift/engine/event_download.h"
#include "tapelift/engine/library_calls.h"
#include "tapelift/engine/recfs_recorder_api.h"

namespace {

namespace fs = std::filesystem;
using namespace tapelift::engine;

// std::system returns a wait status, and any nonzero one (a failing command, a signal, a shell
// that cannot start) becomes 1, so callers only test for success.
int run(const std::string& command) {
    int status = std::system(command.c_str());
    return status == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // std::atoi gives 0 for a non-number; any value under 20 makes the loop count below clamp to
    // 0, so the clip stays at the 10-second source length.
    int seconds = argc > 1 ? std::atoi(argv[1]) : 120;
    // dvrsim is looked up in the directory of the running executable, found through the Linux
    // /proc link.
    fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    fs::path dir = fs::temp_directory_path() / ("bench-download-" + std::to_string(::getpid()));
    fs::create_directories(dir / "system");
    fs::create_directories(dir / "out");
    fs::path volumes = dir / "volumes";
    // The volumes file holds one tab-separated line for the system directory; dvrsim gets its path
    // through --volumes and the libraries through TAPELIFT_VOLUMES.
    std::ofstream(volumes) << (dir / "system").string() << "\tSYSTEM\t00000001\tfixed\n";
    ::setenv("TAPELIFT_VOLUMES", volumes.c_str(), 1);
    ::setenv("TAPELIFT_RECFS_LOG", "off", 1);

    std::string clip10 = (dir / "clip10.mpg").string();
    std::string clip = (dir / "clip.mpg").string();
    std::string module = (dir / "module").string();
    // The four steps run in order and stop at the first failure. A 10-second constant-bitrate clip
    // is encoded once and then stream-copied with -stream_loop seconds/10-1: for the default 120
    // that is 11 extra loops, 12 plays, 120 s.
    if (run("ffmpeg -v error -y -f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=frequency=440 -t "
            "10 "
            "-c:v mpeg2video -b:v 8M -minrate 8M -maxrate 8M -bufsize 1835k -c:a mp2 -b:a 192k -f vob '" +
            clip10 + "'") != 0 ||
        run("ffmpeg -v error -y -stream_loop " + std::to_string(std::max(0, seconds / 10 - 1)) + " -i '" +
            clip10 + "' -c copy -f vob '" + clip + "'") != 0 ||
        run("'" + (bin / "dvrsim").string() + "' create '" + module + "' --size 4G --volumes '" +
            volumes.string() + "' >/dev/null") != 0 ||
        run("'" + (bin / "dvrsim").string() + "' record '" + module + "' '" + clip + "'") != 0) {
        std::fprintf(stderr, "cannot make the module\n");
        // The temporary directory is removed only on this path and after the runs.
        fs::remove_all(dir);
        return 1;
    }

    int32_t drive = -1;
    FindFirstDrive("QUORAX", &drive);
    SimSetDrive(static_cast<uint8_t>(drive));
    // Mounts the drive chosen above; every run below reads this one mounted module.
    if (InitSimulation(1) != 0) {
        std::fprintf(stderr, "cannot mount the module\n");
        return 1;
    }
    RecfsRecorderApi api(linked_library_calls());
    // Six configurations: each of the three read capacities, first with separate streams and then
    // as a program stream.
    for (bool separate : {true, false}) {
        for (uint32_t blocks : {1u, 8u, 64u}) {
            double best = 0;
            uint64_t bytes = 0;
            // Three attempts per configuration. Each starts from an empty output directory and a
            // new downloader, so files from an earlier attempt play no part.
            for (int attempt = 0; attempt < 3; ++attempt) {
                fs::remove_all(dir / "out");
                fs::create_directories(dir / "out");
                EventDownloader downloader(api, CombineMuxer::factory(linked_library_calls()), {});
                // The capacity is set in bytes: for example, 8 blocks is 8 * kBlockSize.
                downloader.set_read_capacity(blocks * EventDownloader::kBlockSize);
                DownloadRequest request;
                request.pattern = "event";
                request.directory = (dir / "out").string();
                request.separate_streams = separate;
                // One row that is always selected, so only row 0 is downloaded, which is the
                // single event dvrsim recorded.
                request.row_count = 1;
                request.is_selected = [](uint32_t) { return true; };
                std::atomic<bool> halt{false};
                auto start = std::chrono::steady_clock::now();
                DownloadSummary summary = downloader.run(request, true, halt);
                double elapsed =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                // The size comes from the last attempt; when no event result comes back it is 0
                // and that attempt rates 0 MB/s.
                bytes = summary.events.empty() ? 0 : summary.events[0].transferred;
                // The rate is in decimal megabytes: 300e6 bytes in 2.0 s gives 150.0, and only the
                // fastest of the three is kept.
                best = std::max(best, bytes / elapsed / 1e6);
            }
            std::printf("%-15s read capacity %2u blocks: %8.1f MB/s (%.1f MB event)\n",
                        separate ? "separate" : "program stream", blocks, best, bytes / 1e6);
        }
    }
    fs::remove_all(dir);
    return 0;
}
