// The dialogs against a module session over scripted library entry points.

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <functional>
#include <memory>

#include "fake_library.h"
#include "tapelift/app/app_context.h"
#include "tapelift/app/message_box.h"
#include "tapelift/dialogs/about_dialog.h"
#include "tapelift/dialogs/drive_select.h"
#include "tapelift/dialogs/quick_start_menu.h"
#include "tapelift/dialogs/splash_window.h"

using tapelift::app::AppContext;
using tapelift::app::MessageBoxes;

namespace {

// Runs `check` from inside a modal exec() once `dialog` shows, then closes the dialog if `check` left it
// open (also when a check inside failed), so a failing test cannot hang.
void when_shown(QDialog* dialog, std::function<void()> check) {
    // The timer is a child of the dialog, so it is deleted with it. It polls every 5 ms because
    // exec() blocks the caller, and the check can only run from inside the event loop that exec()
    // starts.
    auto* timer = new QTimer(dialog);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, dialog, [dialog, timer, check] {
        // Ticks that come before the dialog is visible do nothing, and the timer keeps polling
        // until the first tick that finds it shown.
        if (!dialog->isVisible()) {
            return;
        }
        // The timer stops before the check runs, so a check that spins the event loop itself
        // cannot re-enter this handler and run a second time.
        timer->stop();
        check();
        // reject() ends exec() with Rejected, so a test that expects Accepted also reports a check
        // that never pressed OK.
        if (dialog->isVisible()) {
            dialog->reject();
        }
    });
    timer->start();
}

// Finds the child whose object name is "ctl_<id>". findChild gives null when no child has both
// that name and type T.
template <typename T>
T* control(QWidget* dialog, int id) {
    return dialog->findChild<T*>(QStringLiteral("ctl_%1").arg(id));
}

// Collects the item texts in row order, so comparisons also check the order of the entries.
QStringList list_texts(QListWidget* list) {
    QStringList texts;
    for (int row = 0; row < list->count(); ++row) {
        texts << list->item(row)->text();
    }
    return texts;
}

// Counts the times a widget was shown.
class ShowCounter : public QObject {
  public:
    // Incremented once for each QEvent::Show the filtered widget receives.
    int shows = 0;

  protected:
    // Returns false so every event still reaches the widget; the filter only counts and never
    // consumes.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            ++shows;
        }
        return false;
    }
};

}  // namespace

// Stands in for the browser: QDesktopServices calls the slot by the name given to setUrlHandler,
// so open must be a real slot of a Q_OBJECT class.
class UrlCatcher : public QObject {
    Q_OBJECT

  public:
    // Every URL handed over, in order, so the test can check that exactly one link was opened.
    QList<QUrl> opened;

  public slots:
    void open(const QUrl& url) { opened << url; }
};

// Qt Test runs each private slot as a test. initTestCase runs once, init before each test and
// cleanup after it, and a slot named X_data supplies the rows that X runs once each.
class DialogsTest : public QObject {
    Q_OBJECT

  private:
    // Holds the volume table, the volume roots and the runtime folder for the whole run.
    QTemporaryDir volumes_dir_;
    // Rebuilt for each test by new_context, so state set by one test never reaches the next.
    std::unique_ptr<AppContext> ctx_;

    // Drives 1 to 7 are the lines of the volume table, so whatever the session looks up stays in here.
    void write_volume_table() {
        // The table sits at the top of the temporary folder, beside the vol0 to vol7 roots it
        // names.
        QFile table(volumes_dir_.filePath(QStringLiteral("volumes")));
        QVERIFY(table.open(QIODevice::WriteOnly));
        // Eight tab-separated lines, index 0 to 7, each naming its own existing folder vol<index>
        // as the root.
        for (int index = 0; index < 8; ++index) {
            const QString root = volumes_dir_.filePath(QStringLiteral("vol%1").arg(index));
            QVERIFY(QDir().mkpath(root));
            table.write(QStringLiteral("%1\tOTHER\t00000000\tfixed\n").arg(root).toUtf8());
        }
        // Set for the whole process, so every session built later reads this table rather than the
        // machine's own volumes.
        qputenv("TAPELIFT_VOLUMES", table.fileName().toLocal8Bit());
    }

    // QVERIFY failures in the helper above return only from the helper, but the test is still
    // marked failed.
    void new_context() {
        // The old context and its session are destroyed before the new one is built, so two
        // sessions never exist at once.
        ctx_.reset();
        ctx_ = std::make_unique<AppContext>();
        // Every library entry point the session can reach is a scripted one from fake_library.
        ctx_->calls = fake_library::calls();
        // The name given here is the owner name; module_of_another_program_is_refused builds a
        // second session named "tapelift-cli" to see that name reported.
        ctx_->session = std::make_unique<tapelift::engine::ModuleSession>(ctx_->calls, "Tapelift");
        // The Drive_Select captions the tests expect begin with this title, followed by the drive
        // position and device id in parentheses.
        ctx_->state.saved_main_title = "Tapelift";
    }

