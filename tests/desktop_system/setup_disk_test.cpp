// The Setup Disk dialog against the recorder dvrsim plays: the format of a module the recorder reports,
// the flag and label path of one it does not (TAPELIFT_TEST_NO_DISK=1), the confirmation and the copy of
// the system files saved before anything is erased.

#include <QLineEdit>
#include <QTest>
#include <cstdlib>
#include <map>

#include "tapelift/app/message_box.h"
#include "tapelift/dialogs/file_prompts.h"
#include "tapelift/dialogs/setup_disk.h"
#include "tapelift/engine/recfs_data_file_api.h"
#include "tapelift/engine/system_file_transfer.h"
#include "tests/desktop_system/served_module.h"

using tapelift::app::MessageBoxes;
using tapelift::dialogs::FilePrompts;
using tapelift::testing::pattern_bytes;
using tapelift::testing::read_bytes;
using tapelift::testing::write_bytes;
namespace engine = tapelift::engine;

// Qt Test runs these slots in the order they are declared. The one module started in initTestCase
// stays up for all of them, so a file put by an earlier slot is still on the module later unless a
// format removed it.
class SetupDiskTest : public QObject {
    Q_OBJECT

  private:
    // Started once, with the no-disk choice. ctx() is the context that both the dialog and the
    // upload API are built from. status() returns the recorder's state as JSON, which these slots
    // read under "disk".
    tapelift::testing::ServedModule module_;
    bool no_disk_ = false;
    // Maps each name to its bytes for every upload that put() confirmed, across all slots. The
    // format slot expects each entry back in the saved folder. That includes stays.cfg from
    // noInTheConfirmationLeavesTheModule, because the No answer there left it on the module.
    std::map<std::string, QByteArray> files_;

    // Writes the bytes to a scratch file of the same name and uploads that file under the name. If
    // the upload fails, QVERIFY returns from put, so files_ only gains names whose upload reported
    // done.
    void put(const std::string& name, const QByteArray& bytes) {
        const std::string path = module_.scratch() + "/" + name;
        write_bytes(path, bytes);
        engine::RecfsDataFileApi api(module_.ctx().calls);
        QVERIFY(engine::upload_system_file(api, path, name, {}).done);
        files_[name] = bytes;
    }

    // Builds a fresh API and reads the whole list on each call, so the names show the module as it
    // is now, in the list's own order.
    std::vector<std::string> names_on_module() {
        engine::RecfsDataFileApi api(module_.ctx().calls);
        std::vector<std::string> names;
        for (const auto& row : engine::read_system_file_list(api)) {
            names.push_back(row.name);
        }
        return names;
    }

  private slots:
    void initTestCase() {
        const char* flag = std::getenv("TAPELIFT_TEST_NO_DISK");
        // Only the exact value "1" selects the no-disk run. Unset, or any other value including
        // "0", runs against a recorder that reports a disk.
        no_disk_ = flag != nullptr && std::string(flag) == "1";
        std::string why;
        bool skip = false;
        // On failure, skip tells whether to skip rather than fail, and why carries the reason. A
        // QSKIP or QFAIL in initTestCase ends every slot of the case.
        if (!module_.start(no_disk_, why, skip)) {
            if (skip) {
                QSKIP(why.c_str());
            }
            QFAIL(why.c_str());
        }
    }

    void init() {
        MessageBoxes::reset();
        FilePrompts::reset();
    }

    // The two share fields open at 99 and 1 and keep summing to 100. Replacing the first with 75
    // makes the second 25 straight away, before any accept.
    void theImageShareFollowsThePvrShare() {
        CSetupDisk dialog(module_.ctx());
        QCOMPARE(dialog.objectName(), QStringLiteral("CSetupDisk"));
        auto* pvr = dialog.findChild<QLineEdit*>(QStringLiteral("ctl_1011"));
        auto* image = dialog.findChild<QLineEdit*>(QStringLiteral("ctl_1012"));
        QCOMPARE(pvr->text(), QStringLiteral("99"));
        QCOMPARE(image->text(), QStringLiteral("1"));
        QCOMPARE(dialog.findChild<QLineEdit*>(QStringLiteral("ctl_1013"))->text(),
                 QStringLiteral("BRIMWELL"));
        // Selecting all first makes the typed 75 replace 99 instead of being appended to it.
        pvr->selectAll();
        QTest::keyClicks(pvr, QStringLiteral("75"));
        QCOMPARE(image->text(), QStringLiteral("25"));
        for (const char* id : {"ctl_1", "ctl_2", "ctl_1011", "ctl_1012", "ctl_1013"}) {
            QWidget* widget = dialog.findChild<QWidget*>(QString::fromUtf8(id));
            QVERIFY(widget != nullptr && !widget->accessibleName().isEmpty());
        }
    }

