// The System Partition dialog against a module served by dvrsim: copies both ways, the overwrite
// question, the name cut, stops and the saved copy of a replaced file.

#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>

#include "tapelift/app/message_box.h"
#include "tapelift/dialogs/disk_data_directory.h"
#include "tapelift/dialogs/file_prompts.h"
#include "tests/desktop_system/served_module.h"

using tapelift::app::MessageBoxes;
using tapelift::dialogs::FilePrompts;
using tapelift::testing::pattern_bytes;
using tapelift::testing::read_bytes;
using tapelift::testing::write_bytes;
namespace fs = std::filesystem;

namespace {

// Converts UTF-8 std::string text to the QString that prompts and boxes compare against.
QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Linear search of rows() by exact name, returning -1 when the name is absent. Callers pass the
// index to select_only as a tree row. Because the module is shared, slots find rows by name rather
// than by position.
int row_of(const DiskDataDirectory& dialog, const std::string& name) {
    for (size_t i = 0; i < dialog.rows().size(); ++i) {
        if (dialog.rows()[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Clears any earlier selection first, so exactly one row is picked for the next download or
// delete.
void select_only(DiskDataDirectory& dialog, int row) {
    auto* list = dialog.findChild<QTreeWidget*>(QStringLiteral("ctl_1008"));
    list->clearSelection();
    list->topLevelItem(row)->setSelected(true);
}

// Waits up to 60000 ms for the dialog to be idle with no transfer running. Returns false on
// timeout, so a hung copy fails the check instead of blocking.
bool wait_idle(DiskDataDirectory& dialog) {
    return QTest::qWaitFor([&] { return dialog.idle() && !dialog.transfer_running(); }, 60000);
}

// Texts of all boxes shown since the last reset, oldest first, so last() is the most recent
// report.
QStringList texts() {
    QStringList list;
    for (const auto& record : MessageBoxes::history()) {
        list << record.text;
    }
    return list;
}

}  // namespace

// One module, started with a disk and with write protection cleared, serves every slot. Files
// uploaded by one slot stay visible to later ones.
class SystemPartitionTest : public QObject {
    Q_OBJECT

  private:
    tapelift::testing::ServedModule module_;

    // Uploads `path` answering the boxes in `answers` (the Upload box last).
    void upload(DiskDataDirectory& dialog, const std::string& path,
                std::initializer_list<QMessageBox::StandardButton> answers) {
        // The path is queued first so the Open prompt receives it, then each box answer in order.
        // The helper waits for idle before the slot checks results.
        FilePrompts::queue_answer(qs(path));
        for (auto a : answers) {
            MessageBoxes::queue_answer(a);
        }
        dialog.upload();
        QVERIFY(wait_idle(dialog));
    }

    // Returns a marker text instead of bytes when the name is missing or the copy still runs after
    // the wait. The caller's QCOMPARE against real bytes then fails and shows which case happened.
    // The copy goes to scratch/down-<name>, and one Ok is queued for the finish box.
    QByteArray download(DiskDataDirectory& dialog, const std::string& name) {
        const int row = row_of(dialog, name);
        if (row < 0) {
            return QByteArray("<not on the module>");
        }
        select_only(dialog, row);
        const std::string target = module_.scratch() + "/down-" + name;
        FilePrompts::queue_answer(qs(target));
        MessageBoxes::queue_answer(QMessageBox::Ok);
        dialog.download_selected();
        if (!wait_idle(dialog)) {
            return QByteArray("<still running>");
        }
        return read_bytes(target);
    }

  private slots:
    void initTestCase() {
        std::string why;
        bool skip = false;
        if (!module_.start(false, why, skip)) {
            if (skip) {
                QSKIP(why.c_str());
            }
            QFAIL(why.c_str());
        }
        // Cleared once here. opensWithTheButtonsOfAnEmptyList sets it only around construction and
        // puts it back.
        module_.ctx().state.write_protection = false;
    }

    void init() {
        MessageBoxes::reset();
        FilePrompts::reset();
    }

    void opensWithTheButtonsOfAnEmptyList() {
        // write_protection is true only while the dialog is built, so it opens in that state. It
        // is set false again straight after, as later slots expect.
        module_.ctx().state.write_protection = true;
        DiskDataDirectory dialog(module_.ctx());
        module_.ctx().state.write_protection = false;
        QCOMPARE(dialog.objectName(), QStringLiteral("DiskDataDirectory"));
        QVERIFY(dialog.windowTitle().startsWith(QStringLiteral("System Partition (Drive #1, Device ID: ")));
        // Each listed control must exist and carry a non-empty accessible name. The failure
        // message names the missing id.
        for (int id : {1008, 135, 1009, 127, 1015, 2}) {
            QWidget* control = dialog.findChild<QWidget*>(QStringLiteral("ctl_%1").arg(id));
            QVERIFY2(control != nullptr, qPrintable(QString::number(id)));
            QVERIFY(!control->accessibleName().isEmpty());
        }
        QVERIFY(!dialog.findChild<QPushButton*>(QStringLiteral("ctl_1009"))->isEnabled());
        QVERIFY(!dialog.findChild<QPushButton*>(QStringLiteral("ctl_127"))->isEnabled());
        // ctl_135 must be enabled exactly when the list has rows. Earlier slots can leave files on
        // the module, so the expected value is read from rows() rather than fixed.
        QCOMPARE(dialog.findChild<QPushButton*>(QStringLiteral("ctl_135"))->isEnabled(),
                 !dialog.rows().empty());
    }

    void uploadThenDownloadIsByteIdentical() {
        DiskDataDirectory dialog(module_.ctx());
        // 3 * 8192 + 123 = 24699 bytes: a length that is not a round multiple, checked both as the
        // listed size and as the downloaded bytes.
        const QByteArray bytes = pattern_bytes(3 * 8192 + 123, 1);
        const std::string path = module_.scratch() + "/config.bin";
        write_bytes(path, bytes);
        upload(dialog, path, {QMessageBox::Ok});
        QCOMPARE(texts().last(), QStringLiteral("Upload Finished..."));
        const int row = row_of(dialog, "config.bin");
        QVERIFY(row >= 0);
        QCOMPARE(dialog.rows()[static_cast<size_t>(row)].size, static_cast<uint32_t>(bytes.size()));
        QCOMPARE(download(dialog, "config.bin"), bytes);
        QCOMPARE(texts().last(), QStringLiteral("Download Finished..."));
        // The save prompt offered the module's file name, config.bin, as its proposed name.
        QCOMPARE(FilePrompts::history().back().proposed, QStringLiteral("config.bin"));
    }

    void aFileOfNoBytesTravelsBothWays() {
        DiskDataDirectory dialog(module_.ctx());
        const std::string path = module_.scratch() + "/empty.dat";
        // A zero-length file must be listed after upload and come back as zero bytes, still with a
        // finished report.
        write_bytes(path, QByteArray());
        upload(dialog, path, {QMessageBox::Ok});
        QVERIFY(row_of(dialog, "empty.dat") >= 0);
        QCOMPARE(download(dialog, "empty.dat"), QByteArray());
        QCOMPARE(texts().last(), QStringLiteral("Download Finished..."));
    }

    void theOverwriteQuestionDecides() {
        DiskDataDirectory dialog(module_.ctx());
        const std::string path = module_.scratch() + "/same.bin";
        const QByteArray first = pattern_bytes(5000, 2);
        const QByteArray second = pattern_bytes(7000, 3);
        write_bytes(path, first);
        upload(dialog, path, {QMessageBox::Ok});

        // The reset makes history()[0] the overwrite question of the next upload.
        MessageBoxes::reset();
        write_bytes(path, second);
        // No to the overwrite question must show only that one box and leave the first 5000 bytes
        // on the module.
        upload(dialog, path, {QMessageBox::No});
        QCOMPARE(MessageBoxes::history().size(), size_t{1});
        QCOMPARE(MessageBoxes::history()[0].caption, QStringLiteral("File exists"));
        QCOMPARE(MessageBoxes::history()[0].text,
                 QStringLiteral("DVR filename  same.bin exists.  \n\nContinue and overwrite or Cancel?  "));
        QCOMPARE(download(dialog, "same.bin"), first);

        // Yes, without a saved copy: replaced.
        upload(dialog, path, {QMessageBox::Yes, QMessageBox::No, QMessageBox::Ok});
        // The three answers were Yes to overwrite, No to a saved copy and Ok to the finish box.
        // The 7000-byte version is now stored once, and no ~TAPELIFT.TMP row is left behind.
        QCOMPARE(texts().last(), QStringLiteral("Upload Finished..."));
        QCOMPARE(download(dialog, "same.bin"), second);
        int copies = 0;
        for (const auto& row : dialog.rows()) {
            copies += row.name == "same.bin" ? 1 : 0;
            QVERIFY(row.name != "~TAPELIFT.TMP");
        }
        QCOMPARE(copies, 1);
    }

    void aReplacedFileIsSavedFirstWhenAsked() {
        DiskDataDirectory dialog(module_.ctx());
        const std::string path = module_.scratch() + "/keep.cfg";
        const QByteArray old_bytes = pattern_bytes(20000, 4);
        write_bytes(path, old_bytes);
        upload(dialog, path, {QMessageBox::Ok});
        write_bytes(path, pattern_bytes(100, 5));

        const std::string folder = module_.sub("saved");
        // Two prompts are answered in order: the local file to upload, then the folder that
        // receives the copy of the file being replaced.
        FilePrompts::queue_answer(qs(path));
        FilePrompts::queue_answer(qs(folder));
        for (auto a : {QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Ok}) {
            MessageBoxes::queue_answer(a);
        }
        dialog.upload();
        QVERIFY(wait_idle(dialog));
        QCOMPARE(texts().last(), QStringLiteral("Upload Finished..."));
        // The saved copy holds the old 20000 bytes, while the module now has the new 100.
        QCOMPARE(read_bytes(folder + "/keep.cfg"), old_bytes);
        QCOMPARE(download(dialog, "keep.cfg"), pattern_bytes(100, 5));

        // A folder that already holds a file of that name is not written to, and the module keeps its file.
        write_bytes(path, pattern_bytes(300, 6));
        // Same answers again, but the folder already holds keep.cfg from the first round.
        FilePrompts::queue_answer(qs(path));
        FilePrompts::queue_answer(qs(folder));
        for (auto a : {QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Ok}) {
            MessageBoxes::queue_answer(a);
        }
        dialog.upload();
        QVERIFY(wait_idle(dialog));
        // The report must begin "Nothing was copied onto the module". The saved copy and the
        // module file are both unchanged.
        QVERIFY2(texts().last().startsWith(QStringLiteral("Nothing was copied onto the module")),
                 qPrintable(texts().last()));
        QCOMPARE(read_bytes(folder + "/keep.cfg"), old_bytes);
        QCOMPARE(download(dialog, "keep.cfg"), pattern_bytes(100, 5));
    }

    void longNamesAreCutToFifteenCharacters() {
        DiskDataDirectory dialog(module_.ctx());
        // abcdefghijklmnopq.bin has 21 characters. It is stored as its first 15, abcdefghijklmno.
        const std::string path = module_.scratch() + "/abcdefghijklmnopq.bin";
        write_bytes(path, pattern_bytes(10, 7));
        upload(dialog, path, {QMessageBox::Ok});
        QVERIFY(row_of(dialog, "abcdefghijklmno") >= 0);
        // Another file with the same first fifteen characters meets the same stored name.
        const std::string other = module_.scratch() + "/abcdefghijklmnoXYZ";
        // abcdefghijklmnoXYZ cuts to the same 15 characters, so the upload meets the overwrite
        // question. The No answer keeps the first file's 10 bytes.
        write_bytes(other, pattern_bytes(10, 8));
        MessageBoxes::reset();
        upload(dialog, other, {QMessageBox::No});
        QCOMPARE(
            MessageBoxes::history().at(0).text,
            QStringLiteral("DVR filename  abcdefghijklmno exists.  \n\nContinue and overwrite or Cancel?  "));
        QCOMPARE(download(dialog, "abcdefghijklmno"), pattern_bytes(10, 7));
    }

    void stopDuringAnUploadLeavesTheOldFile() {
        DiskDataDirectory dialog(module_.ctx());
        // With these limits set, an upload of 3 << 20 = 3145728 bytes is still running when
        // upload() returns. That lets the slot act in the middle of the copy.
        dialog.set_transfer_limits({512, tapelift::engine::kSystemFilePartLimit});
        const std::string path = module_.scratch() + "/big.img";
        const QByteArray old_bytes = pattern_bytes(4000, 9);
        write_bytes(path, old_bytes);
        upload(dialog, path, {QMessageBox::Ok});
        write_bytes(path, pattern_bytes(3 << 20, 10));
        MessageBoxes::reset();

        FilePrompts::queue_answer(qs(path));
        // Yes to overwriting big.img, then No to a saved copy.
        MessageBoxes::queue_answer(QMessageBox::Yes);
        MessageBoxes::queue_answer(QMessageBox::No);
        dialog.upload();
        QVERIFY(dialog.transfer_running());
        // ctl_2 is disabled while the copy runs.
        QVERIFY(!dialog.findChild<QPushButton*>(QStringLiteral("ctl_2"))->isEnabled());
        // A second copy and a close are both refused while this one runs.
        MessageBoxes::queue_answer(QMessageBox::Ok);
        // One Ok for the refusal of the download and one for the refusal of the close. history()'s
        // last two entries are checked in that order.
        MessageBoxes::queue_answer(QMessageBox::Ok);
        select_only(dialog, 0);
        dialog.download_selected();
        dialog.reject();
        QVERIFY(dialog.transfer_running());
        QCOMPARE(MessageBoxes::history().back().caption, QStringLiteral("User request: Close"));
        // The close refusal is shown with a 5000 ms timeout.
        QCOMPARE(MessageBoxes::history().back().timeout_ms, 5000);
        QCOMPARE(MessageBoxes::history()[MessageBoxes::history().size() - 2].text,
                 QStringLiteral(
                     "A data transfer is already active.\n\nPlease wait or click Stop to terminate it."));

        MessageBoxes::queue_answer(QMessageBox::Ok);
        // Stop is answered with Ok. The report must say the module was left as it was, and no
        // Upload Finished may appear.
        dialog.stop();
        QVERIFY(wait_idle(dialog));
        QVERIFY2(texts().last().contains(QStringLiteral("was stopped; the module was left as it was")),
                 qPrintable(texts().last()));
        QVERIFY(!texts().contains(QStringLiteral("Upload Finished...")));
        // Empty limits are restored so the check download completes. It must return the old 4000
        // bytes, with no temporary row left.
        dialog.set_transfer_limits({});
        QCOMPARE(download(dialog, "big.img"), old_bytes);
        QCOMPARE(row_of(dialog, "~TAPELIFT.TMP"), -1);
    }

    void aStoppedDownloadIsNotReportedAsFinished() {
        DiskDataDirectory dialog(module_.ctx());
        const std::string path = module_.scratch() + "/long.bin";
        // 2 << 20 = 2097152 bytes are uploaded at default limits. The limits are narrowed only
        // afterwards, so that just the download is slow enough to stop.
        write_bytes(path, pattern_bytes(2 << 20, 11));
        upload(dialog, path, {QMessageBox::Ok});
        dialog.set_transfer_limits({512, tapelift::engine::kSystemFilePartLimit});
        select_only(dialog, row_of(dialog, "long.bin"));
        const std::string target = module_.scratch() + "/partial.bin";
        FilePrompts::queue_answer(qs(target));
        dialog.download_selected();
        QVERIFY(dialog.transfer_running());
        MessageBoxes::queue_answer(QMessageBox::Ok);
        dialog.stop();
        QVERIFY(wait_idle(dialog));
        QVERIFY(!texts().contains(QStringLiteral("Download Finished...")));
        QVERIFY2(texts().last().contains(qs(target)), qPrintable(texts().last()));
        QVERIFY(texts().last().contains(QStringLiteral("no complete copy")));
        // A stopped download reports no complete copy, names the target, and leaves no file at the
        // target path.
        QVERIFY(!fs::exists(target));
    }

    void deleteAsksPerFileFromTheLastRowUp() {
        DiskDataDirectory dialog(module_.ctx());
        for (const char* name : {"del1.txt", "del2.txt"}) {
            const std::string path = module_.scratch() + "/" + name;
            write_bytes(path, QByteArray(name));
            upload(dialog, path, {QMessageBox::Ok});
        }
        auto* list = dialog.findChild<QTreeWidget*>(QStringLiteral("ctl_1008"));
        list->clearSelection();
        // Rows are looked up after both uploads, because either file may sit above the other in
        // the list.
        const int first = row_of(dialog, "del1.txt");
        const int second = row_of(dialog, "del2.txt");
        list->topLevelItem(first)->setSelected(true);
        list->topLevelItem(second)->setSelected(true);
        MessageBoxes::reset();
        // Yes is used by the first question and No by the second. Exactly two questions must
        // appear, one per selected file.
        MessageBoxes::queue_answer(QMessageBox::Yes);
        MessageBoxes::queue_answer(QMessageBox::No);
        dialog.delete_selected();
        QCOMPARE(MessageBoxes::history().size(), size_t{2});
        // Questions start from the higher row. For example, with del1.txt at row 3 and del2.txt at
        // row 4, del2.txt is asked first and deleted, and del1.txt is kept by the No.
        const std::string later = first > second ? "del1.txt" : "del2.txt";
        const std::string earlier = first > second ? "del2.txt" : "del1.txt";
        QCOMPARE(MessageBoxes::history()[0].text,
                 qs("Are you sure you want to permanently delete system file " + later + "?   "));
        QCOMPARE(MessageBoxes::history()[0].caption, QStringLiteral("Delete File"));
        QCOMPARE(row_of(dialog, later), -1);
        QVERIFY(row_of(dialog, earlier) >= 0);
    }

    void nothingSelectedIsRefused() {
        DiskDataDirectory dialog(module_.ctx());
        // With no selection, the download is refused by a box before any save prompt opens, so the
        // prompt history stays empty.
        dialog.findChild<QTreeWidget*>(QStringLiteral("ctl_1008"))->clearSelection();
        MessageBoxes::queue_answer(QMessageBox::Ok);
        dialog.download_selected();
        QCOMPARE(texts().last(), QStringLiteral("No records selected!"));
        QVERIFY(FilePrompts::history().empty());
        // Cancel in the upload's Open dialog still reports the upload as finished, writing nothing.
        const size_t rows = dialog.rows().size();
        // An empty string answers the Open prompt as a cancel. The row count and the idle state
        // must be unchanged.
        FilePrompts::queue_answer(QString());
        MessageBoxes::queue_answer(QMessageBox::Ok);
        dialog.upload();
        QCOMPARE(texts().last(), QStringLiteral("Upload Finished..."));
        QCOMPARE(dialog.rows().size(), rows);
        QVERIFY(dialog.idle());
    }
};

QTEST_MAIN(SystemPartitionTest)
#include "system_partition_test.moc"