    // The OK of a dialog that is already showing its list.
    void choose(Drive_Select& dialog, int row) {
        // Moves the list's current row; the dialog must already be showing for the click below to
        // reach the OK button (id 1).
        control<QListWidget>(&dialog, 126)->setCurrentRow(row);
        // No exec() runs here, so callers read the outcome from the session and the state
        // afterwards.
        QTest::mouseClick(control<QAbstractButton>(&dialog, 1), Qt::LeftButton);
    }

  private slots:
    // Runs once, before the first init, so the environment set here is seen by every session the
    // tests create.
    void initTestCase() {
        QVERIFY(volumes_dir_.isValid());
        // The module locks live beside the volumes, not in the user's runtime directory.
        const QString runtime = volumes_dir_.filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkpath(runtime));
        // Exported before any session exists, so every lock file is made inside the temporary
        // folder.
        qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
        write_volume_table();
    }

    // The script and the message history are cleared before the context is built, so each test
    // starts with no drives, no recorded calls and no queued answers.
    void init() {
        fake_library::reset();
        MessageBoxes::reset();
        new_context();
    }

    // Destroying the context after each test means no session outlives its test; message boxes are
    // cleared again so a leftover queued answer cannot leak into the next one.
    void cleanup() {
        ctx_.reset();
        MessageBoxes::reset();
    }

    // Each row gives the number of modules the driver lists and whether the list must show.
    void auto_accept_data() {
        QTest::addColumn<int>("modules");
        QTest::addColumn<bool>("shown");
        // One or two modules close the dialog without showing it; three show the list.
        QTest::newRow("one module") << 1 << false;
        QTest::newRow("two modules") << 2 << false;
        QTest::newRow("three modules") << 3 << true;
    }

    // At most two candidates: accepted without showing, first one bound. Three: the list is offered.
    void auto_accept() {
        QFETCH(int, modules);
        QFETCH(bool, shown);
        // The ids the walk can return; a row takes the first `modules` of them, for example two
        // gives {3, 5}.
        const std::vector<int32_t> all{3, 5, 6};
        fake_library::script().drives.assign(all.begin(), all.begin() + modules);
        // The marker must reach FindFirstDrive; the fake records it as last_marker, and the test
        // checks that after the dialog closes.
        ctx_->state.drive_marker = "MYDVR";

        Drive_Select dialog(*ctx_);
        ShowCounter counter;
        // Counts Show events so the test can prove the automatic accept never put the dialog on
        // screen.
        dialog.installEventFilter(&counter);
        // Without a scheduled check, exec() has to return by itself for this row.
        if (shown) {
            when_shown(&dialog, [&] {
                // Entries are named by position ("Drive 1", ...), not by device id; the caption
                // pairs position 1 with id 3.
                auto* list = control<QListWidget>(&dialog, 126);
                QCOMPARE(list_texts(list), (QStringList{"Drive 1", "Drive 2", "Drive 3"}));
                QCOMPARE(list->currentRow(), 0);
                QCOMPARE(list->item(0)->isSelected(), true);
                QCOMPARE(control<QLineEdit>(&dialog, 1011)->text(), QStringLiteral("Drive 1"));
                QCOMPARE(dialog.windowTitle(), QStringLiteral("Tapelift (Drive #1, Device ID: 3)"));
                // format_mode is off here, so the format group (id 141) stays hidden.
                QVERIFY(!control<QGroupBox>(&dialog, 141)->isVisible());
                // Binding waits for OK; while the list is only showing, nothing is bound.
                QVERIFY(ctx_->session->bound_drive() == 0);
                QTest::mouseClick(control<QAbstractButton>(&dialog, 1), Qt::LeftButton);
            });
        }
        // Both paths end Accepted: the automatic accept with no window shown, or the OK pressed
        // inside the check.
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        // QCOMPARE failures inside the lambda return only from the lambda, so this line turns them
        // into a failure of the test itself.
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(counter.shows, shown ? 1 : 0);
        QCOMPARE(fake_library::script().last_marker, std::string("MYDVR"));
        // The first candidate, id 3, is bound both in the session and in the fake driver.
        QCOMPARE(ctx_->session->bound_drive(), 3);
        QCOMPARE(fake_library::script().bound, 3);
        // selected_drive_id and drive_cursor both hold the device id (3), while selected_index
        // holds the row (0).
        QCOMPARE(ctx_->state.selected_drive_id, 3);
        QCOMPARE(ctx_->state.drive_cursor, 3);
        QCOMPARE(ctx_->state.selected_index, 0);
        // Cleared by the automatic accept only; a shown list leaves it for a later opening.
        QCOMPARE(ctx_->state.auto_accept, shown);
        QCOMPARE(ctx_->state.candidate_names[0], std::string("Drive 1"));
        // The last filled slot of device_ids matches the last id walked: with three modules,
        // device_ids[2] is 6.
        QCOMPARE(ctx_->state.device_ids[size_t(modules - 1)], all[size_t(modules - 1)]);
        // A normal bind raises no message box.
        QVERIFY(MessageBoxes::history().empty());
    }

    // The automatic accept happens once per run: the next opening with one module shows the list.
    void auto_accept_only_once() {
        // A single module takes the automatic accept on the first opening.
        fake_library::script().drives = {4};
        {
            // Scoped, so the first dialog is destroyed before the second is built.
            Drive_Select first(*ctx_);
            QCOMPARE(first.exec(), int(QDialog::Accepted));
        }
        // The first accept cleared auto_accept, so this opening shows the list even with one
        // module.
        Drive_Select second(*ctx_);
        bool shown = false;
        // The check only notes that the dialog showed; when_shown then rejects it, which gives the
        // Rejected result.
        when_shown(&second, [&] { shown = true; });
        QCOMPARE(second.exec(), int(QDialog::Rejected));
        QVERIFY(shown);
    }

    // The current drive is preselected wherever the driver now lists it; the caption names its position.
    void preselects_current_drive_after_reorder() {
        // With auto_accept off, the list is offered even though the walk gives several drives.
        ctx_->state.auto_accept = false;
        fake_library::script().drives = {4, 5, 6};
        {
            Drive_Select dialog(*ctx_);
            // show() rather than exec(), so choose() can click OK and the test continues without a
            // modal loop.
            dialog.show();
            choose(dialog, 1);
        }
        // drive_cursor remembers the device id chosen (5), not its row.
        QCOMPARE(ctx_->state.drive_cursor, 5);

        // The driver now lists 5 last, so its row moves from 1 to 2.
        fake_library::script().drives = {6, 4, 5};
        Drive_Select dialog(*ctx_);
        dialog.show();
        auto* list = control<QListWidget>(&dialog, 126);
        QCOMPARE(list_texts(list), (QStringList{"Drive 1", "Drive 2", "Drive 3"}));
        // Preselection follows the id: 5 sits at row 2, so the current row is 2 and the caption
        // reads "Drive #3, Device ID: 5".
        QCOMPARE(list->currentRow(), 2);
        QCOMPARE(control<QLineEdit>(&dialog, 1011)->text(), QStringLiteral("Drive 3"));
        // selected_index follows the preselection already at opening, before any OK.
        QCOMPARE(ctx_->state.selected_index, 2);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Tapelift (Drive #3, Device ID: 5)"));

        // Gone from the list: the first is preselected.
        dialog.reject();
        // Id 5 is no longer listed, so nothing matches the cursor.
        fake_library::script().drives = {6, 4};
        Drive_Select without(*ctx_);
        // Checked on a dialog that was never shown: preselection and caption are set when the
        // dialog is built.
        QCOMPARE(control<QListWidget>(&without, 126)->currentRow(), 0);
        QCOMPARE(without.windowTitle(), QStringLiteral("Tapelift (Drive #1, Device ID: 6)"));
    }

    // Cancel (button, Escape) leaves the drive bound before and the state that names it.
    void cancel_keeps_binding() {
        // Binds id 7 first, through row 2, to give the cancels something to keep.
        ctx_->state.auto_accept = false;
        fake_library::script().drives = {2, 3, 7};
        {
            Drive_Select dialog(*ctx_);
            dialog.show();
            choose(dialog, 2);
        }
        QCOMPARE(ctx_->session->bound_drive(), 7);
        // The number of binds so far; a cancel must not add one.
        const size_t binds = fake_library::script().set_drive_calls.size();

        // The same checks for the Cancel button (id 2) and for the Escape key.
        for (const bool escape : {false, true}) {
            // Set on each round to show that a cancel also clears format mode.
            ctx_->state.format_mode = true;
            Drive_Select dialog(*ctx_);
            when_shown(&dialog, [&] {
                // A different row is current at the moment of cancelling, yet neither the binding
                // nor the state follows it.
                control<QListWidget>(&dialog, 126)->setCurrentRow(0);
                if (escape) {
                    QTest::keyClick(&dialog, Qt::Key_Escape);
                } else {
                    QTest::mouseClick(control<QAbstractButton>(&dialog, 2), Qt::LeftButton);
                }
            });
            QCOMPARE(dialog.exec(), int(QDialog::Rejected));
            QCOMPARE(ctx_->session->bound_drive(), 7);
            QCOMPARE(fake_library::script().set_drive_calls.size(), binds);
            QCOMPARE(ctx_->state.drive_cursor, 7);
            QCOMPARE(ctx_->state.selected_drive_id, 7);
            // Stays 2, the row of the bound drive, whatever row was current when the dialog was
            // cancelled.
            QCOMPARE(ctx_->state.selected_index, 2);
            QVERIFY(!ctx_->state.format_mode);
        }
    }

    // A double-click on an entry is its OK.
    void double_click_accepts() {
        ctx_->state.auto_accept = false;
        fake_library::script().drives = {1, 2, 3};
        Drive_Select dialog(*ctx_);
        dialog.show();
        // Mouse events need the list's viewport mapped with its final geometry.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* list = control<QListWidget>(&dialog, 126);
        // Centre of row 1, which holds id 2 in the list {1, 2, 3}.
        const QPoint centre = list->visualItemRect(list->item(1)).center();
        // A plain click first, then the double click on the same point, as a real double click
        // arrives.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centre);
        // No exec() is running, so the result is read from the dialog after it hid itself.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(ctx_->session->bound_drive(), 2);
        QCOMPARE(ctx_->state.selected_index, 1);
        QCOMPARE(control<QLineEdit>(&dialog, 1011)->text(), QStringLiteral("Drive 2"));
    }

    // The rows cover YES by mouse click, NO, and YES set by toggle() without any click.
    void format_choice_data() {
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("by_click");
        QTest::newRow("YES") << true << true;
        QTest::newRow("NO") << false << true;
        // A screen reader's toggle checks the button without a click.
        QTest::newRow("YES toggled") << true << false;
    }

    // Format mode offers the choice even for one module; YES then OK opens Setup Disk on the drive chosen.
    void format_choice() {
        QFETCH(bool, yes);
        QFETCH(bool, by_click);
        // Two modules with auto_accept off, so the list and the choice are offered.
        fake_library::script().drives = {5, 6};
        ctx_->state.format_mode = true;
        ctx_->state.auto_accept = false;  // as the menu's Format Disk leaves it
        int setup_opened = 0;
        std::string name_at_setup;
        bool bound_at_setup = false;
        // The hook records what holds at the moment Setup Disk opens: the name handed over and
        // whether id 6 is already bound, so it shows that binding comes first.
        ctx_->open_setup_disk = [&](QWidget* parent) {
            ++setup_opened;
            name_at_setup = ctx_->state.drive_name_for_format;
            bound_at_setup = ctx_->session->bound_drive() == 6;
            QVERIFY(parent != nullptr);
        };

        Drive_Select dialog(*ctx_);
        when_shown(&dialog, [&] {
            // format_mode makes the group (id 141) visible, with NO (id 144) checked by default.
            auto* group = control<QGroupBox>(&dialog, 141);
            QVERIFY(group->isVisible());
            QCOMPARE(group->title(), QStringLiteral("Format Drive"));
            auto* no = control<QRadioButton>(&dialog, 144);
            auto* yes_button = control<QRadioButton>(&dialog, 145);
            QVERIFY(no->isChecked());
            QCOMPARE(yes_button->text(), QStringLiteral("YES"));
            if (yes && by_click) {
                QTest::mouseClick(yes_button, Qt::LeftButton);
            } else if (yes) {
                yes_button->toggle();
            }
            if (yes) {
                QVERIFY(yes_button->isChecked());
            }
            // Row 1 is id 6; in the NO row only the bind happens.
            choose(dialog, 1);
        });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QCOMPARE(ctx_->session->bound_drive(), 6);
        // Setup Disk opens only when YES was checked at OK.
        QCOMPARE(setup_opened, yes ? 1 : 0);
        if (yes) {
            // The name handed to Setup Disk is the chosen row's entry text, not the device id.
            QCOMPARE(name_at_setup, std::string("Drive 2"));
            QVERIFY(bound_at_setup);
        }
        // Format mode ends with the dialog whichever answer was given.
        QVERIFY(!ctx_->state.format_mode);
    }

    // The Quick Start "Format " keeps auto-accept: with two modules the dialog closes before the choice.
    void format_mode_with_auto_accept_binds_only() {
        fake_library::script().drives = {5, 6};
        ctx_->state.format_mode = true;
        int setup_opened = 0;
        ctx_->open_setup_disk = [&](QWidget*) { ++setup_opened; };
        // No check is scheduled: the automatic accept must close the dialog by itself.
        Drive_Select dialog(*ctx_);
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QCOMPARE(setup_opened, 0);
        // The automatic accept binds the first listed id, 5.
        QCOMPARE(ctx_->session->bound_drive(), 5);
        QVERIFY(!ctx_->state.format_mode);
    }

    // No module: "CHECK DVR", the resource caption, and OK (automatic or pressed) binds nothing.
    void empty_list_binds_nothing() {
        ctx_->state.format_mode = true;
        // Fails the test if Setup Disk is ever opened, even though format mode is on.
        ctx_->open_setup_disk = [](QWidget*) { QFAIL("Setup Disk opened without a drive"); };
        {
            Drive_Select dialog(*ctx_);
            // All of this is checked before exec(), on the dialog as it is built.
            QCOMPARE(control<QListWidget>(&dialog, 126)->count(), 0);
            QCOMPARE(control<QLineEdit>(&dialog, 1011)->text(), QStringLiteral("CHECK DVR"));
            QCOMPARE(dialog.windowTitle(), QStringLiteral("Drive Selection"));
            // With no module, the automatic accept still returns Accepted, and it also clears
            // auto_accept.
            QCOMPARE(dialog.exec(), int(QDialog::Accepted));
            QVERIFY(!ctx_->state.auto_accept);
        }
        // auto_accept is now off, so this opening shows the empty list and OK is pressed by hand.
        Drive_Select dialog(*ctx_);
        when_shown(&dialog, [&] { QTest::mouseClick(control<QAbstractButton>(&dialog, 1), Qt::LeftButton); });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        // Neither OK binds or mounts anything: no SimSetDrive call, no InitSimulation call, and no
        // bound drive.
        QVERIFY(fake_library::script().set_drive_calls.empty());
        QCOMPARE(fake_library::script().init_calls, 0);
        QCOMPARE(ctx_->session->bound_drive(), 0);
        QCOMPARE(ctx_->state.selected_drive_id, 0);
        // The placeholder text stands in the first candidate name.
        QCOMPARE(ctx_->state.candidate_names[0], std::string("CHECK DVR"));
        QVERIFY(MessageBoxes::history().empty());
    }

    // Past the ten device ids the suffix takes the candidate's id; past fifty candidates none is listed.
    void many_candidates() {
        ctx_->state.auto_accept = false;
        std::vector<int32_t> drives;
        // Ids 1 to 52, so here each id equals its position in the walk.
        for (int32_t id = 1; id <= 52; ++id) {
            drives.push_back(id);
        }
        fake_library::script().drives = drives;
        // Cursor 12 is found at row 11, the twelfth entry.
        ctx_->state.drive_cursor = 12;
        Drive_Select dialog(*ctx_);
        auto* list = control<QListWidget>(&dialog, 126);
        // Only the first 50 candidates become rows; ids 51 and 52 get none.
        QCOMPARE(list->count(), 50);
        QCOMPARE(list->item(49)->text(), QStringLiteral("Drive 50"));
        QCOMPARE(list->currentRow(), 11);
        // Row 11 is past the ten device ids (indices 0 to 9), so the caption takes the candidate's
        // own id, 12.
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Tapelift (Drive #12, Device ID: 12)"));
        QCOMPARE(ctx_->state.device_ids[9], 10);
        QCOMPARE(ctx_->state.candidate_ids[49], 50);
    }

    // A mount that fails is reported in a message and opens no Setup Disk.
    void failed_mount_is_reported() {
        fake_library::script().drives = {3};
        // A non-zero status makes the fake InitSimulation report a failed mount.
        fake_library::script().init_status = 5;
        ctx_->state.format_mode = true;
        // With auto_accept off, the single module is still offered, so YES can be chosen.
        ctx_->state.auto_accept = false;
        int setup_opened = 0;
        ctx_->open_setup_disk = [&](QWidget*) { ++setup_opened; };
        // Answers the error box that the failed mount raises.
        MessageBoxes::queue_answer(QMessageBox::Ok);
        Drive_Select dialog(*ctx_);
        when_shown(&dialog, [&] {
            QTest::mouseClick(control<QRadioButton>(&dialog, 145), Qt::LeftButton);
            QTest::mouseClick(control<QAbstractButton>(&dialog, 1), Qt::LeftButton);
        });
        // The exec() result is not compared; only the message and the absence of Setup Disk count.
        dialog.exec();
        QCOMPARE(setup_opened, 0);
        QCOMPARE(MessageBoxes::history().size(), size_t(1));
        QVERIFY(!MessageBoxes::history()[0].text.isEmpty());
        QVERIFY(!ctx_->state.format_mode);
    }

    // A module another program has is refused with that program's name; binding and state stay.
    void module_of_another_program_is_refused() {
        // First binds id 1 through this session.
        ctx_->state.auto_accept = false;
        fake_library::script().drives = {1, 2, 3};
        {
            Drive_Select dialog(*ctx_);
            dialog.show();
            choose(dialog, 0);
        }
        QCOMPARE(ctx_->session->bound_drive(), 1);
        // A second session over the same calls, under another owner name, takes id 2.
        tapelift::engine::ModuleSession other(ctx_->calls, "tapelift-cli");
        QVERIFY(other.bind(2));
        // The binds made so far; the refused choice must not add one.
        const size_t binds = fake_library::script().set_drive_calls.size();

        // Answers the refusal box.
        MessageBoxes::queue_answer(QMessageBox::Ok);
        ctx_->state.format_mode = true;
        int setup_opened = 0;
        ctx_->open_setup_disk = [&](QWidget*) { ++setup_opened; };
        Drive_Select dialog(*ctx_);
        when_shown(&dialog, [&] {
            QTest::mouseClick(control<QRadioButton>(&dialog, 145), Qt::LeftButton);
            // Row 1 is id 2, the module the other session holds.
            choose(dialog, 1);
        });
        dialog.exec();
        QCOMPARE(MessageBoxes::history().size(), size_t(1));
        // On failure, the whole message text is printed.
        QVERIFY2(MessageBoxes::history()[0].text.contains(QStringLiteral("tapelift-cli")),
                 qPrintable(MessageBoxes::history()[0].text));
        // The refusal happens before any SimSetDrive call, and the state still names id 1.
        QCOMPARE(fake_library::script().set_drive_calls.size(), binds);
        QCOMPARE(ctx_->session->bound_drive(), 1);
        QCOMPARE(ctx_->state.drive_cursor, 1);
        QCOMPARE(ctx_->state.selected_drive_id, 1);
        QCOMPARE(ctx_->state.selected_index, 0);
        QCOMPARE(setup_opened, 0);
        QVERIFY(!ctx_->state.format_mode);
    }

    // Checks object names, captions, accessible names and icons, so automation and screen readers
    // can find each control.
    void drive_select_names() {
        fake_library::script().drives = {1, 2, 3};
        Drive_Select dialog(*ctx_);
        QCOMPARE(dialog.objectName(), QStringLiteral("Drive_Select"));
        // The visible caption is padded with spaces, while the accessible name is the bare "OK".
        QCOMPARE(control<QAbstractButton>(&dialog, 1)->text(), QStringLiteral("   OK    "));
        QCOMPARE(control<QAbstractButton>(&dialog, 1)->accessibleName(), QStringLiteral("OK"));
        QVERIFY(!control<QAbstractButton>(&dialog, 1)->icon().isNull());
        QCOMPARE(control<QAbstractButton>(&dialog, 2)->text(), QStringLiteral("Cancel"));
        QVERIFY(!control<QAbstractButton>(&dialog, 2)->icon().isNull());
        QCOMPARE(control<QListWidget>(&dialog, 126)->accessibleName(), QStringLiteral("Drives"));
        // The text field (id 1011) only shows the chosen entry; the user cannot type into it.
        QVERIFY(control<QLineEdit>(&dialog, 1011)->isReadOnly());
        QCOMPARE(control<QRadioButton>(&dialog, 144)->accessibleName(), QStringLiteral("NO"));
        QCOMPARE(control<QRadioButton>(&dialog, 145)->accessibleName(), QStringLiteral("YES"));
        QVERIFY(dialog.findChild<QLabel*>() != nullptr);
        QCOMPARE(dialog.findChild<QLabel*>()->text(), QStringLiteral("Selected:"));
    }

    void quick_start_buttons() {
        struct Expected {
            int id;
            QString caption;
            QString name;
            QString tooltip;
        };
        // Partition and Settings share this tooltip.
        const QString stay_away = QStringLiteral(
            "WARNING: Unless you know what this is or are being instructed by tech support - stay away!");
        const QList<Expected> expected{
            {166, "Events", "Events", "Transfer video recordings from DVR to your computer"},
            {171, " Select ", "Select", "Select a different CF, SSD or HDD module to work with"},
            {168, "Reload", "Reload",
             "Have Tapelift attempt to re-load DVR media connected to your computer."},
            {169, "Format ", "Format", "WARNING: Do you really want to erase your CF, SSD or HDD module?"},
            {167, "Partition", "Partition", stay_away},
            {170, "Settings", "Settings", stay_away},
            {2, "  Close ", "Close",
             "Exit Quick Start menu. To activate it again, click on File --> Quick Start"},
        };
        // Position 2 (index 1) and the device id stored for it give the menu's caption.
        ctx_->state.selected_index = 1;
        ctx_->state.device_ids[1] = 7;
        // No command runs, and every command is reported available.
        CQuickStartMenu menu(
            *ctx_, [](int) {}, [](int) { return true; });
        QCOMPARE(menu.objectName(), QStringLiteral("CQuickStartMenu"));
        QCOMPARE(menu.windowTitle(), QStringLiteral("Quick Start Menu (Drive #2, Device ID: 7)"));
        // Every button is present with its caption, name, tooltip, a 24 by 24 icon, and is
        // enabled.
        for (const Expected& e : expected) {
            auto* button = control<QAbstractButton>(&menu, e.id);
            QVERIFY2(button != nullptr, qPrintable(e.name));
            QCOMPARE(button->text(), e.caption);
            QCOMPARE(button->accessibleName(), e.name);
            QCOMPARE(button->toolTip(), e.tooltip);
            QVERIFY(!button->icon().isNull());
            QCOMPARE(button->iconSize(), QSize(24, 24));
            QVERIFY(button->isEnabled());
        }
        QStringList groups;
        // The groups are compared in findChildren order.
        for (QGroupBox* group : menu.findChildren<QGroupBox*>()) {
            groups << group->title();
        }
        QCOMPARE(groups, (QStringList{"VIDEO", "DISK", "SYSTEM"}));
        // Each button's direct parent is its group box.
        QCOMPARE(control<QAbstractButton>(&menu, 166)->parentWidget()->property("title").toString(), "VIDEO");
        QCOMPARE(control<QAbstractButton>(&menu, 169)->parentWidget()->property("title").toString(), "DISK");
        QCOMPARE(control<QAbstractButton>(&menu, 170)->parentWidget()->property("title").toString(),
                 "SYSTEM");
    }

    // Each button runs its command and the menu stays open; Format runs Select Disk in format mode.
    void quick_start_actions() {
        QList<int> commands;
        QList<bool> format_mode_seen;
        // The lambda needs the menu before the menu exists, so it captures this pointer by
        // reference and the pointer is set right after construction.
        CQuickStartMenu* menu_ptr = nullptr;
        auto run = [&](int command) {
            commands << command;
            // Records format_mode as it stands when the command starts.
            format_mode_seen << ctx_->state.format_mode;
            // Cleared after each command so that the next button's reading depends only on that
            // button.
            ctx_->state.format_mode = false;
            // A Select Disk from the menu picks another drive; the menu's caption stays.
            ctx_->state.selected_index = 3;
            QVERIFY(menu_ptr->isVisible());
        };
        CQuickStartMenu menu(*ctx_, run, [](int) { return true; });
        menu_ptr = &menu;
        const QString title = menu.windowTitle();
        when_shown(&menu, [&] {
            // The six command buttons, in the order the commands are expected below.
            for (int id : {166, 171, 168, 169, 167, 170}) {
                QTest::mouseClick(control<QAbstractButton>(&menu, id), Qt::LeftButton);
            }
            QVERIFY(menu.isVisible());
            QCOMPARE(menu.windowTitle(), title);
            // Close (id 2) hides the menu, which ends exec().
            QTest::mouseClick(control<QAbstractButton>(&menu, 2), Qt::LeftButton);
            QVERIFY(!menu.isVisible());
        });
        menu.exec();
        // Select (171) and Format (169) both run kSelectDisk; only the format_mode seen at the
        // time tells them apart.
        QCOMPARE(commands, (QList<int>{AppContext::kVideoEvents, AppContext::kSelectDisk, AppContext::kReload,
                                       AppContext::kSelectDisk, AppContext::kSystemPartition,
                                       AppContext::kSystemSettings}));
        QCOMPARE(format_mode_seen, (QList<bool>{false, false, false, true, false, false}));
        // The menu's Format leaves auto_accept on.
        QVERIFY(ctx_->state.auto_accept);
    }

    void quick_start_disables_unavailable_commands() {
        int runs = 0;
        CQuickStartMenu menu(
            *ctx_, [&](int) { ++runs; },
            [](int command) {
                // Partition and Format Disk are reported unavailable; every other command is
                // available.
                return command != AppContext::kSystemPartition && command != AppContext::kFormatDisk;
            });
        menu.show();
        QVERIFY(!control<QAbstractButton>(&menu, 167)->isEnabled());
        QVERIFY(!control<QAbstractButton>(&menu, 169)->isEnabled());
        QVERIFY(control<QAbstractButton>(&menu, 170)->isEnabled());
        QVERIFY(control<QAbstractButton>(&menu, 166)->isEnabled());
        QVERIFY(control<QAbstractButton>(&menu, 2)->isEnabled());
        // Clicks on disabled buttons are ignored, so neither command runs and format mode is not
        // set.
        QTest::mouseClick(control<QAbstractButton>(&menu, 167), Qt::LeftButton);
        QTest::mouseClick(control<QAbstractButton>(&menu, 169), Qt::LeftButton);
        QCOMPARE(runs, 0);
        QVERIFY(!ctx_->state.format_mode);
    }

    void splash_closes_itself() {
        // A QPointer becomes null once the window deletes itself.
        QPointer<CSplashWnd> splash = new CSplashWnd(30);
        splash->show();
        QCOMPARE(splash->objectName(), QStringLiteral("CSplashWnd"));
        QCOMPARE(splash->size(), QSize(400, 400));
        QVERIFY(splash->windowFlags() & Qt::FramelessWindowHint);
        const QImage image = splash->grab().toImage();
        // Samples near the top-left corner, one fortieth of the width and height in, which must be
        // the white background.
        QCOMPARE(image.pixelColor(image.width() / 40, image.height() / 40), QColor(Qt::white));
        // The picture is there: the logo's left edge is not background.
        QVERIFY(image.pixelColor(image.width() * 35 / 100, image.height() * 3 / 8) != QColor(Qt::white));
        // Polls until the splash has deleted itself, within QTRY's default timeout.
        QTRY_VERIFY(splash.isNull());
    }

    void about_box() {
        UrlCatcher catcher;
        // https URLs go to the catcher instead of the desktop's browser.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        CAboutDlg about;
        QCOMPARE(about.objectName(), QStringLiteral("CAboutDlg"));
        QCOMPARE(about.windowTitle(), QStringLiteral("About Tapelift"));
        QStringList texts;
        bool has_icon = false;
        for (QLabel* label : about.findChildren<QLabel*>()) {
            texts << label->text();
            has_icon = has_icon || !label->pixmap().isNull();
        }
        QVERIFY(has_icon);
        QVERIFY(texts.contains(QStringLiteral("Tapelift  v1.3.1.3a")));
        QVERIFY(std::any_of(texts.begin(), texts.end(),
                            [](const QString& text) { return text.contains(QStringLiteral("web site")); }));
        // The link button (id 192) shows the site address itself.
        auto* link = control<QAbstractButton>(&about, 192);
        QCOMPARE(link->text(), QString::fromUtf8(CAboutDlg::kSiteAddress));
        QVERIFY(link->toolTip().contains(QStringLiteral("Tapelift")));
        QVERIFY(!link->accessibleName().isEmpty());

        when_shown(&about, [&] {
            // Following the link leaves the About box open.
            QTest::mouseClick(link, Qt::LeftButton);
            QVERIFY(about.isVisible());
            QTest::mouseClick(control<QAbstractButton>(&about, 1), Qt::LeftButton);
        });
        QCOMPARE(about.exec(), int(QDialog::Accepted));
        // Unregistered before the catcher, a local, is destroyed, so the handler table never keeps
        // a pointer to it.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        // Exactly one URL was opened, and it is the address shown on the button.
        QCOMPARE(catcher.opened, (QList<QUrl>{QUrl(QString::fromUtf8(CAboutDlg::kSiteAddress))}));
    }

    // Every control fits its text at the current scale (the suite also runs at twice the scale).
    void controls_fit_their_texts() {
        // List shown and format mode on, so the format radio buttons are visible and laid out too.
        ctx_->state.auto_accept = false;
        ctx_->state.format_mode = true;
        fake_library::script().drives = {1, 2, 3};
        Drive_Select select(*ctx_);
        CQuickStartMenu menu(
            *ctx_, [](int) {}, [](int) { return true; });
        CAboutDlg about;
        // Each dialog is shown and exposed so that its geometry is final before it is measured,
        // then hidden again.
        for (QDialog* dialog : std::initializer_list<QDialog*>{&select, &menu, &about}) {
            dialog->show();
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
                // The width the button's font needs for its caption; an icon-only button has an
                // empty caption and needs zero.
                const int text_width = button->fontMetrics().horizontalAdvance(button->text());
                QVERIFY2(button->width() >= text_width, qPrintable(button->accessibleName()));
                QVERIFY2(button->height() >= button->fontMetrics().height(),
                         qPrintable(button->accessibleName()));
            }
            dialog->hide();
        }
    }
};

// Creates the application object and runs the test slots; the moc include is needed because the
// Q_OBJECT classes are declared in this .cpp file.
QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
