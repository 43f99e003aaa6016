/*
 * Creates a module image with dvrsim, serves it over FUSE at a mount point and writes a client
 * volume table that lists that mount. It then has a module session find, bind and mount the first
 * candidate drive, and fills the application state the way a Drive Selection of it would. status()
 * parses the recorder's JSON status file under the mount, so it needs a successful start() first.
 * The free helpers read and write whole files and make repeatable byte patterns.
 */
#include "tests/desktop_system/served_module.h"

#include <QFile>
#include <cstdlib>
#include <fstream>

#include "tapelift/engine/library_calls.h"
#include "tapelift/engine/module_session.h"

namespace tapelift::testing {

bool ServedModule::start(bool no_disk, std::string& why, bool& skip) {
    skip = false;
    // A missing FUSE is reported as a skip, not a failure.
    if (!fuse_available(why)) {
        skip = true;
        return false;
    }
    module_ = scratch_.sub("module");
    mount_ = scratch_.sub("mnt");
    table_ = scratch_.string() + "/volumes";
    std::string output;
    // A nonzero dvrsim exit fails the start, and its captured output becomes the reason.
    if (run_dvrsim({"create", module_, "--size", "64M", "--volumes", table_}, output) != 0) {
        why = output;
        return false;
    }
    std::vector<std::string> args = {module_, "--mount", mount_, "--volumes", table_};
    if (no_disk) {
        args.push_back("--no-disk");
    }
    if (!server_.start(args, mount_, why)) {
        // Only a server error that mentions "cannot mount" counts as a skip; any other server
        // failure is a real failure.
        skip = why.find("cannot mount") != std::string::npos;
        return false;
    }
    // An unrelated volume first: the file system cannot bind drive index 0.
    const std::string other = scratch_.sub("other");
    client_table_ = scratch_.string() + "/client-volumes";
    {
        // The block scope closes the stream, so the table is on disk before the session reads it.
        std::ofstream out(client_table_);
        out << other << "/\tOTHER\t12345678\tfixed\n";
        out << mount_ << "/\tQUORAX\t9999ABCD\tremovable\n";
    }
    ::setenv("TAPELIFT_VOLUMES", client_table_.c_str(), 1);
    ::setenv("TAPELIFT_RECFS_LOG", "off", 1);

    ctx_.calls = engine::linked_library_calls();
    ctx_.session = std::make_unique<engine::ModuleSession>(ctx_.calls, "Tapelift");
    ctx_.session->set_marker(ctx_.state.drive_marker);
    const std::vector<engine::DriveCandidate> candidates = ctx_.session->find_candidates();
    if (candidates.empty()) {
        why = "the served module is not a candidate";
        return false;
    }
    // Only the first candidate is used.
    const int32_t id = candidates.front().drive_id;
    const engine::MountResult mounted = ctx_.session->bind_and_mount(id);
    if (!mounted) {
        why = mounted.sentence(id);
        return false;
    }
    app::AppState& s = ctx_.state;
    s.drive_cursor = id;
    s.selected_drive_id = id;
    s.selected_index = 0;
    // Slot 0 is filled to match selected_index 0.
    s.candidate_ids[0] = id;
    s.device_ids[0] = id;
    s.candidate_names[0] = "Drive 1";
    s.drive_name_for_format = "Drive 1";
    s.saved_main_title = "Tapelift";
    return true;
}

nlohmann::json ServedModule::status() const {
    return nlohmann::json::parse(read_file(mount_ + "/.recorder-status.json"));
}

QByteArray read_bytes(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        // An unreadable file gives the bytes "<missing>" rather than an empty array, so it never
        // compares equal to an empty file.
        return QByteArray("<missing>");
    }
    return file.readAll();
}

void write_bytes(const std::string& path, const QByteArray& bytes) {
    QFile file(QString::fromStdString(path));
    // Truncate drops any longer old content, so the file holds exactly `bytes`.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(bytes);
    }
}

QByteArray pattern_bytes(int size, int seed) {
    QByteArray bytes(size, '\0');
    // Each step shifts and XORs a 32-bit state, so the same size and seed always give the same
    // bytes, and different seeds start from different states.
    uint32_t x = 2463534242u + static_cast<uint32_t>(seed);
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<char>(x & 0xff);
    }
    return bytes;
}

}  // namespace tapelift::testing
