// The DVR Settings dialog against the recorder dvrsim plays: what Refresh reads, what Program sends back,
// the bit-rate checks, the clock and the technical-support requests, checked in the recorder's state.

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <ctime>

#include "tapelift/app/message_box.h"
#include "tapelift/dialogs/pvr_control.h"
#include "tapelift/engine/devctl_recorder_control.h"
#include "tests/desktop_system/served_module.h"

using tapelift::app::MessageBoxes;
namespace engine = tapelift::engine;

namespace {

nlohmann::json mpeg(int bit_rate, int resolution, int audio_bit_rate, int vbr_off, int aspect, int audio_mode,
                    int gop, int n_factor, int reserved) {
    // The keys match the fields of one "mpeg" entry in the recorder's status JSON, so a whole
    // entry can be compared at once.
    return {{"bit_rate", bit_rate}, {"resolution", resolution}, {"audio_bit_rate", audio_bit_rate},
            {"vbr_off", vbr_off},   {"aspect", aspect},         {"audio_mode", audio_mode},
            {"gop_structure", gop}, {"n_factor", n_factor},     {"reserved", reserved}};
}

std::time_t local_seconds(const std::string& text) {
    std::tm t{};
    if (::strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &t) == nullptr) {
        // A parse failure yields 0, which then fails the five-second check in
        // pcToDvrSetsTheRecorderClock.
        return 0;
    }
    // -1 lets mktime work out daylight saving itself, so the text is read as local wall-clock
    // time.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

template <typename W>
W* control(QWidget& dialog, int id) {
    // Widgets are found by the object name "ctl_<id>"; the result is null if no child has that
    // name or it is not a W.
    return dialog.findChild<W*>(QStringLiteral("ctl_%1").arg(id));
}

}  // namespace

class DvrSettingsTest : public QObject {
    Q_OBJECT

  private:
    // One served module serves the whole class, and initTestCase starts it once. Recorder state
    // and counters therefore carry over from one test function to the next.
    tapelift::testing::ServedModule module_;

    uint8_t drive() { return static_cast<uint8_t>(module_.ctx().state.drive_cursor); }

    // Writes the bytes straight through the recorder control, so the dialog's constructor reads
    // them back. A return of 1 is taken as success.
    void put_on_recorder(const engine::MpegParameterBytes& bytes) {
        engine::DevctlRecorderControl recorder(module_.ctx().calls);
        QCOMPARE(recorder.set_mpeg_parameters(drive(), 0, bytes), 1);
    }

  private slots:
    void initTestCase() {
        std::string why;
        bool skip = false;
        // Started with no_disk false, so the module is served with its disk.
        if (!module_.start(false, why, skip)) {
            if (skip) {
                QSKIP(why.c_str());
            }
            QFAIL(why.c_str());
        }
    }

    // Clears the recorded boxes and queued answers before each test, so history indices and counts
    // start from zero.
    void init() { MessageBoxes::reset(); }

    void theSwitchesShowTheTechnicalSupportControls() {
        auto& state = module_.ctx().state;
        struct Case {
            bool backup, upgrade;
        };
        // All four combinations of the two switches.
        for (Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
            state.firmware_backup = c.backup;
            state.firmware_upgrade = c.upgrade;
            Pvr_Control dialog(module_.ctx());
            const bool any = c.backup || c.upgrade;
            // isHidden, not isVisible, because the dialog is never shown; isVisible would be false
            // for every child of an unshown dialog.
            QCOMPARE(!control<QPushButton>(dialog, 1018)->isHidden(), c.backup);
            QCOMPARE(!control<QPushButton>(dialog, 1019)->isHidden(), c.upgrade);
            QCOMPARE(!control<QPushButton>(dialog, 193)->isHidden(), any);
            QCOMPARE(!control<QPushButton>(dialog, 194)->isHidden(), any);
            QCOMPARE(!control<QGroupBox>(dialog, 146)->isHidden(), any);
            QCOMPARE(!control<QGroupBox>(dialog, 147)->isHidden(), any);
            QVERIFY(!control<QPushButton>(dialog, 195)->isHidden());
            // Control 1023 stays hidden and disabled whatever the switches are.
            QVERIFY(control<QWidget>(dialog, 1023)->isHidden());
            QVERIFY(!control<QWidget>(dialog, 1023)->isEnabled());
        }
        // Both switches are turned off again, so later tests build the dialog without them.
        state.firmware_backup = state.firmware_upgrade = false;
    }

    void controlsAreNamedAndTheCaptionCarriesTheDrive() {
        Pvr_Control dialog(module_.ctx());
        QCOMPARE(dialog.objectName(), QStringLiteral("Pvr_Control"));
        QVERIFY(dialog.windowTitle().startsWith(QStringLiteral("DVR Settings (Drive #1, Device ID: ")));
        for (int id :
             {1016, 1017, 1011, 119, 127, 1021, 1022, 130, 131, 135, 137, 1015, 1020, 121, 122, 195, 1}) {
            QWidget* widget = control<QWidget>(dialog, id);
            QVERIFY2(widget != nullptr, qPrintable(QString::number(id)));
            QVERIFY2(!widget->accessibleName().isEmpty(), qPrintable(QString::number(id)));
        }
        // Item 4 reads " 5", with its leading space.
        QCOMPARE(control<QComboBox>(dialog, 137)->itemText(4), QStringLiteral(" 5"));
        QCOMPARE(control<QComboBox>(dialog, 121)->count(), 14);
    }

