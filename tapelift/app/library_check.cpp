/*
 * Loads the program's shared libraries in a fixed table order, checks them and copies each needed
 * entry-point address into LibraryCalls. DirectoryLoader looks for each library first in folders
 * next to the running program, then on the dynamic loader's path. check_libraries walks kLibraries
 * and asks the loader for each handle. It verifies the table's function names, then the kBindings
 * entries of that library. The addresses are gathered in a local copy and reach the caller's
 * LibraryCalls only when every library and name was found, so a failed check leaves the caller's
 * table as it was.
 */
#include "tapelift/app/library_check.h"

#include <dlfcn.h>

#include <QString>
#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tapelift/app/message_box.h"

#ifndef TAPELIFT_LIBDIR_FROM_BINDIR
// The path is relative to the program's folder. When the build does not define it, both searched
// folders are the same and program_loader keeps just one.
#define TAPELIFT_LIBDIR_FROM_BINDIR "../lib"
#endif

namespace tapelift::app {

// Shown after any failure, after the library's own message if it has one.
const char* const kLoadTimeError =
    "Tapelift load-time error: I am unable to load the required libraries...  ";

namespace {

// Names that must resolve in each library; the first one not found stops the check. Some of these
// are not bound into LibraryCalls, and kBindings names functions absent from these lists, so both
// sets are looked up.
constexpr std::array<const char*, 2> kCombineFunctions = {"CombinePes2Prog", "CombineOnTheFly"};
constexpr std::array<const char*, 11> kDevctlFunctions = {
    "SetTime",          "SetVideoQuality",  "GetVideoQuality",      "CreateImg",           "BurnImg",
    "MainGetMpegParam", "MainSetMpegParam", "FormatAndSetupDiskEx", "GetDiskParametersEx", "SetupDiskEx",
    "FormatDiskPC"};
constexpr std::array<const char*, 7> kMediadrvFunctions = {"FindFirstDrive", "FindNextDrive", "CloseDrive",
                                                           "EjectDrive",     "EraseLabel",    "WriteCtrl",
                                                           "GetDeviceDesc"};
constexpr std::array<const char*, 48> kRecfsFunctions = {"InitSimulation",
                                                         "StopSimulation",
                                                         "RefreshFileSystem",
                                                         "SimSetDrive",
                                                         "SimSetDrives",
                                                         "MainOpenStreamFile",
                                                         "MainCreateStreamFile",
                                                         "MainGetNumberofStreamFiles",
                                                         "MainDeleteStreamFileEx",
                                                         "MainDeleteStreamFile",
                                                         "MainGetNumberofStreamFilesEx",
                                                         "MainGetStreamFileInformation",
                                                         "MainGetStreamFileInformationEx",
                                                         "MainGetNumberOfDataFileEx",
                                                         "MainGetDataFileInformationEx",
                                                         "MainGetNumberOfDataFile",
                                                         "MainGetDataFileInformation",
                                                         "MainOpenStreamFileEx",
                                                         "MainCloseStreamFile",
                                                         "MainAllocIdx",
                                                         "MainIdxFree",
                                                         "MainIdxGetLBAInfo",
                                                         "MainIdxRead",
                                                         "MainIdxSeek",
                                                         "MainIdxSeekByLBA",
                                                         "MainGetStreamPhysFileLength",
                                                         "MainGetStreamPartitionPhysFreeSpace",
                                                         "MainGetStreamPartitionPhysFreeSpaceEx",
                                                         "MainGetDataPartitionFreeSpaceEx",
                                                         "MainCreateDataFile",
                                                         "MainCreateDataFileEx",
                                                         "MainDeleteDataFileEx",
                                                         "MainDeleteDataFile",
                                                         "MainOpenDataFile",
                                                         "MainOpenDataFileEx",
                                                         "MainGetDataFileSize",
                                                         "MainReadDataFile",
                                                         "MainWriteDataFile",
                                                         "MainSetDataFilePosition",
                                                         "MainGetDataFilePosition",
                                                         "MainCloseDataFile",
                                                         "MainLBAToTime",
                                                         "MCH_InitializeInject",
                                                         "MCH_InitializeRecording",
                                                         "MCH_StartRecording",
                                                         "MCH_RecordCont",
                                                         "MCH_StopRecording",
                                                         "MCH_CloseRecording"};

// The platform's user-interface library: the program cannot have started without it, but a check that
// names it keeps the table whole.
constexpr std::array<CheckedLibrary, 5> kLibraries = {{
    {"Combine", "libcombine.so", "Cannot load: Combine", kCombineFunctions, false},
    {"devctl", "libdevctl.so", "Cannot load: devctl", kDevctlFunctions, false},
    {"mediadrv", "libmediadrv.so", "Cannot load: mediadrv", kMediadrvFunctions, false},
    {"recfs", "librecfs.so", nullptr, kRecfsFunctions, false},
    {"libQt6Widgets.so.6", "libQt6Widgets.so.6", "Cannot load: libQt6Widgets.so.6", {}, true},
}};

// Every entry point of LibraryCalls, by the library that exports it.
struct Binding {
    // Compared with CheckedLibrary::load_name, so the Qt entry matches no binding.
    const char* library;
    const char* name;
    // Stores the looked-up address into one LibraryCalls member, cast to that member's pointer
    // type.
    void (*bind)(engine::LibraryCalls& calls, void* address);
};

// Stringises the member, so the symbol looked up has the member's own name. It casts the untyped
// address to the member's declared function-pointer type through decltype. The lambda captures
// nothing, so it converts to Binding's plain function pointer.
#define TAPELIFT_BIND(library, member)                                                        \
    Binding {                                                                                 \
        library, #member, [](engine::LibraryCalls& calls, void* address) {                    \
            calls.member = reinterpret_cast<decltype(engine::LibraryCalls::member)>(address); \
        }                                                                                     \
    }

// Checked per library, in this order, after that library's function list. The first name that does
// not resolve ends the whole check and becomes failed_function.
const Binding kBindings[] = {
    TAPELIFT_BIND("mediadrv", FindFirstDrive),
    TAPELIFT_BIND("mediadrv", FindNextDrive),
    TAPELIFT_BIND("mediadrv", GetDriveParams),
    TAPELIFT_BIND("mediadrv", CloseDrive),
    TAPELIFT_BIND("mediadrv", EjectDrive),
    TAPELIFT_BIND("mediadrv", EraseLabel),
    TAPELIFT_BIND("mediadrv", WriteCtrl),
    TAPELIFT_BIND("mediadrv", GetDeviceDesc),
    TAPELIFT_BIND("recfs", SimSetDrive),
    TAPELIFT_BIND("recfs", SimSetDrives),
    TAPELIFT_BIND("recfs", InitSimulation),
    TAPELIFT_BIND("recfs", RefreshFileSystem),
    TAPELIFT_BIND("recfs", StopSimulation),
    TAPELIFT_BIND("recfs", MainGetNumberofStreamFiles),
    TAPELIFT_BIND("recfs", MainGetStreamFileInformation),
    TAPELIFT_BIND("recfs", MainOpenStreamFile),
    TAPELIFT_BIND("recfs", MainCloseStreamFile),
    TAPELIFT_BIND("recfs", MainDeleteStreamFile),
    TAPELIFT_BIND("recfs", MainGetStreamPhysFileLength),
    TAPELIFT_BIND("recfs", MainGetStreamPartitionPhysFreeSpace),
    TAPELIFT_BIND("recfs", MainAllocIdx),
    TAPELIFT_BIND("recfs", MainIdxFree),
    TAPELIFT_BIND("recfs", MainIdxGetLBAInfo),
    TAPELIFT_BIND("recfs", MainIdxRead),
    TAPELIFT_BIND("recfs", MainIdxSeek),
    TAPELIFT_BIND("recfs", MainCheckModule),
    TAPELIFT_BIND("recfs", MainGetNumberOfDataFile),
    TAPELIFT_BIND("recfs", MainGetDataFileInformation),
    TAPELIFT_BIND("recfs", MainCreateDataFile),
    TAPELIFT_BIND("recfs", MainOpenDataFile),
    TAPELIFT_BIND("recfs", MainCloseDataFile),
    TAPELIFT_BIND("recfs", MainReadDataFile),
    TAPELIFT_BIND("recfs", MainWriteDataFile),
    TAPELIFT_BIND("recfs", MainRenameDataFile),
    TAPELIFT_BIND("recfs", MainDeleteDataFile),
    TAPELIFT_BIND("recfs", MainGetDataPartitionFreeSpace),
    TAPELIFT_BIND("Combine", CombineCreate),
    TAPELIFT_BIND("Combine", CombineDestroy),
    TAPELIFT_BIND("Combine", CombineOnTheFly),
    TAPELIFT_BIND("Combine", CombineFlush),
    TAPELIFT_BIND("devctl", SetTime),
    TAPELIFT_BIND("devctl", GetVideoQuality),
    TAPELIFT_BIND("devctl", SetVideoQuality),
    TAPELIFT_BIND("devctl", MainGetMpegParam),
    TAPELIFT_BIND("devctl", MainSetMpegParam),
    TAPELIFT_BIND("devctl", MainCreateParamFile),
    TAPELIFT_BIND("devctl", MainCreateDefaultParamFile),
    TAPELIFT_BIND("devctl", MainRestartBoard),
    TAPELIFT_BIND("devctl", CreateImg),
    TAPELIFT_BIND("devctl", BurnImg),
    TAPELIFT_BIND("devctl", GetDiskParametersEx),
    TAPELIFT_BIND("devctl", FormatDiskPC),
    TAPELIFT_BIND("devctl", SetupDiskEx),
};

#undef TAPELIFT_BIND

// Follows the /proc/self/exe link to the running binary. On any error it returns an empty path,
// and program_loader then searches no folders of its own.
std::filesystem::path program_directory() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : program.parent_path();
}

}  // namespace

