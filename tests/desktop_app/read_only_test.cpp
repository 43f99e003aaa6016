// A read-only start (-n) over a module made by dvrsim create: the main caption says so and every control
// that would write is disabled, while the reading ones stay available.

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <fstream>

#include "recfs/recfs.h"
#include "tapelift/app/app_context.h"
#include "tapelift/app/main_frame.h"
#include "tapelift/app/message_box.h"
#include "tapelift/dialogs/disk_data_directory.h"
#include "tapelift/dialogs/disk_directory.h"
#include "tapelift/dialogs/pvr_control.h"
#include "tapelift/dialogs/quick_start_menu.h"
#include "tapelift/engine/read_only.h"

using tapelift::app::AppContext;

namespace {

bool enabled(QWidget* window, int id) {
    auto* button = window->findChild<QAbstractButton*>(QStringLiteral("ctl_%1").arg(id));
    if (button == nullptr) {
        qWarning("no control %d", id);
        return false;
    }
    return button->isEnabled();
}

}  // namespace

class ReadOnlyTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir dir_;
    AppContext ctx_;

  private slots:
    void initTestCase() {
        const QString module = dir_.filePath(QStringLiteral("module"));
        const QString volumes = dir_.filePath(QStringLiteral("volumes"));
        std::ofstream(volumes.toStdString())
            << dir_.filePath(QStringLiteral("other")).toStdString() << "\tOTHER\t12345678\tfixed\n";
        QCOMPARE(QProcess::execute(QStringLiteral(TAPELIFT_BIN_DIR "/dvrsim"),
                                   {QStringLiteral("create"), module, QStringLiteral("--size"),
                                    QStringLiteral("64M"), QStringLiteral("--volumes"), volumes}),
                 0);
        qputenv("TAPELIFT_VOLUMES", volumes.toLocal8Bit());
        qputenv("TAPELIFT_RECFS_LOG", "off");
        qputenv("TAPELIFT_RECFS_UNLOAD", "keep");

        ctx_.calls = tapelift::engine::linked_library_calls();
        ctx_.session = std::make_unique<tapelift::engine::ModuleSession>(ctx_.calls, "Tapelift");
        ctx_.state.saved_main_title = "Tapelift";
        // A system file, so the System Partition dialog has a row to offer.
        const std::vector<tapelift::engine::DriveCandidate> candidates = ctx_.session->find_candidates();
        QCOMPARE(candidates.size(), size_t{1});
        QVERIFY(ctx_.session->bind_and_mount(candidates.front().drive_id));
        uint32_t handle = 0;
        QCOMPARE(MainCreateDataFile("SYSFILE", &handle), 0);
        QCOMPARE(MainCloseDataFile(handle), 0);

        // -w and -x would allow the upload and the firmware buttons; -n overrides them.
        tapelift::app::apply_switches(ctx_.state, {"-x", "-n"});
        QVERIFY(ctx_.state.read_only);
        tapelift::engine::enter_read_only_mode();
    }

    void caption_and_format_commands() {
        CMainFrame frame(ctx_);
        frame.select_disk();  // one candidate: accepted by itself, and mounted read-only
        QVERIFY(ctx_.session->is_mounted());
        QCOMPARE(
            frame.windowTitle(),
            QStringLiteral("Tapelift (Drive #1, Device ID: %1) (read-only)").arg(ctx_.state.device_ids[0]));
        QVERIFY(!frame.command_action(AppContext::kFormatDisk)->isEnabled());
        QVERIFY(!frame.command_available(AppContext::kFormatDisk));

        bool format_enabled = true;
        bool events_enabled = false;
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<CQuickStartMenu*>(QApplication::activeModalWidget());
            QVERIFY(menu != nullptr);
            format_enabled = enabled(menu, 169);
            events_enabled = enabled(menu, 166);
            menu->reject();
        });
        frame.register_opener(AppContext::kVideoEvents, [](QWidget*) {});
        frame.quick_start();
        QVERIFY(!format_enabled);
        QVERIFY(events_enabled);
    }

    void dialogs_disable_their_writing_controls() {
        CDiskDirectory events(ctx_);
        QVERIFY(!enabled(&events, 1015));  // Delete
        QVERIFY(enabled(&events, 118));    // Download

        DiskDataDirectory system(ctx_);
        QVERIFY(!enabled(&system, 1009));  // PC >> DVR
        QVERIFY(!enabled(&system, 1015));  // Delete
        QVERIFY(enabled(&system, 135));    // DVR >> PC

        // No recorder behind the mailbox: the opening Refresh reports that it did not answer.
        tapelift::app::MessageBoxes::queue_answer(QMessageBox::Ok);
        Pvr_Control settings(ctx_);
        for (int id : {1016, 1020, 1018, 1019, 193, 194, 195}) {  // clock, Program, firmware, params, Reboot
            QVERIFY2(!enabled(&settings, id), qPrintable(QString::number(id)));
        }
        QVERIFY(enabled(&settings, 1015));  // Refresh only asks
    }
};

int main(int argc, char** argv) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication application(argc, argv);
    ReadOnlyTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "read_only_test.moc"
