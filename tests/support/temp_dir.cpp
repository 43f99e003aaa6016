/*
 * TempDir makes a unique directory with mkdtemp. Unless keep() was called, its destructor unmounts
 * everything inside the directory before removing the tree, ignoring errors. read_file reads in 64
 * KiB chunks, up to a limit.
 */
#include "temp_dir.h"

#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace tapelift::testing {

namespace fs = std::filesystem;

namespace {

// Mount points at or below `dir`, deepest first.
std::vector<std::string> mounts_below(const std::string& dir) {
    std::vector<std::string> found;
    std::ifstream mountinfo("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mountinfo, line)) {
        std::istringstream fields(line);
        std::string id, parent, devices, root, mount_point;
        fields >> id >> parent >> devices >> root >> mount_point;
        // Appending "/" before the prefix test keeps a sibling such as /tmp/x-10 from matching
        // /tmp/x-1.
        if (mount_point == dir || mount_point.rfind(dir + "/", 0) == 0) {
            // Inserting at the front reverses mountinfo's order, so later mounts, such as one
            // nested in another, are detached first.
            found.insert(found.begin(), mount_point);
        }
    }
    return found;
}

}  // namespace

TempDir::TempDir(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the XXXXXX in place, so the pattern becomes the path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary directory from " + pattern);
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    if (keep_) {
        return;
    }
    for (const std::string& mount_point : mounts_below(path_.string())) {
        ::umount2(mount_point.c_str(), MNT_DETACH);
    }
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string TempDir::sub(const std::string& name) const {
    const fs::path dir = path_ / name;
    fs::create_directories(dir);
    return dir.string();
}

std::string read_file(const fs::path& path, size_t limit) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    char buffer[65536];
    // A short final read fails yet still sets gcount, so the last partial chunk is kept; min trims
    // the append so the text stops at exactly `limit` bytes.
    while (text.size() < limit && in.read(buffer, sizeof buffer).gcount() > 0) {
        text.append(buffer, std::min<size_t>(static_cast<size_t>(in.gcount()), limit - text.size()));
    }
    return text;
}

}  // namespace tapelift::testing
