#pragma once
// A freshly formatted in-memory module mounted on slot 0, the library reset around each test and its log
// captured.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "recfs/format/module_formatter.h"
#include "recfs/frame/log.h"
#include "recfs/frame/simulation.h"
#include "tests/support/memory_module.h"

namespace tapelift::recfs::testing {

using tapelift::testing::MemoryModule;

class FormattedModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_library_state();
        set_log_sink([this](std::string_view line) { log_.emplace_back(line); });
    }
    void TearDown() override { reset_library_state(); }

    // Formats a module with these options and mounts it on slot 0; the mount's result.
    int32_t format_and_mount(const FormatOptions& options) {
        module_ = std::make_shared<MemoryModule>(options.base_lba);
        ModuleFormatter formatter(options);
        EXPECT_TRUE(formatter.format(*module_)) << formatter.error();
        geometry_ = formatter.geometry();
        return mount_module();
    }
    int32_t format_and_mount(uint64_t capacity_sectors = 64 * 2048, uint32_t data_sectors_per_block = 16) {
        FormatOptions options;
        options.capacity_sectors = capacity_sectors;
        options.data_sectors_per_block = data_sectors_per_block;
        return format_and_mount(options);
    }
    int32_t mount_module() {
        set_sector_backend(module_);
        sim_set_drives(0, 1);
        return init_simulation(1);
    }
    // StopSimulation, then a fresh mount of the same module.
    int32_t stop_and_remount() {
        stop_simulation();
        return mount_module();
    }

    bool logged(const std::string& text) const {
        for (const auto& line : log_) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    std::shared_ptr<MemoryModule> module_;
    ModuleGeometry geometry_;
    std::vector<std::string> log_;
};

// A record of a u32 count followed by the bytes.
inline std::vector<uint8_t> counted(const std::string& bytes) {
    std::vector<uint8_t> record(4 + bytes.size());
    const auto n = static_cast<uint32_t>(bytes.size());
    record[0] = static_cast<uint8_t>(n);
    record[1] = static_cast<uint8_t>(n >> 8);
    record[2] = static_cast<uint8_t>(n >> 16);
    record[3] = static_cast<uint8_t>(n >> 24);
    std::copy(bytes.begin(), bytes.end(), record.begin() + 4);
    return record;
}

inline uint32_t count_of(const std::vector<uint8_t>& record) {
    return record[0] | (record[1] << 8) | (record[2] << 16) | (uint32_t(record[3]) << 24);
}

}  // namespace tapelift::recfs::testing
