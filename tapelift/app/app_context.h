#pragma once
// What outlives every dialog: the application state, the library entry points bound at start-up and the
// module session over them. The main window owns one; dialogs get it by reference.

#include <functional>
#include <memory>

class QWidget;

#include "tapelift/app/app_state.h"
#include "tapelift/engine/library_calls.h"
#include "tapelift/engine/module_session.h"

namespace tapelift::app {

struct AppContext {
    AppState state;
    engine::LibraryCalls calls;
    std::unique_ptr<engine::ModuleSession> session;  // made once `calls` is bound

    // Opens the Setup Disk dialog for the drive chosen in format mode; empty until that dialog exists.
    std::function<void(QWidget* parent)> open_setup_disk;

    // Command ids of the main window (menu 128), shared by the menu, the toolbar and the Quick Start menu.
    enum Command : int {
        kVideoEvents = 32771,
        kSystemPartition = 32774,
        kSystemSettings = 32776,
        kEject = 32777,
        kEjectAlt = 32778,
        kReload = 32780,
        kSelectDisk = 32784,
        kQuickStart = 32785,
        kFormatDisk = 32786,
        kAbout = 57664,
        kExit = 57665,
    };
};

}  // namespace tapelift::app
