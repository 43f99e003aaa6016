/*
 * Builds CMainFrame windows over an AppContext whose LibraryCalls point at FakeModule's static
 * functions. The frame's reload, eject and drive walks can then be read back from FakeModule::log.
 * FakeModule's state is static, so fake_context clears it for each test. Actions are looked up by
 * the object name "ctl_<id>", and modal dialogs are answered by a polling timer armed before the
 * command that opens them. main points the settings store and volumes file at temporary locations
 * before QApplication exists. Tests rely on running in order: the splash test needs an untouched
 * settings store, and the look test changes the stored setting.
 */
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QtTest>
#include <functional>
#include <memory>

#include "tapelift/app/app_context.h"
#include "tapelift/app/app_state.h"
#include "tapelift/app/main_frame.h"
#include "tapelift/dialogs/drive_select.h"
#include "tapelift/dialogs/splash_window.h"

using tapelift::app::AppContext;

namespace {

// A media driver and file system that only note what is asked of them.
struct FakeModule {
    // drives lists the ids handed out in order, and next is the cursor into it.
    static inline std::vector<int32_t> drives;
    static inline size_t next = 0;
    static inline QStringList log;

    // Resets the cursor and defers to find_next; the name argument is ignored.
    static int32_t find_first(const char*, int32_t* drive) {
        next = 0;
        return find_next(drive);
    }
    // Writes the next id and returns 1, or returns 0 once the list is used up and leaves *drive
    // unchanged. With drives {3, 5} the calls yield 3, then 5, then 0.
    static int32_t find_next(int32_t* drive) {
        if (next >= drives.size()) {
            return 0;
        }
        *drive = drives[next++];
        return 1;
    }
    // refresh, set_drive and stop each append one entry to log, so tests can compare the exact
    // call sequence; all of them report 0.
    static int32_t refresh() {
        log << QStringLiteral("refresh");
        return 0;
    }
    static int32_t set_drive(uint8_t drive) {
        log << QStringLiteral("set %1").arg(drive);
        return 0;
    }
    static int32_t stop() {
        log << QStringLiteral("stop");
        return 0;
    }
    // These two do nothing and report 0.
    static int32_t init(int32_t) { return 0; }
    static int32_t device_desc(uint8_t, uint8_t*) { return 0; }
};

// The session is built only after every used entry point is set. The static drive list and log are
// cleared so no test sees another's calls. saved_main_title is the base of the window caption.
std::unique_ptr<AppContext> fake_context() {
    auto ctx = std::make_unique<AppContext>();
    ctx->calls.FindFirstDrive = &FakeModule::find_first;
    ctx->calls.FindNextDrive = &FakeModule::find_next;
    ctx->calls.RefreshFileSystem = &FakeModule::refresh;
    ctx->calls.SimSetDrive = &FakeModule::set_drive;
    ctx->calls.StopSimulation = &FakeModule::stop;
    ctx->calls.InitSimulation = &FakeModule::init;
    ctx->calls.GetDeviceDesc = &FakeModule::device_desc;
    ctx->session = std::make_unique<tapelift::engine::ModuleSession>(ctx->calls, "Tapelift");
    ctx->state.saved_main_title = "Tapelift";
    FakeModule::drives.clear();
    FakeModule::log.clear();
    return ctx;
}

// Runs `handle` on the first modal window of type T once it shows.
template <typename T>
void when_modal(std::function<void(T*)> handle) {
    // The timer is parented to qApp so it outlives the caller. It checks every 20 ms, including
    // inside the modal dialog's own event loop. On the first match it stops and schedules its own
    // deletion before calling handle, so handle runs at most once.
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, handle] {
        if (auto* window = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            handle(window);
        }
    });
    timer->start(20);
}

// Returns nullptr when no action has that name; for example, id 32774 looks for "ctl_32774".
QAction* action(CMainFrame& frame, int id) {
    return frame.findChild<QAction*>(QStringLiteral("ctl_%1").arg(id));
}

}  // namespace

class MainFrameTest : public QObject {
    Q_OBJECT

  public:
    // The config folder path is kept so tests can read the settings file the frame writes.
    explicit MainFrameTest(QString config) : config_(std::move(config)) {}

  private:
    QString config_;