    void programAfterRefreshSendsBackWhatTheRecorderHolds() {
        put_on_recorder({100, 0, 9, 1, 1, 2, 1, 12, 0});
        Pvr_Control dialog(module_.ctx());
        QCOMPARE(control<QLineEdit>(dialog, 1011)->text(), QStringLiteral("100"));
        QCOMPARE(control<QComboBox>(dialog, 137)->currentText(), QStringLiteral("12"));
        QVERIFY(control<QCheckBox>(dialog, 1022)->isChecked());
        QVERIFY(!control<QCheckBox>(dialog, 1021)->isChecked());
        MessageBoxes::queue_answer(QMessageBox::Ok);
        // program() raises the resolution notice, which the queued Ok answers.
        dialog.program();
        QCOMPARE(MessageBoxes::history().back().text,
                 QStringLiteral("Set resolution for both CH1 and CH2   "));
        // The VBR box and 4/3 stand as on a fresh dialog; the N-factor goes as its number.
        const nlohmann::json sent = module_.status()["mpeg"][0];
        // The whole entry is compared, and the sent JSON is printed when it differs.
        QVERIFY2(sent == mpeg(100, 0, 9, 0, 0, 2, 1, 12, 0), sent.dump().c_str());
    }

    void aRecorderAtSifGetsSifBack() {
        put_on_recorder({60, 2, 3, 0, 0, 0, 3, 5, 0});
        Pvr_Control dialog(module_.ctx());
        QVERIFY(!control<QCheckBox>(dialog, 1021)->isChecked());
        QVERIFY(!control<QCheckBox>(dialog, 1022)->isChecked());
        MessageBoxes::queue_answer(QMessageBox::Ok);
        dialog.program();
        // Resolution 2 and N-factor 5 come back exactly as they were put on the recorder.
        QCOMPARE(module_.status()["mpeg"][0]["resolution"].get<int>(), 2);
        QCOMPARE(module_.status()["mpeg"][0]["n_factor"].get<int>(), 5);
    }

    void aBitRateAbove120IsRefused() {
        put_on_recorder({80, 1, 7, 0, 0, 0, 3, 5, 0});
        Pvr_Control dialog(module_.ctx());
        auto* field = control<QLineEdit>(dialog, 1011);
        field->clear();
        for (int i = 0; i < 4; ++i) {
            MessageBoxes::queue_answer(QMessageBox::Ok);
        }
        // keyClicks types one character at a time, so "1" and "12" pass and only the third key,
        // which makes 121, is refused. That leaves 12 as the last accepted value.
        QTest::keyClicks(field, QStringLiteral("121"));
        QCOMPARE(MessageBoxes::history().size(), size_t{1});
        QCOMPARE(MessageBoxes::history()[0].text, QStringLiteral("Enter an integer between 0 and 120."));
        // Close refuses too and the dialog stays; Program goes on with the last accepted value.
        dialog.accept();
        // 0 means the dialog was not accepted: the refused value kept Close from finishing.
        QCOMPARE(dialog.result(), 0);
        QCOMPARE(MessageBoxes::history().size(), size_t{2});
        dialog.program();
        // The four queued Ok answers cover one box from typing, one from Close and two from
        // Program.
        QCOMPARE(MessageBoxes::history().size(), size_t{4});
        QCOMPARE(module_.status()["mpeg"][0]["bit_rate"].get<int>(), 12);

        // The steps stay within 5 to 120.
        field->setText(QStringLiteral("5"));
        // Stepping down from 5 and up from 120 leaves the text unchanged at each end.
        dialog.step_bit_rate(-1);
        QCOMPARE(field->text(), QStringLiteral("5"));
        field->setText(QStringLiteral("120"));
        dialog.step_bit_rate(1);
        QCOMPARE(field->text(), QStringLiteral("120"));
    }

    void pcToDvrSetsTheRecorderClock() {
        Pvr_Control dialog(module_.ctx());
        control<QPushButton>(dialog, 1016)->click();
        const nlohmann::json clock = module_.status()["clock"];
        QVERIFY(clock["set"].get<bool>());
        const std::time_t set_to = local_seconds(clock["set_to"].get<std::string>());
        // Allows five seconds between the recorder clock being set and this check.
        QVERIFY2(std::abs(static_cast<long>(std::time(nullptr) - set_to)) <= 5, clock.dump().c_str());
        // tm_year counts years since 1900, so the label must hold the current local year.
        QVERIFY(control<QLabel>(dialog, 1017)->text().contains(QString::number(1900 + [] {
            std::time_t now = std::time(nullptr);
            std::tm local{};
            ::localtime_r(&now, &local);
            return local.tm_year;
        }())));
    }

    void theTechnicalSupportRequestsReachTheRecorder() {
        module_.ctx().state.firmware_backup = true;
        Pvr_Control dialog(module_.ctx());
        // The switch is on only while the dialog is built, so its buttons exist, and the clicks
        // below then run with the switch off.
        module_.ctx().state.firmware_backup = false;
        // Counters are compared as before-and-after differences, because the shared module keeps
        // earlier tests' writes.
        const nlohmann::json before = module_.status();
        control<QPushButton>(dialog, 193)->click();
        control<QPushButton>(dialog, 194)->click();
        control<QPushButton>(dialog, 195)->click();
        const nlohmann::json after = module_.status();
        QCOMPARE(after["default_param_files_written"].get<int>(),
                 before["default_param_files_written"].get<int>() + 1);
        QCOMPARE(after["param_files_written"].get<int>(), before["param_files_written"].get<int>() + 1);
        QCOMPARE(after["restarts"].get<int>(), before["restarts"].get<int>() + 1);
        // None of the three requests raises a message box, so no answers are queued.
        QVERIFY(MessageBoxes::history().empty());
    }
};

QTEST_MAIN(DvrSettingsTest)
#include "dvr_settings_test.moc"
