// CTapeliftApp: start-up of the desktop program.

#include <QApplication>
#include <QStringList>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tapelift/app/app_context.h"
#include "tapelift/app/app_state.h"
#include "tapelift/app/library_check.h"
#include "tapelift/app/main_frame.h"
#include "tapelift/dialogs/disk_data_directory.h"
#include "tapelift/dialogs/disk_directory.h"
#include "tapelift/dialogs/pvr_control.h"
#include "tapelift/dialogs/setup_disk.h"
#include "tapelift/engine/read_only.h"

namespace {

// Owns the QApplication, the AppContext and the main window. Members are destroyed in reverse
// order, so the frame, which holds a reference to ctx_, goes before the context and the
// application.
class CTapeliftApp {
  public:
    // QApplication keeps a reference to argc, which stays valid because main's argc outlives this
    // object.
    CTapeliftApp(int& argc, char** argv) : application_(argc, argv) {}

    int run() {
        QCoreApplication::setOrganizationName(QStringLiteral("Brimwell"));
        QCoreApplication::setApplicationName(QStringLiteral("Tapelift"));

        tapelift::app::DirectoryLoader loader = tapelift::app::program_loader();
        // The check must pass before the session is made, because the session is built over
        // ctx_.calls, which the check binds only on success.
        if (!tapelift::app::run_startup_library_check(loader, ctx_.calls)) {
            return EXIT_FAILURE;
        }
        ctx_.session = std::make_unique<tapelift::engine::ModuleSession>(ctx_.calls, "Tapelift");

        frame_ = std::make_unique<CMainFrame>(ctx_);
        register_system_dialogs();
        // The openers capture this, which stays valid because the frame that stores them is
        // destroyed first.
        frame_->register_opener(tapelift::app::AppContext::kVideoEvents, [this](QWidget* parent) {
            CDiskDirectory dialog(ctx_, parent);
            dialog.exec();
        });
        frame_->show();
        frame_->repaint();
        // Read after show and before the first select_disk, so it is the plain title that
        // main_caption later extends.
        ctx_.state.saved_main_title = frame_->windowTitle().toStdString();

        // Qt has taken its own options out of the list already.
        std::vector<std::string> arguments;
        const QStringList list = QCoreApplication::arguments();
        for (qsizetype i = 1; i < list.size(); ++i) {
            arguments.push_back(list[i].toStdString());
        }
        tapelift::app::apply_switches(ctx_.state, arguments);
        // Before the first mount. A read-only environment makes a read-only start as well, so that the
        // window shows what the file system does.
        if (ctx_.state.read_only) {
            tapelift::engine::enter_read_only_mode();
        }
        // Takes the engine's answer even without -n, so state and file system agree.
        ctx_.state.read_only = tapelift::engine::read_only_mode();
        ctx_.session->set_marker(ctx_.state.drive_marker);

        // One walk primes the driver's drive list; the second start leaves the cursor on the first candidate.
        ctx_.session->find_candidates();
        ctx_.state.format_mode = false;
        ctx_.calls.FindFirstDrive(ctx_.state.drive_marker.c_str(), &ctx_.state.drive_cursor);

        frame_->select_disk();
        frame_->repaint();
        frame_->quick_start();
        // Quick Start may already have closed the window, for example through Exit; then no event
        // loop is started.
        if (!frame_->isVisible()) {
            return EXIT_SUCCESS;
        }
        return QApplication::exec();
    }

  private:
    void register_system_dialogs() {
        frame_->register_opener(tapelift::app::AppContext::kSystemPartition, [this](QWidget* parent) {
            DiskDataDirectory dialog(ctx_, parent);
            dialog.exec();
        });
        frame_->register_opener(tapelift::app::AppContext::kSystemSettings, [this](QWidget* parent) {
            Pvr_Control dialog(ctx_, parent);
            dialog.exec();
        });
        ctx_.open_setup_disk = [this](QWidget* parent) {
            CSetupDisk dialog(ctx_, parent);
            dialog.exec();
        };
    }

    QApplication application_;
    tapelift::app::AppContext ctx_;
    std::unique_ptr<CMainFrame> frame_;
};

}  // namespace

int main(int argc, char** argv) {
    CTapeliftApp app(argc, argv);
    return app.run();
}
