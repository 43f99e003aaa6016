#pragma once
// Temporary recorder volumes for the driver tests: a volume table named by TAPELIFT_VOLUMES, module
// directories with CONFIG, VERSION, API and sparse window files, and a capture of the debug lines.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mediadrv/window_map.h"
#include "platform/debug_output.h"
#include "tests/support/temp_dir.h"

namespace tapelift::testing {

using mediadrv::kWindowBytes;

struct ModuleFiles {
    int32_t length = 16;
    int32_t base_lba = 0x800;
    int32_t param2 = 0x1234;
    int32_t param3 = 0x5678;
    std::vector<uint32_t> windows = {0};  // window files to create, each full-size and sparse
};

// Writes CONFIG (512 bytes), VERSION, API and the window files into `dir` (created when missing).
void make_module(const std::string& dir, const ModuleFiles& files = {});
void write_config(const std::string& dir, int32_t length, int32_t base_lba, int32_t param2, int32_t param3,
                  size_t file_size = 512);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_file(const std::string& path);
// Sector-sized pattern whose every byte depends on `seed`.
std::vector<uint8_t> sector_pattern(uint32_t seed, size_t sectors = 1);
void write_at(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_at(const std::string& path, uint64_t offset, size_t count);

// A volume table in a temporary directory, installed as TAPELIFT_VOLUMES for the test's lifetime.
class VolumeFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Appends a table line; `name` is a directory under the temporary directory unless it is absolute.
    // Returns the root directory with its trailing '/'.
    std::string add_volume(const std::string& name, const std::string& label, uint32_t serial,
                           const std::string& kind = "removable", bool create_directory = true);
    // Appends a line whose root field is taken as it stands (relative roots resolve from the working
    // directory).
    void add_table_line(const std::string& root_field, const std::string& label, uint32_t serial,
                        const std::string& kind);
    // add_volume plus a module in it.
    std::string add_module(const std::string& name, const std::string& label = "QUORAX",
                           uint32_t serial = 0x12345678, const ModuleFiles& files = {});
    void write_table();

    const std::string& table_path() const { return table_path_; }
    std::string dir() const { return temp_.string(); }
    std::string table_text() const;

    // Debug lines seen since SetUp.
    std::vector<std::string> debug_lines;

  private:
    TempDir temp_{"mediadrv"};
    std::string table_path_;
    std::vector<std::string> lines_;
    std::unique_ptr<platform::ScopedDebugSink> capture_;
};

}  // namespace tapelift::testing
