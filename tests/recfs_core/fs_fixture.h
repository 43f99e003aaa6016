#pragma once
// A file-system test: the library reset, an in-memory module as sector backend, the log captured.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_image.h"
#include "recfs/filesys/file_system.h"

namespace tapelift::recfs::test {

class FsTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Installs the module on slot 0 and mounts it.
    int32_t mount(std::shared_ptr<ModuleImage> module);
    int32_t remount();
    // The library's reset, the log still captured.
    void reset_library();

    bool logged(const std::string& text) const;  // some line contains the text
    int count_logged(const std::string& text) const;
    void clear_log() { log_.clear(); }

    // A file whose block i is filled with the byte seed + i, created, written and closed.
    FileHandle make_file(const std::string& name, int blocks, uint8_t seed, uint32_t partition_id = 2);
    std::vector<uint8_t> pattern(int blocks, uint8_t seed) const;
    // The whole file from block 0.
    std::vector<uint8_t> read_all(const std::string& name, uint32_t partition_id = 2);

    std::shared_ptr<ModuleImage> module_;
    std::vector<std::string> log_;
    uint32_t block_bytes_ = 512;
};

// Chains of copy k of a partition on disk: no cluster in two chains or twice in one, none free, every link
// inside the partition. Returns a description of the first problem, empty when sound.
std::string check_copy_on_disk(ModuleImage& module, int position, int copy);

}  // namespace tapelift::recfs::test