std::span<const CheckedLibrary> checked_libraries() {
    return kLibraries;
}

DirectoryLoader::DirectoryLoader(std::vector<std::string> directories, bool loader_path)
    : directories_(std::move(directories)), loader_path_(loader_path) {}

// A system library skips the folders and goes straight to the loader path. For the others, a
// folder whose file exists but fails to load does not stop the search; RTLD_NOW binds every symbol
// at once, so an unresolved dependency fails here. The next folder is tried, and the loader path
// only when loader_path_ allows it. RTLD_LOCAL keeps the library's symbols out of the global
// namespace, so lookups go through the returned handle.
void* DirectoryLoader::open(const CheckedLibrary& library) {
    if (!library.system_library) {
        for (const std::string& directory : directories_) {
            const std::filesystem::path candidate = std::filesystem::path(directory) / library.file_name;
            std::error_code error;
            if (!std::filesystem::exists(candidate, error)) {
                continue;
            }
            if (void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL); handle != nullptr) {
                return handle;
            }
        }
        if (!loader_path_) {
            return nullptr;
        }
    }
    // Plain file name, so the dynamic loader's own search rules apply.
    return dlopen(library.file_name, RTLD_NOW | RTLD_LOCAL);
}

// Null when the handle does not export the name, which check_libraries reports as the failed
// function.
void* DirectoryLoader::find(void* handle, const char* name) {
    return dlsym(handle, name);
}

