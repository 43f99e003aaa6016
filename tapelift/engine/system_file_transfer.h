#pragma once
// Copying system files between the module's data partition and the PC, and deleting them: the work of
// the System Partition dialog's "DVR >> PC", "PC >> DVR" and "Delete", free of any user interface.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tapelift/engine/data_file_api.h"
#include "tapelift/engine/outcome.h"
#include "tapelift/engine/system_file_list.h"
#include "tapelift/engine/system_file_parts.h"

namespace tapelift::engine {

inline constexpr std::string_view kSystemFileDownloadFinishedMessage = "Download Finished...";
inline constexpr std::string_view kSystemFileUploadFinishedMessage = "Upload Finished...";

// An upload is written under this name first and takes its real name only when complete, so that a
// failed or stopped upload never leaves a truncated file (or destroys the file it was to replace).
inline constexpr std::string_view kUploadTemporaryName = "~TAPELIFT.TMP";

// "Are you sure you want to permanently delete system file NAME?   "
std::string delete_system_file_question(std::string_view name);
// "DVR filename  NAME exists.  \n\nContinue and overwrite or Cancel?  "
std::string system_file_exists_question(std::string_view name);

struct TransferLimits {
    uint32_t chunk = kSystemFileChunk;
    uint64_t part_limit = kSystemFilePartLimit;
};

struct TransferHooks {
    std::function<void(std::string_view line)> log;               // one finished line, no line break
    std::function<void(uint64_t done, uint64_t total)> progress;  // after every chunk
    const std::atomic<bool>* stop = nullptr;                      // read once per chunk
};

struct TransferResult {
    bool done = false;                         // every byte was copied
    bool stopped = false;                      // a stop request ended the copy
    uint64_t bytes = 0;                        // bytes copied
    std::vector<std::filesystem::path> files;  // download: the PC files written (the parts)
    std::string error;                         // one sentence when neither done nor stopped
};

// Copies the data file of `row` to `target` and, past the part limit, to its numbered parts. Existing
// files of those paths are replaced. After a failure or a stop the incomplete PC files are removed: a
// partial copy must not pass for the file.
TransferResult download_system_file(DataFileApi& api, const SystemFileRow& row,
                                    const std::filesystem::path& target, const TransferHooks& hooks,
                                    const TransferLimits& limits = {});

// Copies the PC file `source` onto the module as `module_name` (at most 15 characters), replacing a data
// file of that name only once the new copy is complete.
TransferResult upload_system_file(DataFileApi& api, const std::filesystem::path& source,
                                  const std::string& module_name, const TransferHooks& hooks,
                                  const TransferLimits& limits = {});

// Saves copies of `rows` into `directory`, each under its own name, before the module loses them (an
// upload replacing a file, a format). Refused before anything is copied when a name cannot be a PC file
// name or a file of that name is already in the directory: the copy must not cost the user a PC file.
// `done` only when every copy is complete; complete copies stay even when a later one fails.
TransferResult save_system_files(DataFileApi& api, const std::vector<SystemFileRow>& rows,
                                 const std::filesystem::path& directory, const TransferHooks& hooks,
                                 const TransferLimits& limits = {});

// Removes the data file; the failure carries the library's status when it refuses.
Result<void> delete_system_file(DataFileApi& api, const std::string& name);

}  // namespace tapelift::engine
