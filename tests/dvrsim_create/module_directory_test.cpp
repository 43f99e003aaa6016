// The simulated recorder's module directory: formatted through the file system's sector path, then holding
// data files through the exports.

#include "dvrsim/module_directory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dvrsim/module_volume.h"
#include "recfs/public/log_sink.h"

namespace tapelift::dvrsim {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh module directory with a 262,144-sector volume (128 × 2048) at base LBA
// 4096, which is files only and not yet formatted.
class ModuleDirectoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // recfs log output is discarded during the test. TearDown restores the default sink by
        // passing nullptr.
        recfs::set_log_sink([](std::string_view) {});
        // The process id in the name keeps test processes running at the same time out of each
        // other's directories.
        dir_ = fs::temp_directory_path() / ("dvrsim_module_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ModuleVolumeSpec volume;
        volume.capacity_sectors = 128 * 2048;
        volume.base_lba = 4096;
        std::string error;
        ASSERT_TRUE(create_module_files(dir_, volume, error)) << error;
        module_ = ModuleDirectory::open(dir_, error);
        ASSERT_TRUE(module_) << error;
    }
    void TearDown() override {
        // module_ is released before its directory is deleted.
        module_.reset();
        fs::remove_all(dir_);
        recfs::set_log_sink(nullptr);
    }

    fs::path dir_;
    std::unique_ptr<ModuleDirectory> module_;
};

TEST_F(ModuleDirectoryTest, FormatsThenKeepsDataFilesUntilTheNextFormat) {
    // Until format runs, the file system does not mount, so data-file calls fail with that error.
    EXPECT_FALSE(module_->formatted());
    std::string error;
    EXPECT_FALSE(module_->write_data_file("SETTINGS.DAT", {1, 2, 3}, error));
    EXPECT_EQ(error, "the module's file system does not mount");

    ModuleLayoutRequest request;
    request.partition_sectors = module_->capacity_sectors();
    request.label = "QUORAX";
    ASSERT_TRUE(module_->format(request, error)) << error;
    EXPECT_TRUE(module_->formatted());

    std::vector<uint8_t> content(20000);
    for (size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    ASSERT_TRUE(module_->write_data_file("SETTINGS.DAT", content, error)) << error;
    EXPECT_EQ(module_->read_data_file("SETTINGS.DAT", error), content) << error;
    // A second write replaces the whole file, leaving none of the earlier 20,000 bytes.
    ASSERT_TRUE(module_->write_data_file("SETTINGS.DAT", {9}, error)) << error;  // replaced whole
    EXPECT_EQ(module_->read_data_file("SETTINGS.DAT", error), std::vector<uint8_t>{9}) << error;

    EXPECT_FALSE(module_->read_data_file("MISSING.DAT", error));
    EXPECT_EQ(error, "no data file MISSING.DAT");
    const std::string long_name(64, 'N');
    // A 64-character name is refused by name, before anything is written.
    EXPECT_FALSE(module_->write_data_file(long_name, content, error));
    EXPECT_EQ(error, "bad data file name " + long_name);

    // Formatting again wipes the data files, even with the same request.
    ASSERT_TRUE(module_->format(request, error)) << error;
    EXPECT_TRUE(module_->formatted());
    EXPECT_FALSE(module_->read_data_file("SETTINGS.DAT", error));
}

}  // namespace
}  // namespace tapelift::dvrsim