// Example: a program at /opt/t/bin/tapelift gives /opt/t/lib after lexical normalisation. A second
// relative entry that normalises to the same folder is dropped. The loader path stays enabled, so
// a library installed system-wide is still found.
DirectoryLoader program_loader() {
    std::vector<std::string> directories;
    const std::filesystem::path here = program_directory();
    if (!here.empty()) {
        // The build tree keeps libraries in ../lib; an installed tree in its own library folder.
        for (const char* relative : {"../lib", TAPELIFT_LIBDIR_FROM_BINDIR}) {
            std::string directory = (here / relative).lexically_normal().string();
            if (std::find(directories.begin(), directories.end(), directory) == directories.end()) {
                directories.push_back(std::move(directory));
            }
        }
    }
    return DirectoryLoader(std::move(directories), true);
}

// Stops at the first failure. A library that cannot be opened sets failed_library, leaves
// failed_function empty and is not added to loaded. One that opens is added to loaded before its
// names are checked, so on a missing function the last entry of loaded equals failed_library.
// Handles are never closed here, and the bound addresses depend on that.
LibraryCheckResult check_libraries(LibraryLoader& loader, engine::LibraryCalls& calls,
                                   const std::function<void(const char*)>& message) {
    LibraryCheckResult result;
    // Filled here and copied out only after the last library passes, so any early return leaves
    // the caller's calls untouched.
    engine::LibraryCalls bound;
    for (const CheckedLibrary& library : kLibraries) {
        void* handle = loader.open(library);
        if (handle == nullptr) {
            // recfs has no message of its own, so its failure shows only the load-time error. An
            // empty callback silences every library message.
            if (library.message != nullptr && message) {
                message(library.message);
            }
            result.failed_library = library.load_name;
            return result;
        }
        result.loaded.emplace_back(library.load_name);
        for (const char* function : library.functions) {
            if (loader.find(handle, function) == nullptr) {
                result.failed_library = library.load_name;
                result.failed_function = function;
                return result;
            }
        }
        // Bindings of other libraries are skipped here and bound when their library's turn comes.
        for (const Binding& binding : kBindings) {
            if (std::strcmp(binding.library, library.load_name) != 0) {
                continue;
            }
            void* address = loader.find(handle, binding.name);
            if (address == nullptr) {
                result.failed_library = library.load_name;
                result.failed_function = binding.name;
                return result;
            }
            binding.bind(bound, address);
        }
    }
    calls = bound;
    result.passed = true;
    return result;
}

// Example: when devctl cannot be loaded, the user sees "Cannot load: devctl" and then
// kLoadTimeError. When a function is missing, or recfs fails to load, only kLoadTimeError appears.
// Both boxes have no parent, since no window exists yet.
bool run_startup_library_check(LibraryLoader& loader, engine::LibraryCalls& calls) {
    const QString caption = QStringLiteral("Tapelift");
    const LibraryCheckResult result = check_libraries(loader, calls, [&](const char* text) {
        MessageBoxes::information(nullptr, caption, QString::fromUtf8(text), QMessageBox::Critical);
    });
    if (!result.passed) {
        MessageBoxes::information(nullptr, caption, QString::fromUtf8(kLoadTimeError), QMessageBox::Critical);
    }
    return result.passed;
}

}  // namespace tapelift::app
