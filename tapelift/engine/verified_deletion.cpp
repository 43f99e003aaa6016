/*
 * Decides for each selected event whether it may be deleted, then deletes those that passed.
 * check_downloaded_events first uses check_files to find the download's files in the folder and
 * check each against its .sha256 file. It then has an EventDownloader compute the same outputs
 * from the module into hashes only, and compares them in order. Its results, one per described
 * selected row, feed delete_checked_events, which acts only on entries whose kept reason is still
 * none and describes each row again before deleting it.
 */
#include "tapelift/engine/verified_deletion.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/file_io.h"
#include "tapelift/engine/file_pattern.h"
#include "tapelift/engine/output_paths.h"
#include "tapelift/engine/sha256.h"

namespace tapelift::engine {
namespace {

// stat follows symbolic links, so a link to a regular file counts; a missing path or a directory
// gives false.
bool is_regular_file(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Returns the part after the last slash; a path with no slash is returned whole.
std::string file_name_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Any reason other than none makes verified() false, which is how an event is left out of
// deletion.
void keep(DownloadedEventCheck& check, KeepReason reason, std::string sentence) {
    check.kept = reason;
    check.reason = std::move(sentence);
}

// The outputs of the event's download in the folder and the digest each one's checksum file gives;
// false with the check's reason set when they are not all there and consistent.
bool check_files(const DownloadedEventsRequest& request, const std::string& expanded, OutputPaths& paths,
                 std::vector<Sha256Digest>& digests, DownloadedEventCheck& check) {
    // The single-file layout is tried first. The separate-streams layout is used only when its
    // program file is absent, so a folder holding both is judged as a single-file download.
    paths = build_output_paths(request.directory, expanded, false);
    if (!is_regular_file(paths.program)) {
        paths = build_output_paths(request.directory, expanded, true);
        // Either stream file is enough to pick this layout; the loop below then reports the other
        // one as missing if it is absent.
        if (!is_regular_file(paths.video) && !is_regular_file(paths.audio)) {
            keep(check, KeepReason::output_missing,
                 "No download of it is in " + request.directory + " (" + file_name_of(paths.video) + ", " +
                     file_name_of(paths.audio) + " or " + expanded + ".mpg).");
            return false;
        }
    }
    // Each file is recorded in check.files before its checks, so on failure the list ends with the
    // file that failed. The digests are collected in the order paths.files() gives, and the later
    // comparison with the module's outputs pairs them by that index.
    for (const std::string& file : paths.files()) {
        if (!is_regular_file(file)) {
            keep(check, KeepReason::output_missing, file + " is missing.");
            return false;
        }
        check.files.push_back(file);
        std::string text;
        std::optional<Sha256Digest> expected;
        if (platform::read_text_file(file + ".sha256", text)) {
            expected = parse_sha256sum_line(text, file_name_of(file));
        }
        if (!expected) {
            keep(check, KeepReason::checksum_missing,
                 file + " has no checksum file " + file_name_of(file) + ".sha256 that names it.");
            return false;
        }
        const FileDigest found = read_back_sha256(file);
        if (found.error != 0) {
            keep(check, KeepReason::checksum_mismatch,
                 file + " cannot be read: " + std::strerror(found.error) + ".");
            return false;
        }
        if (found.digest != *expected) {
            keep(check, KeepReason::checksum_mismatch,
                 file + " does not match its checksum file " + file_name_of(file) + ".sha256.");
            return false;
        }
        digests.push_back(*expected);
    }
    return true;
}

}  // namespace

std::vector<DownloadedEventCheck> check_downloaded_events(
    RecorderApi& api, MuxerFactory muxers, const DownloadedEventsRequest& request, std::atomic<bool>& halt,
    const std::function<void(std::string_view)>& log,
    const std::function<void(const DownloadProgress&)>& progress) {
    DownloadHooks hooks;
    hooks.log = log;
    hooks.progress = progress;
    EventDownloader downloader(api, std::move(muxers), hooks);
    std::vector<DownloadedEventCheck> checks;
    for (uint32_t row = 0; row < request.row_count; ++row) {
        // An empty is_selected selects nothing, and unselected rows get no entry in the result.
        if (!request.is_selected || !request.is_selected(row)) {
            continue;
        }
        DownloadedEventCheck check;
        check.row = row;
        StreamFileRecord record;
        if (api.get_stream_file_information(row, &record) != 0) {
            keep(check, KeepReason::undescribable,
                 "The module cannot describe event #" + std::to_string(row) + ".");
            checks.push_back(check);
            continue;
        }
        check.name = record.name;
        // The stop is tested after the row is described, so every remaining selected event still
        // gets its name and a stopped entry instead of being dropped.
        if (halt) {
            keep(check, KeepReason::stopped, "The check was stopped before it reached this event.");
            checks.push_back(check);
            continue;
        }
        log("\r\nChecking event '" + record.name + "'...");
        const std::string expanded = expand_pattern(request.pattern, record.name);
        OutputPaths paths;
        std::vector<Sha256Digest> digests;
        if (!check_files(request, expanded, paths, digests, check)) {
            log(" kept: " + check.reason);
            checks.push_back(check);
            continue;
        }
        // The same download again, into hashes only: what the module holds now, byte for byte.
        DownloadRequest again;
        again.pattern = request.pattern;
        again.directory = request.directory;
        // The outputs are recomputed in the mode the folder's files showed, so their count and
        // order line up with the digests.
        again.separate_streams = paths.separate_streams;
        const EventResult fresh = downloader.compute_outputs(again, row, halt);
        if (fresh.outcome == EventOutcome::stopped) {
            keep(check, KeepReason::stopped, "The check was stopped while the event was read.");
        } else if (fresh.outcome != EventOutcome::downloaded || fresh.outputs.size() != digests.size()) {
            keep(check, KeepReason::read_failed, "The event could not be read from the module.");
        } else {
            for (size_t i = 0; i < digests.size(); ++i) {
                // An output without a computed hash counts as differing, and the first difference
                // is enough to keep the event.
                if (!fresh.outputs[i].sha256 || *fresh.outputs[i].sha256 != digests[i]) {
                    keep(check, KeepReason::module_differs,
                         check.files[i] + " differs from the event on the module.");
                    break;
                }
            }
        }
        log(check.verified() ? std::string(" matches its download") : " kept: " + check.reason);
        checks.push_back(check);
    }
    return checks;
}

void delete_checked_events(RecorderApi& api, std::vector<DownloadedEventCheck>& checks,
                           const std::function<void(std::string_view)>& log) {
    // These are pointers into checks, so the vector must not change size while they are used; the
    // kept reasons set below land in the caller's entries.
    std::vector<DownloadedEventCheck*> order;
    for (DownloadedEventCheck& check : checks) {
        if (check.verified()) {
            order.push_back(&check);
        }
    }
    // From the highest row down, so that the rows still to be visited keep their ordinals.
    std::sort(order.begin(), order.end(),
              [](const DownloadedEventCheck* a, const DownloadedEventCheck* b) { return a->row > b->row; });
    for (DownloadedEventCheck* check : order) {
        StreamFileRecord record;
        // The row must still carry the checked name. With rows 2 and 5 passing, row 5 is handled
        // first, so row 2 still holds its event when it is reached.
        if (api.get_stream_file_information(check->row, &record) != 0 || record.name != check->name) {
            keep(*check, KeepReason::delete_failed, "The module no longer lists it where it was checked.");
            log("\r\nDeleting event '" + check->name + "'... ERROR ");
            continue;
        }
        check->deleted = api.delete_stream_file(record.name) == 0;
        if (!check->deleted) {
            keep(*check, KeepReason::delete_failed, "The module refused to delete it.");
        }
        log("\r\nDeleting event '" + record.name + (check->deleted ? "'... done " : "'... ERROR "));
    }
    // The closing line and the refresh happen even when nothing was deleted.
    log("\r\nFinished");
    api.refresh_file_system();
}

}  // namespace tapelift::engine
