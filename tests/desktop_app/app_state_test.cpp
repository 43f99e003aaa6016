/*
 * Checks how apply_switches turns command-line arguments into AppState flags and the drive marker,
 * and how main_caption and drive_suffix describe the selected drive. A switch is judged by its
 * first letter after the dash, in either case. An argument without a dash becomes the marker,
 * bounded in length. The drive's id is looked up by selected_index, and out-of-range indices show
 * id 0.
 */
#include <QtTest>

#include "tapelift/app/app_state.h"

using tapelift::app::apply_switches;
using tapelift::app::AppState;
using tapelift::app::drive_suffix;

// Each slot starts from a default AppState; QTEST_APPLESS_MAIN runs the slots without an
// application object.
class AppStateTest : public QObject {
    Q_OBJECT

  private slots:
    // -x sets both firmware flags and clears write protection, and the following plain argument
    // becomes the marker.
    void expert_switch_with_label() {
        AppState state;
        apply_switches(state, {"-x", "MYDVR"});
        QVERIFY(state.firmware_backup);
        QVERIFY(state.firmware_upgrade);
        QVERIFY(!state.write_protection);
        QCOMPARE(state.drive_marker, std::string("MYDVR"));
        QVERIFY(!state.separate_streams);
    }

    // -W clears write protection only, and the marker keeps its default.
    void write_switch_alone() {
        AppState state;
        apply_switches(state, {"-W"});
        QVERIFY(!state.write_protection);
        QVERIFY(!state.firmware_backup);
        QVERIFY(!state.firmware_upgrade);
        QCOMPARE(state.drive_marker, std::string("QUORAX"));
    }

    void read_only_switch_and_caption() {
        AppState state;
        state.saved_main_title = "Tapelift";
        state.device_ids[0] = 3;
        // The drive number is selected_index + 1, here 0 + 1.
        QCOMPARE(main_caption(state), std::string("Tapelift (Drive #1, Device ID: 3)"));
        // Letters after the first are ignored and case does not matter, so this sets read_only and
        // nothing from x.
        apply_switches(state, {"-Nx"});  // -Nx is -n, not -x
        QVERIFY(state.read_only);
        QVERIFY(state.write_protection);
        QVERIFY(!state.firmware_backup);
        QCOMPARE(main_caption(state), std::string("Tapelift (Drive #1, Device ID: 3) (read-only)"));
    }

    void only_the_first_letter_counts() {
        AppState state;
        // "-" and "" set no flag and do not replace the marker.
        apply_switches(state, {"-rbx", "-Cw", "-q", "-", ""});
        QVERIFY(state.separate_streams);   // -rbx is -r
        QVERIFY(!state.firmware_upgrade);  // ... not -b
        QVERIFY(state.firmware_backup);    // -Cw is -c
        QVERIFY(state.write_protection);   // ... not -w
        QCOMPARE(state.drive_marker, std::string("QUORAX"));
    }

    void last_marker_wins_and_is_bounded() {
        AppState state;
        // Every argument without a dash replaces the marker, so the last one wins, and switches
        // between them still apply.
        apply_switches(state, {"FIRST", "-b", "SECOND"});
        QCOMPARE(state.drive_marker, std::string("SECOND"));
        QVERIFY(state.firmware_upgrade);
        apply_switches(state, {std::string(200, 'M')});
        // A 200-character argument is cut to kMaxMarkerLength characters.
        QCOMPARE(state.drive_marker, std::string(AppState::kMaxMarkerLength, 'M'));
    }

    void suffix_of_the_selected_drive() {
        AppState state;
        state.device_ids[0] = 3;
        QCOMPARE(drive_suffix(state), std::string(" (Drive #1, Device ID: 3)"));
        state.selected_index = 9;
        state.device_ids[9] = 27;
        QCOMPARE(drive_suffix(state), std::string(" (Drive #10, Device ID: 27)"));
    }

    // Index 10 takes its id from candidate_ids at the same index (100 + 10 = 110); index 49 gives
    // 149, which implies kMaxCandidates is 50.
    void suffix_past_the_device_table() {
        AppState state;
        for (size_t i = 0; i < AppState::kMaxCandidates; ++i) {
            state.candidate_ids[i] = static_cast<int32_t>(100 + i);
        }
        state.selected_index = 10;
        QCOMPARE(drive_suffix(state), std::string(" (Drive #11, Device ID: 110)"));
        state.selected_index = static_cast<int>(AppState::kMaxCandidates) - 1;
        QCOMPARE(drive_suffix(state), std::string(" (Drive #50, Device ID: 149)"));
        // Outside both tables: no id to show rather than a read past them.
        state.selected_index = static_cast<int>(AppState::kMaxCandidates);
        QCOMPARE(drive_suffix(state), std::string(" (Drive #51, Device ID: 0)"));
        // A negative index shows Drive #0 and no id, rather than reading before the tables.
        state.selected_index = -1;
        QCOMPARE(drive_suffix(state), std::string(" (Drive #0, Device ID: 0)"));
    }
};

QTEST_APPLESS_MAIN(AppStateTest)
#include "app_state_test.moc"
