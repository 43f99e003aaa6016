#pragma once
// A fresh directory under the system's temporary directory, removed with everything in it when the
// object goes (anything mounted below it is detached first, so a FUSE test cannot leave it behind).

#include <filesystem>
#include <limits>
#include <string>

namespace tapelift::testing {

class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "tapelift-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string string() const { return path_.string(); }
    const char* c_str() const { return path_.c_str(); }
    operator const std::filesystem::path&() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }
    // Creates the subdirectory (and its parents) and returns its path.
    std::string sub(const std::string& name) const;
    // Leaves the directory behind, for a failed test's evidence.
    void keep() { keep_ = true; }

  private:
    std::filesystem::path path_;
    bool keep_ = false;
};

// The file's bytes, at most `limit` of them; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path, size_t limit = std::numeric_limits<size_t>::max());

}  // namespace tapelift::testing