  private slots:
    // Runs first, on a fresh settings store: the first window brings the splash, later ones do not.
    void first_window_shows_the_splash_once() {
        // Counts the top-level CSplashWnd windows. The first frame is destroyed at the end of its
        // block, but its splash stays alive, and building the second frame adds none, so the count
        // stays 1.
        auto ctx = fake_context();
        auto splashes = [] {
            int count = 0;
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                count += qobject_cast<CSplashWnd*>(widget) != nullptr ? 1 : 0;
            }
            return count;
        };
        {
            CMainFrame first(*ctx);
            QCOMPARE(splashes(), 1);
            QCOMPARE(first.application_look(), tapelift::app::kDefaultLook);
        }
        CMainFrame second(*ctx);
        QCOMPARE(splashes(), 1);
    }

    void window_is_a_fixed_third_of_the_screen() {
        auto ctx = fake_context();
        CMainFrame frame(*ctx);
        // On a 1920x1080 screen, the minimum and maximum size are both 640x360 and the window sits
        // at (640, 360).
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QCOMPARE(frame.objectName(), QStringLiteral("CMainFrame"));
        QCOMPARE(frame.windowTitle(), QStringLiteral("Tapelift"));
        QCOMPARE(frame.minimumSize(), QSize(screen.width() / 3, screen.height() / 3));
        QCOMPARE(frame.maximumSize(), frame.minimumSize());
        QCOMPARE(frame.pos(), QPoint(screen.width() / 3, screen.height() / 3));
        QVERIFY(!frame.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    }

    void commands_carry_their_captions_keys_and_prompts() {
        auto ctx = fake_context();
        CMainFrame frame(*ctx);
        struct Expected {
            int id;
            const char* caption;
            const char* key;
            const char* prompt;
        };
        // Each row gives a command id, its caption with its & mnemonic, its shortcut text and its
        // status tip; an empty string means none is expected.
        const Expected expected[] = {
            {57665, "E&xit", "", "Quit the application; prompts to save documents"},
            {32785, "&Quick Start Menu", "Ctrl+Q", "Quick Start Menu"},
            {32771, "Video &Events", "Ctrl+E", "Download Video Events (Recordings) from DVR to PC"},
            {32774, "&System Partition", "Ctrl+S", "EXPERT USE ONLY - Access System Partition"},
            {32784, "Select &Disk", "Ctrl+D", "Select a drive from which to download videos"},
            {32780, "Reload Disk(s)", "", "Reload CF/DVR Media"},
            {32776, "System Settings", "", ""},
            {32786, "Format Disk", "", ""},
            {59393, "&Status Bar", "", "Show or hide the status bar"},
            {57664, "&About Tapelift", "", "Display program information, version number and copyright"},
            {32777, "Eject", "", "Eject CF/DVR Media"},
            {32778, "Eject", "", "Eject CF/DVR Media"},
            {212, "&Windows XP", "", ""},
            {213, "Office 200&3", "", ""},
            {214, "Visual Studio.NET 200&5", "", ""},
            {215, "&Blue Style", "", ""},
            {216, "B&lack Style", "", ""},
            {217, "&Silver Style", "", ""},
            {218, "&Aqua Style", "", ""},
        };
        for (const Expected& item : expected) {
            QAction* found = action(frame, item.id);
            QVERIFY2(found != nullptr, qPrintable(QString::number(item.id)));
            QCOMPARE(found->text(), QString::fromUtf8(item.caption));
            // A command without a shortcut gives an empty string here.
            QCOMPARE(found->shortcut().toString(), QString::fromUtf8(item.key));
            QCOMPARE(found->statusTip(), QString::fromUtf8(item.prompt));
        }
        // Eject has no place in the menus or the toolbar.
        for (QMenu* menu : frame.menuBar()->findChildren<QMenu*>()) {
            QVERIFY(!menu->actions().contains(action(frame, 32777)));
            QVERIFY(!menu->actions().contains(action(frame, 32778)));
        }
        // The Office 2007 styles sit in their own submenu.
        QMenu* office = nullptr;
        // Takes the last menu that holds action 215; that menu must hold exactly four actions.
        for (QMenu* menu : frame.findChildren<QMenu*>()) {
            if (menu->actions().contains(action(frame, 215))) {
                office = menu;
            }
        }
        QVERIFY(office != nullptr);
        QCOMPARE(office->title(), QStringLiteral("Office 200&7"));
        QCOMPARE(office->actions().size(), 4);
    }

    void edit_items_are_disabled_and_every_action_is_named() {
        auto ctx = fake_context();
        CMainFrame frame(*ctx);
        // These four commands must exist and be disabled.
        for (int id : {57643, 57635, 57634, 57637}) {
            QVERIFY(action(frame, id) != nullptr);
            QVERIFY(!action(frame, id)->isEnabled());
        }
        // Separators are skipped. Every other action needs text, and actions without a submenu
        // must be named "ctl_" followed by digits; actions that own a submenu are exempt from the
        // name rule.
        const QRegularExpression id_name(QStringLiteral("^ctl_\\d+$"));
        for (QAction* each : frame.findChildren<QAction*>()) {
            if (each->isSeparator()) {
                continue;
            }
            QVERIFY2(!each->text().isEmpty(), qPrintable(each->objectName()));
            if (each->menu() == nullptr) {
                QVERIFY2(id_name.match(each->objectName()).hasMatch(), qPrintable(each->text()));
            }
        }
        for (QMenu* menu : frame.findChildren<QMenu*>()) {
            QVERIFY2(!menu->accessibleName().isEmpty(), qPrintable(menu->title()));
        }
        // Separators are written as "|", so the expected order is three commands, a separator,
        // then 57664. Every toolbar button needs an accessible name.
        QToolBar* toolbar = frame.findChild<QToolBar*>();
        QCOMPARE(toolbar->windowTitle(), QStringLiteral("Standard"));
        QStringList buttons;
        for (QAction* each : toolbar->actions()) {
            buttons << (each->isSeparator() ? QStringLiteral("|") : each->objectName());
            if (!each->isSeparator()) {
                QVERIFY(!toolbar->widgetForAction(each)->accessibleName().isEmpty());
            }
        }
        QCOMPARE(buttons, QStringList({QStringLiteral("ctl_57635"), QStringLiteral("ctl_57634"),
                                       QStringLiteral("ctl_57637"), QStringLiteral("|"),
                                       QStringLiteral("ctl_57664")}));
    }

    void view_toggles_toolbar_and_status_bar() {
        auto ctx = fake_context();
        CMainFrame frame(*ctx);
        // The window is shown and exposed first, because the status bar's and toolbar's isVisible
        // depend on the window being visible.
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        QStringList panes;
        for (QLabel* label : frame.statusBar()->findChildren<QLabel*>()) {
            panes << label->text();
        }
        QVERIFY(panes.contains(QStringLiteral("CAP")) && panes.contains(QStringLiteral("NUM")) &&
                panes.contains(QStringLiteral("SCRL")));
        // 59393 hides the status bar and then shows it again; 59392, which is not in the caption
        // table, hides the toolbar.
        action(frame, 59393)->trigger();
        QVERIFY(!frame.statusBar()->isVisible());
        action(frame, 59393)->trigger();
        QVERIFY(frame.statusBar()->isVisible());
        QToolBar* toolbar = frame.findChild<QToolBar*>();
        QVERIFY(toolbar->isVisible());
        action(frame, 59392)->trigger();
        QVERIFY(!toolbar->isVisible());
    }

    void dialog_commands_wait_for_their_opener() {
        auto ctx = fake_context();
        CMainFrame frame(*ctx);
        // Dialog commands stay disabled until an opener is registered. Registering an opener
        // enables only that command, and triggering it passes the frame as the parent.
        for (int id : {32771, 32774, 32776}) {
            QVERIFY(!action(frame, id)->isEnabled());
            QVERIFY(!frame.command_available(id));
        }
        QWidget* parent_seen = nullptr;
        frame.register_opener(32774, [&](QWidget* parent) { parent_seen = parent; });
        QVERIFY(action(frame, 32774)->isEnabled());
        QVERIFY(!action(frame, 32771)->isEnabled());
        action(frame, 32774)->trigger();
        QCOMPARE(parent_seen, static_cast<QWidget*>(&frame));
    }

    void reload_and_eject_walk_every_candidate() {
        auto ctx = fake_context();
        CMainFrame frame(*ctx);
        // With drives 3 and 5, reload refreshes once per candidate, and each of the two eject
        // commands selects each drive and stops it, in list order.
        FakeModule::drives = {3, 5};
        action(frame, 32780)->trigger();
        QCOMPARE(FakeModule::log, QStringList({QStringLiteral("refresh"), QStringLiteral("refresh")}));
        for (int id : {32777, 32778}) {
            FakeModule::log.clear();
            action(frame, id)->trigger();
            QCOMPARE(FakeModule::log, QStringList({QStringLiteral("set 3"), QStringLiteral("stop"),
                                                   QStringLiteral("set 5"), QStringLiteral("stop")}));
        }
    }

    // Without clearing auto-accept, a selection with no candidates would close by itself unseen.
    void format_disk_sets_format_mode_and_clears_auto_accept() {
        // auto_accept starts true on a fresh context. The watcher is armed before the trigger
        // because the dialog runs modally inside trigger; it records format_mode while the dialog
        // is open, then rejects it.
        auto ctx = fake_context();
        CMainFrame frame(*ctx);
        QVERIFY(ctx->state.auto_accept);
        bool shown = false;
        bool format_mode_while_open = false;
        when_modal<Drive_Select>([&](Drive_Select* dialog) {
            shown = true;
            format_mode_while_open = ctx->state.format_mode;
            dialog->reject();
        });
        action(frame, 32786)->trigger();
        QVERIFY(shown);
        QVERIFY(format_mode_while_open);
        // After the dialog closes, auto_accept stays cleared and format_mode is reset; the caption
        // is the saved title plus the drive suffix for the current state.
        QVERIFY(!ctx->state.auto_accept);
        QVERIFY(!ctx->state.format_mode);
        QCOMPARE(frame.windowTitle(),
                 QString::fromStdString("Tapelift" + tapelift::app::drive_suffix(ctx->state)));
    }

    // Choosing 216 checks it, unchecks 212 and gives a dark palette, with window lightness below
    // 100.
    void application_look_survives_a_restart() {
        auto ctx = fake_context();
        {
            CMainFrame frame(*ctx);
            action(frame, 216)->trigger();
            QCOMPARE(frame.application_look(), 216);
            QVERIFY(action(frame, 216)->isChecked());
            QVERIFY(!action(frame, 212)->isChecked());
            QVERIFY(QApplication::palette().color(QPalette::Window).lightness() < 100);
        }
        // The frame writes the look to a settings file under the test's config folder, in a
        // [Workspace] group as ApplicationLook=216.
        QFile stored(config_ + QStringLiteral("/Brimwell/Tapelift.conf"));
        QVERIFY(stored.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(stored.readAll());
        QVERIFY2(text.contains(QStringLiteral("[Workspace]")) &&
                     text.contains(QStringLiteral("ApplicationLook=216")),
                 qPrintable(text));
        stored.close();

        // A new frame over the same context reads 216 back and applies the same dark palette.
        CMainFrame restarted(*ctx);
        QCOMPARE(restarted.application_look(), 216);
        QVERIFY(action(restarted, 216)->isChecked());
        QVERIFY(QApplication::palette().color(QPalette::Window).lightness() < 100);

        // A value the program does not know falls back to the default.
        tapelift::app::store_application_look(999);
        // With an unknown stored value of 999, the frame falls back to kDefaultLook, checks 212
        // and gives a light palette, with lightness above 150.
        CMainFrame third(*ctx);
        QCOMPARE(third.application_look(), tapelift::app::kDefaultLook);
        QVERIFY(action(third, 212)->isChecked());
        QVERIFY(QApplication::palette().color(QPalette::Window).lightness() > 150);
    }
};

int main(int argc, char** argv) {
    // The settings store must point at a folder of the test's own before Qt first looks it up.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    // An empty volumes file in its own temporary folder, passed through TAPELIFT_VOLUMES.
    QTemporaryDir volumes_dir;
    QFile volumes(volumes_dir.filePath(QStringLiteral("volumes")));
    volumes.open(QIODevice::WriteOnly);
    volumes.close();
    qputenv("TAPELIFT_VOLUMES", volumes.fileName().toLocal8Bit());
    // The QApplication is made only after both variables are set.
    QApplication application(argc, argv);
    // The config path is passed in so the look test can find the stored file.
    MainFrameTest test(config.path());
    return QTest::qExec(&test, argc, argv);
}

#include "main_frame_test.moc"
