#pragma once
// The start-up check of the four libraries: each is loaded by name and every function the program calls is
// looked up, so a damaged or mismatched installation stops with one clear message before any window opens,
// and every library call afterwards goes through the entry points bound here.

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "tapelift/engine/library_calls.h"

namespace tapelift::app {

struct CheckedLibrary {
    const char* load_name;  // as the check names it
    const char* file_name;  // what is loaded
    const char* message;    // shown when the library cannot be loaded; null: nothing of its own
    std::span<const char* const> functions;  // looked up in this order
    bool system_library;                     // found on the loader path only, never in our library folder
};

// The libraries in the order they are checked.
std::span<const CheckedLibrary> checked_libraries();

// Where libraries come from; tests point it at a folder of their own.
class LibraryLoader {
  public:
    virtual ~LibraryLoader() = default;
    virtual void* open(const CheckedLibrary& library) = 0;
    virtual void* find(void* handle, const char* name) = 0;
};

// Looks in `directories` in order, then (when `loader_path`) lets the loader search by file name.
class DirectoryLoader : public LibraryLoader {
  public:
    DirectoryLoader(std::vector<std::string> directories, bool loader_path);
    void* open(const CheckedLibrary& library) override;
    void* find(void* handle, const char* name) override;

  private:
    std::vector<std::string> directories_;
    bool loader_path_;
};

// The program's own: the library folder next to the program, then the loader path.
DirectoryLoader program_loader();

struct LibraryCheckResult {
    bool passed = false;
    std::string failed_library;       // load name; empty when passed
    std::string failed_function;      // empty when the library itself could not be loaded
    std::vector<std::string> loaded;  // load names, in order
};

// Loads and looks up everything, binding `calls` as it goes. Besides the functions of the table, every
// other entry point of LibraryCalls must be found as well (a missing one would be a null call later).
// `message` receives the library's own message when a library cannot be loaded.
LibraryCheckResult check_libraries(LibraryLoader& loader, engine::LibraryCalls& calls,
                                   const std::function<void(const char*)>& message);

// The check as start-up runs it: the messages go through the message-box layer, the load-time error last.
bool run_startup_library_check(LibraryLoader& loader, engine::LibraryCalls& calls);

extern const char* const kLoadTimeError;

}  // namespace tapelift::app