    void noInTheConfirmationLeavesTheModule() {
        put("stays.cfg", pattern_bytes(900, 1));
        // format_mode is raised before the dialog is built, so the slot can see the No path clear
        // it again.
        module_.ctx().state.format_mode = true;
        CSetupDisk dialog(module_.ctx());
        // Answers are taken in the order the boxes appear: No to the erase confirmation, then Ok
        // to the not-formatted notice. The history must hold exactly these two.
        MessageBoxes::queue_answer(QMessageBox::No);
        MessageBoxes::queue_answer(QMessageBox::Ok);
        dialog.accept();
        QVERIFY(!module_.ctx().state.format_mode);
        const auto& history = MessageBoxes::history();
        QCOMPARE(history.size(), size_t{2});
        QCOMPARE(history[0].caption, QStringLiteral("Erase & Format: Drive 1"));
        // %1 is filled from drive_cursor, so the expected text follows the device the context
        // points at.
        QCOMPARE(history[0].text,
                 QStringLiteral(
                     "***** About to format Drive 1 (ID:%1) *****  \n\nAll existing video recordings will "
                     "be permanently destroyed.  \n\nDo you really want to proceed with the format ?  ")
                     .arg(module_.ctx().state.drive_cursor));
        QCOMPARE(history[1].text,
                 QStringLiteral("Drive 1 was not formatted.\n\nOperations cancelled by user request    \n"));
        // The recorder's format counter stays at 0 and the module still lists files, so the No
        // reached neither the disk nor the system files.
        QCOMPARE(module_.status()["disk"]["formats"].get<int>(), 0);
        QVERIFY(!names_on_module().empty());
    }

    void aFormatSavesTheSystemFilesFirst() {
        if (no_disk_) {
            QSKIP("the recorder reports a disk in this run only");
        }
        // 3 * 8192 + 5 = 24581 bytes, together with an empty file, gives the saved copy an uneven
        // length and a zero length to reproduce.
        put("config.bin", pattern_bytes(3 * 8192 + 5, 2));
        put("empty.dat", QByteArray());
        const std::string folder = module_.sub("before-format");
        CSetupDisk dialog(module_.ctx());
        // Three box answers and one folder answer, taken in the order the dialog asks. The folder
        // from sub() is where the saved copies must appear.
        for (auto a : {QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Ok}) {
            MessageBoxes::queue_answer(a);
        }
        FilePrompts::queue_answer(QString::fromStdString(folder));
        dialog.accept();
        QCOMPARE(MessageBoxes::history().back().text, QStringLiteral("FORMAT COMPLETE...\n\n"));
        // Every entry in files_, from this slot and earlier ones, must come back byte for byte in
        // the folder.
        for (const auto& [name, bytes] : files_) {
            QCOMPARE(read_bytes(folder + "/" + name), bytes);
        }
        const nlohmann::json disk = module_.status()["disk"];
        QVERIFY2(disk["formats"].get<int>() > 0, disk.dump().c_str());
        // The format covered all capacity_sectors and gave the image area half of them. For
        // example, 1000 sectors of capacity must give 1000 formatted and 500 image sectors.
        QCOMPARE(disk["last_format_sectors"].get<uint64_t>(), disk["capacity_sectors"].get<uint64_t>());
        QCOMPARE(disk["image_sectors"].get<uint64_t>(), disk["capacity_sectors"].get<uint64_t>() / 2);
        QCOMPARE(disk["label"].get<std::string>(), std::string("QUORAX"));
        // The new layout is mounted and empty.
        QVERIFY(module_.ctx().session->is_mounted());
        QVERIFY(names_on_module().empty());
        put("after.bin", pattern_bytes(100, 3));
        QCOMPARE(names_on_module(), std::vector<std::string>{"after.bin"});
    }

    void aModuleWithoutDiskLosesItsFlagAndLabel() {
        if (!no_disk_) {
            QSKIP("the recorder reports no disk in this run only");
        }
        // FORMATFLAG holds "1", and keep.dat is a neighbour that must survive. device_ids[0] is
        // set to 7 so its reset to 0 afterwards can be seen.
        put("FORMATFLAG", QByteArray("1"));
        put("keep.dat", QByteArray("kept"));
        module_.ctx().state.device_ids[0] = 7;
        CSetupDisk dialog(module_.ctx());
        for (auto a : {QMessageBox::Yes, QMessageBox::No, QMessageBox::Ok}) {
            MessageBoxes::queue_answer(a);
        }
        dialog.accept();
        // The run still ends with FORMAT COMPLETE, though the format counter stays 0.
        QCOMPARE(MessageBoxes::history().back().text, QStringLiteral("FORMAT COMPLETE...\n\n"));
        QCOMPARE(module_.status()["disk"]["formats"].get<int>(), 0);
        const std::string table = tapelift::testing::read_bytes(module_.client_table()).toStdString();
        // The client table, read as text, must hold the mount path, a slash, two tabs and
        // 9999ABCD. The whole table is printed on failure.
        QVERIFY2(table.find(module_.mount() + "/\t\t9999ABCD") != std::string::npos, table.c_str());
        const std::vector<std::string> names = names_on_module();
        // Only FORMATFLAG is removed. keep.dat stays, so the removal reaches that one file and not
        // the whole list.
        QVERIFY(std::find(names.begin(), names.end(), "FORMATFLAG") == names.end());
        QVERIFY(std::find(names.begin(), names.end(), "keep.dat") != names.end());
        QCOMPARE(module_.ctx().state.device_ids[0], 0);
        QCOMPARE(module_.ctx().state.selected_index, 0);
    }
};

QTEST_MAIN(SetupDiskTest)
#include "setup_disk_test.moc"
