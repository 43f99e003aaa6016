// libdevctl.so as programs load it: by name, exporting every command under its plain name, and failing
// each command cleanly when the raw media driver cannot be found.

#include <dlfcn.h>

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

const char* const kExports[] = {
    "SetTime",
    "GetVideoQuality",
    "SetVideoQuality",
    "MainGetMpegParam",
    "MainSetMpegParam",
    "MainCreateParamFile",
    "MainCreateDefaultParamFile",
    "MainRestartBoard",
    "CreateImg",
    "BurnImg",
    "GetDiskParametersEx",
    "FormatDiskPC",
    "SetupDiskEx",
    "FormatAndSetupDiskEx",
};

TEST(DevctlLibrary, ExportsEveryCommandByPlainName) {
    void* library = dlopen(TAPELIFT_LIB_DIR "/libdevctl.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name : kExports) {
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    }
    // Internals stay hidden.
    EXPECT_EQ(dlsym(library, "_ZN7CDevctl4sendEhhhSt4spanIKhLm18446744073709551615EE"), nullptr);
}

// Loads a copy of the library from a directory of its own, where neither its $ORIGIN nor the loader path
// holds the driver, and runs the commands. In a child process: no driver may be loaded already.
void run_without_driver(const fs::path& dir) {
    void* library = dlopen((dir / "libdevctl.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();

    using SetTimeFn =
        int32_t (*)(uint8_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
    using GetVideoQualityFn = int32_t (*)(uint8_t, uint8_t*, uint8_t*, uint8_t);
    using RestartFn = int32_t (*)(uint8_t);
    auto set_time = reinterpret_cast<SetTimeFn>(dlsym(library, "SetTime"));
    auto get_video_quality = reinterpret_cast<GetVideoQualityFn>(dlsym(library, "GetVideoQuality"));
    auto restart = reinterpret_cast<RestartFn>(dlsym(library, "MainRestartBoard"));
    ASSERT_TRUE(set_time && get_video_quality && restart);

    EXPECT_EQ(dlopen("libmediadrv.so", RTLD_NOW | RTLD_NOLOAD), nullptr);
    EXPECT_EQ(set_time(1, 30, 45, 13, 15, 6, 0xD9, 0x07), 0);
    uint8_t q1 = 7, q2 = 7;
    EXPECT_EQ(get_video_quality(1, &q1, &q2, 0), 0);
    EXPECT_EQ(q1, 0);
    EXPECT_EQ(q2, 0);
    EXPECT_EQ(restart(1), 0);
}

TEST(DevctlLibrary, WithoutTheDriverEveryCommandFailsCleanly) {
    const tapelift::testing::TempDir dir("devctl-alone");
    fs::copy_file(TAPELIFT_LIB_DIR "/libdevctl.so", dir / "libdevctl.so");
    // A fresh process, not a fork of this one: the other test may have loaded the driver here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            run_without_driver(dir);
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
