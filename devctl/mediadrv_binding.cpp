/*
 * Opens the raw media driver with dlopen, first through the loader's search path and then from
 * this library's own directory, and wraps its WriteCtrl and ReadCtrl in a MailboxTransport. Both
 * wrappers share ownership of the open handle, so the driver stays loaded while either function is
 * held and is closed when the last copy goes. Every failure yields an empty transport and one
 * debug message.
 */
#include "devctl/mediadrv_binding.h"

#include <dlfcn.h>

#include <memory>
#include <string>

#include "platform/debug_output.h"

namespace tapelift::devctl {
namespace {

using tapelift::platform::debug_output;

constexpr const char* kMediadrvFile = "libmediadrv.so";

using WriteCtrlFn = int32_t (*)(uint8_t, int32_t, const void*);
using ReadCtrlFn = int32_t (*)(uint8_t, int32_t, void*);

// Keeps the driver loaded for as long as a transport refers to its functions.
struct LoadedLibrary {
    void* handle = nullptr;
    ~LoadedLibrary() {
        if (handle != nullptr) {
            dlclose(handle);
        }
    }
};

// The driver normally sits next to this library; the loader path (our own RUNPATH includes $ORIGIN) finds it
// first, the explicit sibling path covers builds without one.
void* open_mediadrv(std::string& error) {
    // RTLD_NOW resolves all of the driver's symbols at open time, so a driver with unresolved
    // dependencies fails here instead of at its first call.
    if (void* handle = dlopen(kMediadrvFile, RTLD_NOW); handle != nullptr) {
        return handle;
    }
    // The reason is kept from the first attempt; a failing sibling-path attempt does not replace
    // it.
    const char* reason = dlerror();
    error = reason != nullptr ? reason : "not found";
    Dl_info info{};
    // dladdr on a function of this library yields the path of the file that holds it, whose
    // directory is where the driver is looked for.
    if (dladdr(reinterpret_cast<void*>(&open_mediadrv), &info) != 0 && info.dli_fname != nullptr) {
        std::string path = info.dli_fname;
        const auto slash = path.rfind('/');
        if (slash != std::string::npos) {
            // Keeps the directory with its trailing slash, so /opt/x/libdevctl.so becomes
            // /opt/x/libmediadrv.so.
            path.resize(slash + 1);
            path += kMediadrvFile;
            if (void* handle = dlopen(path.c_str(), RTLD_NOW); handle != nullptr) {
                return handle;
            }
        }
    }
    return nullptr;
}

}  // namespace

MailboxTransport bind_mediadrv() {
    // Shared so each lambda can hold a copy; when binding fails the last reference drops on return
    // and the destructor closes any open handle.
    auto library = std::make_shared<LoadedLibrary>();
    std::string error;
    library->handle = open_mediadrv(error);
    if (library->handle == nullptr) {
        debug_output(std::string("devctl: cannot load ") + kMediadrvFile + ": " + error);
        // An empty transport has no functions, so bound() reports false.
        return {};
    }
    auto write_ctrl = reinterpret_cast<WriteCtrlFn>(dlsym(library->handle, "WriteCtrl"));
    auto read_ctrl = reinterpret_cast<ReadCtrlFn>(dlsym(library->handle, "ReadCtrl"));
    if (write_ctrl == nullptr || read_ctrl == nullptr) {
        debug_output(std::string("devctl: ") + kMediadrvFile + " lacks WriteCtrl or ReadCtrl");
        return {};
    }
    MailboxTransport transport;
    // Capturing `library` keeps the driver mapped for as long as this function object or any copy
    // of it lives.
    transport.write = [library, write_ctrl](uint8_t drive, int32_t count, const void* buffer) {
        return write_ctrl(drive, count, buffer);
    };
    transport.read = [library, read_ctrl](uint8_t drive, int32_t count, void* buffer) {
        return read_ctrl(drive, count, buffer);
    };
    return transport;
}

}  // namespace tapelift::devctl
