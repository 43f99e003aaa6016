// Video Events against a scripted module (cell texts, settings, errors) and against a module recorded with
// dvrsim (downloads compared with tapelift-cli's, the overwrite question, STOP, the close rule, deletion and
// the free-space warning, verified downloads with info files, and deleting only what was downloaded).

#include <sys/mount.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "fake_recorder.h"
#include "tapelift/app/app_context.h"
#include "tapelift/app/message_box.h"
#include "tapelift/dialogs/disk_directory.h"
#include "tapelift/engine/combine_muxer.h"
#include "tapelift/engine/event_list.h"
#include "tapelift/engine/file_pattern.h"
#include "tapelift/engine/library_calls.h"
#include "tapelift/engine/recfs_recorder_api.h"
#include "tapelift/engine/sha256.h"
#include "tests/support/file_bytes.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

using tapelift::app::AppContext;
using tapelift::app::MessageBoxes;
using tapelift::app::MessageRecord;
using tapelift::testing::flip_byte;
using tapelift::testing::read_file;
using tapelift::testing::run_program;
namespace engine = tapelift::engine;
namespace fs = std::filesystem;

namespace {

// Paths of the built tools in TAPELIFT_BIN_DIR, a value fixed when the test is compiled.
const std::string kCli = std::string(TAPELIFT_BIN_DIR) + "/tapelift-cli";
const std::string kDvrsim = std::string(TAPELIFT_BIN_DIR) + "/dvrsim";

// Unlike a plain findChild, a missing control ends the run with its id, rather than handing a null
// pointer to the test.
template <typename T>
T* control(QWidget* dialog, int id) {
    T* found = dialog->findChild<T*>(QStringLiteral("ctl_%1").arg(id));
    if (found == nullptr) {
        qFatal("no control %d", id);
    }
    return found;
}

// Maps each file name to its bytes. std::map keeps the names sorted, so begin() is the
// alphabetically first file.
std::map<std::string, std::string> folder_contents(const fs::path& folder) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::directory_iterator(folder)) {
        contents[entry.path().filename().string()] = read_file(entry.path());
    }
    return contents;
}

// Passes every call on, and holds the worker inside one chosen MainIdxRead until released.
class GatedApi final : public engine::RecorderApi {
  public:
    // The inner API is held by reference, so it must outlive this wrapper.
    explicit GatedApi(engine::RecorderApi& inner) : inner_(inner) {}

    // Arms the gate: the read-th idx_read after this call blocks. The counts restart here, and -1
    // never matches, because the count starts at 1.
    void gate_at_read(int read) {
        std::lock_guard lock(mutex_);
        gate_at_ = read;
        reads_ = 0;
        reached_ = false;
        released_ = false;
    }
    // Polled from the test thread while the worker waits.
    bool reached() {
        std::lock_guard lock(mutex_);
        return reached_;
    }
    // Wakes the waiting worker. Later reads pass freely until gate_at_read arms the gate again.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

    int32_t refresh_file_system() override { return inner_.refresh_file_system(); }
    int32_t get_number_of_stream_files(uint32_t* count) override {
        return inner_.get_number_of_stream_files(count);
    }
    int32_t get_stream_file_information(uint32_t ordinal, engine::StreamFileRecord* record) override {
        return inner_.get_stream_file_information(ordinal, record);
    }
    int32_t open_stream_file(const std::string& name, uint32_t* handle) override {
        return inner_.open_stream_file(name, handle);
    }
    int32_t get_stream_phys_file_length(uint32_t handle, uint32_t* sectors) override {
        return inner_.get_stream_phys_file_length(handle, sectors);
    }
    int32_t delete_stream_file(const std::string& name) override { return inner_.delete_stream_file(name); }
    int32_t alloc_idx(uint32_t stream_handle, uint32_t* index) override {
        return inner_.alloc_idx(stream_handle, index);
    }
    int32_t idx_get_lba_info(uint32_t index, uint32_t* write_block, uint32_t* read_block,
                             uint32_t* block_count) override {
        return inner_.idx_get_lba_info(index, write_block, read_block, block_count);
    }
    int32_t idx_seek(uint32_t index, uint8_t mode, uint32_t value) override {
        return inner_.idx_seek(index, mode, value);
    }
    // With gate_at_read(3), reads 1 and 2 pass, and the third sets reached_ and waits. wait()
    // releases the mutex, so reached() and release() can run meanwhile.
    int32_t idx_read(uint32_t index, uint32_t capacity, uint8_t* record, uint8_t* stream) override {
        {
            std::unique_lock lock(mutex_);
            if (++reads_ == gate_at_) {
                reached_ = true;
                changed_.wait(lock, [this] { return released_; });
            }
        }
        // The real read happens outside the lock, so a slow read never holds up the test thread.
        return inner_.idx_read(index, capacity, record, stream);
    }
    int32_t idx_free(uint32_t index) override { return inner_.idx_free(index); }

  private:
    engine::RecorderApi& inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int gate_at_ = -1;
    int reads_ = 0;
    bool reached_ = false;
    bool released_ = false;
};

// The name the default pattern gives the event's files.
std::string file_name(const std::string& event) {
    return engine::expand_pattern(engine::kDefaultPattern, event);
}

// The digest of a sha256sum line that names `file`, or empty.
std::string parse_hex(const std::string& line, const std::string& file) {
    const std::optional<engine::Sha256Digest> digest = engine::parse_sha256sum_line(line, file);
    return digest ? engine::to_hex(*digest) : std::string();
}

// Adds an event and fills the record fields the cell texts come from. It returns the event so the
// caller can set more fields, such as sectors.
engine::testing::FakeEvent& scripted_event(engine::testing::FakeEventRecorder& fake, const std::string& name,
                                           uint32_t duration, std::array<uint8_t, 7> date, uint8_t video_rate,
                                           uint8_t audio_rate, uint8_t standard) {
    engine::testing::FakeEvent& event = fake.add_event(name, {0, 1, 0});
    event.record.duration = duration;
    event.record.date_time = date;
    event.record.rates = {video_rate, 0, audio_rate};
    event.record.video_standard = standard;
    return event;
}

}  // namespace

class EventsTest : public QObject {
    Q_OBJECT

    QTemporaryDir scratch_;
    fs::path dir_;
    // Stays false when ffmpeg is missing; the tests that need the recorded module then skip.
    bool module_ready_ = false;
    std::unique_ptr<AppContext> ctx_;
    // The API over the module mounted in initTestCase, shared by every test that uses the recorded
    // module.
    std::unique_ptr<engine::RecfsRecorderApi> api_;
    std::vector<std::string> names_;  // the module's events in list order
    // Folders downloaded by tapelift-cli, as single .mpg files and as separate streams.
    fs::path reference_mpg_;
    fs::path reference_separate_;
    // Set while a tmpfs is mounted, so cleanupTestCase can detach one that a failed test left
    // behind.
    std::string mounted_;

    // Removes then recreates the folder, so files left by an earlier test or row never count.
    fs::path fresh_folder(const std::string& name) {
        fs::path folder = dir_ / name;
        fs::remove_all(folder);
        fs::create_directories(folder);
        return folder;
    }

    // A null notifier is installed here; tests that check notifications build the dialog
    // themselves with their own notifier.
    std::unique_ptr<CDiskDirectory> open_dialog(engine::RecorderApi& api) {
        auto dialog =
            std::make_unique<CDiskDirectory>(*ctx_, api, engine::CombineMuxer::factory(ctx_->calls));
        dialog->set_notifier(nullptr);
        // Shown so that the enabled and visible states the tests check are real.
        dialog->show();
        return dialog;
    }

    // Clears the selection, then selects the given rows, whole rows, through the selection model.
    static void select_rows(CDiskDirectory& dialog, std::initializer_list<int> rows) {
        auto* list = control<QTableView>(&dialog, 1000);
        list->clearSelection();
        for (int row : rows) {
            list->selectionModel()->select(list->model()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    // Presses "Download" and waits for the end of the run (its message answered by the queue).
    static bool download_and_wait(CDiskDirectory& dialog) {
        // The spy is created before the click, so a very quick run cannot end unseen.
        QSignalSpy ended(&dialog, &CDiskDirectory::downloadEnded);
        QTest::mouseClick(control<QPushButton>(&dialog, 118), Qt::LeftButton);
        // Spins the event loop for up to two minutes; false means the run never ended.
        return ended.wait(120000);
    }

    static std::vector<QString> box_texts() {
        std::vector<QString> texts;
        for (const auto& record : MessageBoxes::history()) {
            texts.push_back(record.text);
        }
        return texts;
    }

    static void expect_idle_controls(CDiskDirectory& dialog) {
        // Controls that must be enabled when no run is active.
        for (int id : {1011, 1012, 109, 103, 104, 105, 106, 107, 108, 110, 113, 114, 1026, 118, 1015, 1}) {
            QVERIFY2(dialog.findChild<QWidget*>(QStringLiteral("ctl_%1").arg(id))->isEnabled(),
                     qPrintable(QString::number(id)));
        }
        // Controls that must be disabled when idle, among them 127, which the STOP test presses
        // while a run is going.
        for (int id : {127, 112, 1014, 117}) {
            QVERIFY2(!dialog.findChild<QWidget*>(QStringLiteral("ctl_%1").arg(id))->isEnabled(),
                     qPrintable(QString::number(id)));
        }
        for (const char* name : {"verifyDownloads", "writeInfoFiles", "deleteDownloaded"}) {
            QVERIFY2(dialog.findChild<QWidget*>(QLatin1String(name))->isEnabled(), name);
        }
        // Both must hold: the worker has nothing to do, and the dialog counts itself halted.
        QVERIFY(dialog.worker_idle());
        QVERIFY(dialog.halted());
    }

  private slots:
    void initTestCase() {
        QVERIFY(scratch_.isValid());
        dir_ = scratch_.path().toStdString();
        // Before the first QSettings: the per-user settings go to the scratch folder.
        ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        // The dialog's tapelift.ini, which settings_file writes and reads, lands in the scratch
        // folder.
        QDir::setCurrent(scratch_.path());
        ctx_ = std::make_unique<AppContext>();
        // The real library calls, not the scripted ones.
        ctx_->calls = engine::linked_library_calls();
        // Position 1 with device id 3, as the dialog captions then show.
        ctx_->state.selected_index = 0;
        ctx_->state.device_ids[0] = 3;

        // Without ffmpeg no clip can be made; module_ready_ stays false, and the scripted tests
        // still run.
        if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
            return;
        }
        fs::create_directories(dir_ / "system");
        const fs::path volumes = dir_ / "volumes";
        // A one-line volume table naming the system folder, exported below for dvrsim,
        // tapelift-cli and this process.
        std::ofstream(volumes) << (dir_ / "system").string() << "\tSYSTEM\t00000001\tfixed\n";
        ::setenv("TAPELIFT_VOLUMES", volumes.c_str(), 1);
        ::setenv("TAPELIFT_RECFS_LOG", "off", 1);
        const fs::path clip = dir_ / "clip.mpg";
        // A two-second test picture with a tone, MPEG-2 video and MP2 audio, in a VOB container.
        const std::string make_clip =
            "ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i sine=frequency=440 -t 2 "
            "-c:v mpeg2video -b:v 2M -c:a mp2 -b:a 192k -f vob '" +
            clip.string() + "'";
        QCOMPARE(std::system(make_clip.c_str()), 0);
        auto made = run_program(
            kDvrsim, {"create", (dir_ / "module").string(), "--size", "64M", "--volumes", volumes.string()});
        QVERIFY2(made.exit_code == 0, made.err.c_str());
        // Five recordings of the same clip, each given a different start built from its day
        // number.
        for (int day = 1; day <= 5; ++day) {
            const std::string start = "2010-01-0" + std::to_string(day) + " 10:00:0" + std::to_string(day);
            auto recorded =
                run_program(kDvrsim, {"record", (dir_ / "module").string(), clip.string(), "--start", start});
            QVERIFY2(recorded.exit_code == 0, recorded.err.c_str());
        }
        // The references, made before this process mounts the module.
        reference_mpg_ = fresh_folder("reference-mpg");
        reference_separate_ = fresh_folder("reference-separate");
        // Downloads all five events with the command-line tool, once as .mpg and once with
        // --separate.
        auto mpg = run_program(kCli, {"download", "--dir", reference_mpg_.string(), "--all"});
        QVERIFY2(mpg.exit_code == 0, mpg.err.c_str());
        auto separate =
            run_program(kCli, {"download", "--dir", reference_separate_.string(), "--all", "--separate"});
        QVERIFY2(separate.exit_code == 0, separate.err.c_str());

        // The walk must find a drive (result 1). That drive is then bound and mounted, and the
        // mount must return 0.
        int32_t drive = 0;
        QCOMPARE(ctx_->calls.FindFirstDrive("QUORAX", &drive), 1);
        ctx_->calls.SimSetDrive(static_cast<uint8_t>(drive));
        QCOMPARE(ctx_->calls.InitSimulation(1), 0);
        api_ = std::make_unique<engine::RecfsRecorderApi>(ctx_->calls);
        // The event names in the order the list reads them; tests refer to events by these row
        // positions.
        for (const engine::EventRow& row : engine::read_event_list(*api_)) {
            names_.push_back(row.name);
        }
        QCOMPARE(names_.size(), size_t{5});
        module_ready_ = true;
    }

    // A lazy detach, so a mount left by free_space_warning is removed even while something still
    // uses it.
    void cleanupTestCase() {
        if (!mounted_.empty()) {
            ::umount2(mounted_.c_str(), MNT_DETACH);
        }
    }

    // Removing the per-user config and the settings file makes every test start from the defaults;
    // some tests turn separate_streams on.
    void init() {
        MessageBoxes::reset();
        fs::remove_all(dir_ / "config");
        fs::remove(dir_ / "tapelift.ini");
        ctx_->state.separate_streams = false;
    }

    // The seven columns and their cell formats; the title, the first row selected, names for automation.
    void cell_texts() {
        engine::testing::FakeEventRecorder fake;
        // The expected texts for both rows come from these field values.
        scripted_event(fake, "01090305140509", 180000, {9, 5, 14, 5, 3, 0xD9, 0x07}, 45, 2, 0).sectors = 48;
        scripted_event(fake, "01090305000000", 49, {0, 0, 0, 5, 3, 0xD9, 0x07}, 0, 0, 2);
        auto dialog = open_dialog(fake);
        auto* list = control<QTableView>(dialog.get(), 1000);
        QAbstractItemModel* model = list->model();
        QCOMPARE(model->columnCount(), 7);
        const QStringList titles = {"Event Name   ", "Size(KB)",   "Duration",          "Broadcast",
                                    "Video Rate",    "Audio Rate", "Creation Date     "};
        for (int column = 0; column < 7; ++column) {
            QCOMPARE(model->headerData(column, Qt::Horizontal).toString(), titles[column]);
        }
        // Clicking a header does nothing, so the rows keep the module's order.
        QCOMPARE(list->horizontalHeader()->sectionsClickable(), false);
        // No cell is cut off, and no column is narrower than its title makes it.
        for (int column = 0; column < 7; ++column) {
            QVERIFY(list->horizontalHeader()->sectionSize(column) >=
                    list->horizontalHeader()->sectionSizeHint(column));
            QVERIFY(list->horizontalHeader()->sectionSize(column) >=
                    static_cast<QAbstractItemView*>(list)->sizeHintForColumn(column));
            // At least the title's length in average characters, plus 10 pixels.
            QVERIFY(list->horizontalHeader()->sectionSize(column) >=
                    QFontMetrics(QApplication::font()).averageCharWidth() * titles[column].size() + 10);
        }
        // The display texts of one row's seven cells.
        auto cells = [model](int row) {
            QStringList texts;
            for (int column = 0; column < 7; ++column) {
                texts << model->index(row, column).data().toString();
            }
            return texts;
        };
        QCOMPARE(cells(0), (QStringList{"01090305140509", "24", "01:00:00", "PAL", "4 Mbps", "200 Kbps",
                                        "14:05:09 PM 05/03/2009"}));
        QCOMPARE(cells(1), (QStringList{"01090305000000", "24", "00:00:00", "NTSC", "0 Mbps", "0 Kbps",
                                        "00:00:00 AM 05/03/2009"}));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Video Events (Drive #1, Device ID: 3)"));
        QCOMPARE(dialog->objectName(), QStringLiteral("CDiskDirectory"));
        // Opening selects only the first row.
        QVERIFY(list->selectionModel()->isRowSelected(0, {}));
        QVERIFY(!list->selectionModel()->isRowSelected(1, {}));
        expect_idle_controls(*dialog);
        for (QWidget* widget : dialog->findChildren<QWidget*>()) {
            const bool interactive =
                qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                qobject_cast<QAbstractItemView*>(widget) || qobject_cast<QProgressBar*>(widget);
            // Every visible interactive widget has an accessible name, except the table's own
            // children.
            if (interactive && widget->parentWidget() != list && widget->isVisibleTo(dialog.get())) {
                QVERIFY2(!widget->accessibleName().isEmpty(), qPrintable(widget->objectName()));
            }
        }
        // Everything fits: no control is squeezed below the size its text needs.
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            QVERIFY2(button->width() >= button->minimumSizeHint().width(), qPrintable(button->text()));
        }
    }

    void empty_module() {
        engine::testing::FakeEventRecorder fake;
        auto dialog = open_dialog(fake);
        QCOMPARE(control<QTableView>(dialog.get(), 1000)->model()->rowCount(), 0);
        QCOMPARE(control<QTableView>(dialog.get(), 1000)->model()->columnCount(), 7);
    }

    // Keys found wherever they stand, differently cased keys ignored, blanks kept, the file written exactly.
    void settings_file() {
        {
            // Binary, so the CRLF line ends are written exactly as given.
            std::ofstream ini(dir_ / "tapelift.ini", std::ios::binary);
            ini << "StoringDir /first\r\nfilesyntax ignored\r\nnoise\r\nFileSyntax a *y b\r\nStoringDir  my "
                   "dir \r\n";
        }
        engine::testing::FakeEventRecorder fake;
        {
            auto dialog = open_dialog(fake);
            // The mixed-case "filesyntax" line is ignored, and the value is everything after the
            // key's first space.
            QCOMPARE(control<QLineEdit>(dialog.get(), 1011)->text(), QStringLiteral("a *y b"));
            // Of the two StoringDir lines, the later one is shown; one space after the key is
            // dropped, so "StoringDir  my dir " gives " my dir ".
            QCOMPARE(control<QLineEdit>(dialog.get(), 1012)->text(), QStringLiteral(" my dir "));
            control<QLineEdit>(dialog.get(), 1011)->setText(QStringLiteral("  pat tern "));
            // Ticks the box (id 1026) that separate_streams follows after the dialog closes.
            control<QCheckBox>(dialog.get(), 1026)->click();
            // The button with id 1 closes the dialog and saves the settings.
            QTest::mouseClick(control<QPushButton>(dialog.get(), 1), Qt::LeftButton);
            QVERIFY(!dialog->isVisible());
        }
        // The file is rewritten as exactly two CRLF-separated lines, each the key, one space and
        // the value as typed, with no line end after the last.
        QCOMPARE(read_file(dir_ / "tapelift.ini"),
                 std::string("FileSyntax   pat tern \r\nStoringDir  my dir "));
        QVERIFY(ctx_->state.separate_streams);
        {
            auto dialog = open_dialog(fake);
            QCOMPARE(control<QLineEdit>(dialog.get(), 1011)->text(), QStringLiteral("  pat tern "));
            QVERIFY(control<QCheckBox>(dialog.get(), 1026)->isChecked());
            // Esc does not save.
            control<QLineEdit>(dialog.get(), 1011)->setText(QStringLiteral("other"));
            // reject() closes without writing, so the file below is unchanged.
            dialog->reject();
            QVERIFY(!dialog->isVisible());
        }
        QCOMPARE(read_file(dir_ / "tapelift.ini"),
                 std::string("FileSyntax   pat tern \r\nStoringDir  my dir "));
        fs::remove(dir_ / "tapelift.ini");
        auto dialog = open_dialog(fake);
        // With no settings file, the default pattern appears and the directory is empty.
        QCOMPARE(control<QLineEdit>(dialog.get(), 1011)->text(), QStringLiteral("*y*m*d_*h*i*s_*c"));
        QCOMPARE(control<QLineEdit>(dialog.get(), 1012)->text(), QString());
    }

    // Both download options start off, are kept per user whichever way the dialog closes, and each alone.
    void download_options_persist() {
        engine::testing::FakeEventRecorder fake;
        // The per-user settings file under the scratch config folder that initTestCase exported.
        const fs::path conf = dir_ / "config" / "Brimwell" / "Tapelift.conf";
        {
            auto dialog = open_dialog(fake);
            auto* verify = dialog->findChild<QCheckBox*>(QStringLiteral("verifyDownloads"));
            auto* info = dialog->findChild<QCheckBox*>(QStringLiteral("writeInfoFiles"));
            QVERIFY(verify != nullptr && info != nullptr);
            QCOMPARE(verify->accessibleName(), QStringLiteral("Verify downloads"));
            QCOMPARE(info->accessibleName(), QStringLiteral("Write info files"));
            QCOMPARE(dialog->findChild<QPushButton*>(QStringLiteral("deleteDownloaded"))->accessibleName(),
                     QStringLiteral("Delete downloaded"));
            QVERIFY(!verify->isChecked());
            QVERIFY(!info->isChecked());
            QTest::mouseClick(verify, Qt::LeftButton);
            QTest::mouseClick(info, Qt::LeftButton);
            // Closing with reject() still keeps both options.
            dialog->reject();
        }
        QVERIFY(fs::exists(conf));
        QVERIFY(read_file(conf).find("[VideoEvents]") != std::string::npos);
        {
            auto dialog = open_dialog(fake);
            QVERIFY(dialog->findChild<QCheckBox*>(QStringLiteral("verifyDownloads"))->isChecked());
            QVERIFY(dialog->findChild<QCheckBox*>(QStringLiteral("writeInfoFiles"))->isChecked());
            // The dialog is destroyed at the end of this scope without any accept or reject, and
            // the unticked box is still remembered by the next opening.
            dialog->findChild<QCheckBox*>(QStringLiteral("verifyDownloads"))->click();
        }
        auto dialog = open_dialog(fake);
        QVERIFY(!dialog->findChild<QCheckBox*>(QStringLiteral("verifyDownloads"))->isChecked());
        QVERIFY(dialog->findChild<QCheckBox*>(QStringLiteral("writeInfoFiles"))->isChecked());
        // The settings file of the current directory is not where they go.
        QVERIFY(!fs::exists(dir_ / "tapelift.ini") ||
                read_file(dir_ / "tapelift.ini").find("Verify") == std::string::npos);
    }

    void token_buttons_insert_at_the_caret() {
        engine::testing::FakeEventRecorder fake;
        auto dialog = open_dialog(fake);
        auto* pattern = control<QLineEdit>(dialog.get(), 1011);
        pattern->setText(QStringLiteral("ab-cd"));
        // Selects the "-" at position 2.
        pattern->setSelection(2, 1);
        // The token replaces the selection: "ab-cd" becomes "ab*ccd".
        control<QPushButton>(dialog.get(), 110)->click();
        QCOMPARE(pattern->text(), QStringLiteral("ab*ccd"));
        // The next token goes in at the caret, after "*c": "ab*c*ycd".
        control<QPushButton>(dialog.get(), 103)->click();
        QCOMPARE(pattern->text(), QStringLiteral("ab*c*ycd"));
        dialog->set_folder_picker([] { return QStringLiteral("/picked/dir"); });
        control<QPushButton>(dialog.get(), 109)->click();
        QCOMPARE(control<QLineEdit>(dialog.get(), 1012)->text(), QStringLiteral("/picked/dir"));
        // An empty answer from the picker leaves the directory as it was.
        dialog->set_folder_picker([] { return QString(); });
        control<QPushButton>(dialog.get(), 109)->click();
        QCOMPARE(control<QLineEdit>(dialog.get(), 1012)->text(), QStringLiteral("/picked/dir"));
    }

    void download_errors_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("directory");
        QTest::addColumn<bool>("select");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("icon");
        const QString syntax = QStringLiteral("\nSyntax cannot be used for building a valid filename!\n");
        const QString folder = QStringLiteral("\nPlease define a valid directory!\n");
        // Every row expects one box, caption "Tapelift", with the icon given in the row.
        QTest::newRow("stray asterisk") << "ev*x"
                                        << "." << true << syntax << int(QMessageBox::Critical);
        QTest::newRow("leading blank") << " *y"
                                       << "." << true << syntax << int(QMessageBox::Critical);
        QTest::newRow("empty") << ""
                               << "." << true << syntax << int(QMessageBox::Critical);
        QTest::newRow("missing directory") << "clip"
                                           << "./missing" << true << folder << int(QMessageBox::Critical);
        // The test writes tapelift.ini into the current folder, so "./tapelift.ini" is an existing
        // file, not a folder.
        QTest::newRow("file as directory")
            << "clip"
            << "./tapelift.ini" << true << folder << int(QMessageBox::Critical);
        // The pattern is valid here; only the missing selection is reported.
        QTest::newRow("nothing selected")
            << "Race_*Y"
            << "." << false << "\nNothing selected.\n\nPlease select an Event and try again!\n\n"
            << int(QMessageBox::Warning);
    }

    void download_errors() {
        QFETCH(QString, pattern);
        QFETCH(QString, directory);
        QFETCH(bool, select);
        QFETCH(QString, message);
        QFETCH(int, icon);
        // An empty settings file gives the defaults and provides the file that the "file as
        // directory" row points at.
        std::ofstream(dir_ / "tapelift.ini") << "";
        engine::testing::FakeEventRecorder fake;
        // One event, selected when the dialog opens.
        fake.add_event("01090305140509", {0, 1});
        auto dialog = open_dialog(fake);
        control<QLineEdit>(dialog.get(), 1011)->setText(pattern);
        control<QLineEdit>(dialog.get(), 1012)->setText(directory);
        if (!select) {
            // Button 114 clears the selection.
            control<QPushButton>(dialog.get(), 114)->click();
        }
        MessageBoxes::queue_answer(QMessageBox::Ok);
        QTest::mouseClick(control<QPushButton>(dialog.get(), 118), Qt::LeftButton);
        QCOMPARE(MessageBoxes::history().size(), size_t{1});
        QCOMPARE(MessageBoxes::history()[0].text, message);
        QCOMPARE(MessageBoxes::history()[0].caption, QStringLiteral("Tapelift"));
        QCOMPARE(int(MessageBoxes::history()[0].icon), icon);
        // The checks happen before anything is read from the module.
        QCOMPARE(fake.read_calls, 0);
        expect_idle_controls(*dialog);
        QVERIFY(dialog->log_text().isEmpty());
    }

    // Two selected events, both modes, byte for byte as tapelift-cli writes them.
    void download_matches_cli_data() {
        QTest::addColumn<bool>("separate");
        QTest::newRow("mpg") << false;
        QTest::newRow("m2v/mp2") << true;
    }

    void download_matches_cli() {
        if (!module_ready_) {
            QSKIP("ffmpeg is not installed");
        }
        QFETCH(bool, separate);
        // The mode comes from the shared state, which the dialog reads.
        ctx_->state.separate_streams = separate;
        const fs::path out = fresh_folder("out");
        auto dialog = open_dialog(*api_);
        QCOMPARE(control<QTableView>(dialog.get(), 1000)->model()->rowCount(), 5);
        control<QLineEdit>(dialog.get(), 1012)->setText(QString::fromStdString(out.string()));
        // Rows 0 and 2; their files must equal the same-named files among the references of all
        // five.
        select_rows(*dialog, {0, 2});
        MessageBoxes::queue_answer(QMessageBox::Ok);
        QVERIFY(download_and_wait(*dialog));

        const auto reference = folder_contents(separate ? reference_separate_ : reference_mpg_);
        const auto got = folder_contents(out);
        // Two .mpg files, or one .m2v and one .mp2 for each of the two events.
        QCOMPARE(got.size(), separate ? size_t{4} : size_t{2});
        for (const auto& [name, bytes] : got) {
            QVERIFY2(reference.count(name) == 1, name.c_str());
            QVERIFY2(bytes == reference.at(name), name.c_str());
        }
        const QString log = dialog->log_text();
        QVERIFY(
            log.startsWith(QStringLiteral("\r\nretrieving user file systax... done...\r\nretrieving storage "
                                          "directory... done...\r\ntesting PC for ")));
        QVERIFY(log.contains(QStringLiteral("\r\nInitializing download... done...\r\nDownloading event '") +
                             QString::fromStdString(names_[0]) + "'...transferred "));
        // One speed line for each event downloaded.
        QCOMPARE(log.count(QStringLiteral("KB/sec... done...")), 2);
        QVERIFY(log.contains(
            QRegularExpression(QStringLiteral("\r\nTotal run time: \\d+\\.\\d\\d sec... \r\nFinished$"))));
        QCOMPARE(MessageBoxes::history().back().text, QStringLiteral("Download finished."));
        QCOMPARE(MessageBoxes::history().back().caption, QStringLiteral("Event Download"));
        // The finish message closes itself after 7 seconds.
        QCOMPARE(MessageBoxes::history().back().timeout_ms, 7000);
        expect_idle_controls(*dialog);
        // After the run, the event bar (id 1014) is back at 0 and the size label (id 117) ends in
        // " KB".
        QCOMPARE(control<QProgressBar>(dialog.get(), 1014)->value(), 0);
        QVERIFY(control<QLabel>(dialog.get(), 117)->text().endsWith(QStringLiteral(" KB")));
        QCOMPARE(dialog->tracker().phase(), engine::DownloadPhase::done);
        QCOMPARE(dialog->tracker().downloaded(), 2u);
        QCOMPARE(dialog->findChild<QProgressBar*>(QStringLiteral("overallProgress"))->value(), 100);
        QVERIFY(dialog->findChild<QLabel*>(QStringLiteral("overallStatus"))
                    ->text()
                    .startsWith(QStringLiteral("Done: 2 of 2 events")));
        // Sleep is no longer held off once the run has ended.
        QVERIFY(!dialog->sleep_blocked());
    }

    // Both options on: each output gets its checksum file and each event its info file, the outputs stay as
    // tapelift-cli writes them; a file that reads back other bytes fails its event in the log.
    void verified_download_with_info_files() {
        if (!module_ready_) {
            QSKIP("ffmpeg is not installed");
        }
        const fs::path out = fresh_folder("out");
        auto dialog = open_dialog(*api_);
        // Both boxes start unticked, since init removed the per-user config, so one click turns
        // each on.
        dialog->findChild<QCheckBox*>(QStringLiteral("verifyDownloads"))->click();
        dialog->findChild<QCheckBox*>(QStringLiteral("writeInfoFiles"))->click();
        control<QLineEdit>(dialog.get(), 1012)->setText(QString::fromStdString(out.string()));
        select_rows(*dialog, {0, 1});
        MessageBoxes::queue_answer(QMessageBox::Ok);
        QVERIFY(download_and_wait(*dialog));
        QCOMPARE(MessageBoxes::history().back().text, QStringLiteral("Download finished."));
        const auto reference = folder_contents(reference_mpg_);
        const auto got = folder_contents(out);
        // For each event: its .mpg, the .mpg.sha256 and the .json info file.
        QCOMPARE(got.size(), size_t{6});
        for (size_t row = 0; row < 2; ++row) {
            const std::string mpg = file_name(names_[row]) + ".mpg";
            QVERIFY2(got.count(mpg) == 1 && got.at(mpg) == reference.at(mpg), mpg.c_str());
            const std::string& sum = got.at(mpg + ".sha256");
            // The digest in the checksum file equals a fresh read-back of the written file.
            QCOMPARE(parse_hex(sum, mpg),
                     engine::to_hex(engine::read_back_sha256((out / mpg).string()).digest));
            // The info file names the event and lists one output, with the same digest as the
            // checksum file.
            const QJsonObject info =
                QJsonDocument::fromJson(QByteArray::fromStdString(got.at(file_name(names_[row]) + ".json")))
                    .object();
            QCOMPARE(info.value("event").toString().toStdString(), names_[row]);
            const QJsonArray outputs = info.value("outputs").toArray();
            QCOMPARE(outputs.size(), 1);
            QCOMPARE(outputs[0].toObject().value("file").toString().toStdString(), mpg);
            QCOMPARE(outputs[0].toObject().value("sha256").toString().toStdString(), parse_hex(sum, mpg));
        }

        // A disk that changes one byte of the second event's file.
        const fs::path bad = fresh_folder("bad");
        const std::string second = file_name(names_[1]) + ".mpg";
        // Runs before each read-back of a written file, which is the hidden ".<name>.part" file. A
        // byte is flipped only when byte 100 falls in the range about to be read, for example
        // offset 0 with length 4096.
        dialog->set_before_read_back([second](const std::string& written, uint64_t offset, uint64_t length) {
            if (written.ends_with("/." + second + ".part") && offset <= 100 && 100 < offset + length) {
                flip_byte(written, 100);
            }
        });
        control<QLineEdit>(dialog.get(), 1012)->setText(QString::fromStdString(bad.string()));
        select_rows(*dialog, {0, 1});
        MessageBoxes::queue_answer(QMessageBox::Ok);
        QVERIFY(download_and_wait(*dialog));
        // The log line names the file and gives the reason for the failure.
        QVERIFY2(
            dialog->log_text().contains(QRegularExpression(
                QStringLiteral("\\.\\.\\. failed to verify [^\r]*") +
                QRegularExpression::escape(QString::fromStdString(second)) +
                QStringLiteral("[^\r]*: the file read back from the disk differs from the data written"))),
            qPrintable(dialog->log_text()));
        QCOMPARE(MessageBoxes::history().back().text,
                 QStringLiteral("Download finished.\n\n1 event failed; the log names it."));
        // The failed file does not appear under its final name, while the first event still gets
        // its checksum file.
        QVERIFY(!fs::exists(bad / second));
        QVERIFY(fs::exists(bad / (file_name(names_[0]) + ".mpg.sha256")));
    }

    // Yes replaces what exists, No skips it and fetches the rest, Cancel starts nothing.
    void existing_files_question_data() {
        QTest::addColumn<int>("answer");
        QTest::newRow("yes") << int(QMessageBox::Yes);
        QTest::newRow("no") << int(QMessageBox::No);
        QTest::newRow("cancel") << int(QMessageBox::Cancel);
    }

    void existing_files_question() {
        if (!module_ready_) {
            QSKIP("ffmpeg is not installed");
        }
        QFETCH(int, answer);
        const fs::path out = fresh_folder("out");
        const auto reference = folder_contents(reference_mpg_);
        // The first event's file is there already, with other bytes.
        const std::string first = reference.begin()->first;
        // Other bytes under the same name, so the answer decides whether they survive.
        std::ofstream(out / first) << "older download";
        auto dialog = open_dialog(*api_);
        control<QLineEdit>(dialog.get(), 1012)->setText(QString::fromStdString(out.string()));
        select_rows(*dialog, {0, 1});
        // The answer to the "File exists" question.
        MessageBoxes::queue_answer(static_cast<QMessageBox::StandardButton>(answer));
        // Cancel starts no run, so there is no downloadEnded to wait for. QTRY polls for the
        // question and for the halted state.
        if (answer == QMessageBox::Cancel) {
            QTest::mouseClick(control<QPushButton>(dialog.get(), 118), Qt::LeftButton);
            QTRY_VERIFY(!MessageBoxes::history().empty());
            QTRY_VERIFY(dialog->halted());
            expect_idle_controls(*dialog);
            QCOMPARE(folder_contents(out).size(), size_t{1});
            QCOMPARE(read_file(out / first), std::string("older download"));
            QVERIFY(!dialog->log_text().contains(QStringLiteral("Initializing")));
        } else {
            // A second answer for the finish message.
            MessageBoxes::queue_answer(QMessageBox::Ok);
            QVERIFY(download_and_wait(*dialog));
            const auto got = folder_contents(out);
            QCOMPARE(got.size(), size_t{2});
            // Yes replaces the old bytes with the module's; No keeps the old ones.
            QCOMPARE(got.at(first) == reference.at(first), answer == QMessageBox::Yes);
            // The other event's file is fetched with any answer except Cancel.
            QVERIFY(got.at(std::next(reference.begin())->first) == std::next(reference.begin())->second);
            QCOMPARE(dialog->log_text().contains(QStringLiteral(". Event exists. Overwrite disabled.")),
                     answer == QMessageBox::No);
            QVERIFY(dialog->log_text().contains(QStringLiteral("   ... FOUND existing event ...")));
        }
        // The first box is the question in every row.
        const MessageRecord& question = MessageBoxes::history().front();
        QCOMPARE(question.caption, QStringLiteral("File exists"));
        QVERIFY(question.text.startsWith(QStringLiteral("One or more identical events were found in  \n")));
        QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        QCOMPARE(question.icon, QMessageBox::Warning);
    }

    // STOP in the first of three events, with the close rule tried while running and while stopping.
    void stop_during_first_event() {
        if (!module_ready_) {
            QSKIP("ffmpeg is not installed");
        }
        // Separate streams give the first event two files, the two files checked after the stop.
        ctx_->state.separate_streams = true;
        const fs::path out = fresh_folder("out");
        GatedApi gated(*api_);
        auto dialog = open_dialog(gated);
        control<QLineEdit>(dialog.get(), 1012)->setText(QString::fromStdString(out.string()));
        select_rows(*dialog, {0, 1, 2});
        // The worker blocks at the third idx_read, inside the first event.
        gated.gate_at_read(3);
        QSignalSpy ended(dialog.get(), &CDiskDirectory::downloadEnded);
        QTest::mouseClick(control<QPushButton>(dialog.get(), 118), Qt::LeftButton);
        // Waits up to 30 seconds for the worker to be held at the gate.
        QTRY_VERIFY_WITH_TIMEOUT(gated.reached(), 30000);
        QTRY_VERIFY(!dialog->worker_idle());

        // Running: CLOSE disabled, Esc refused.
        QVERIFY(!control<QPushButton>(dialog.get(), 1)->isEnabled());
        // While running, STOP (id 127) and the table stay enabled, and Download (id 118) is
        // disabled.
        QVERIFY(control<QPushButton>(dialog.get(), 127)->isEnabled());
        QVERIFY(!control<QPushButton>(dialog.get(), 118)->isEnabled());
        QVERIFY(control<QTableView>(dialog.get(), 1000)->isEnabled());
        MessageBoxes::queue_answer(QMessageBox::Ok);
        // The close is refused with a box that closes itself after 3 seconds.
        dialog->reject();
        QVERIFY(dialog->isVisible());
        QCOMPARE(MessageBoxes::history().back().text,
                 QStringLiteral("\nCannot exit while download process is active.\n\nPlease wait or click "
                                "Stop to terminate.\n\n"));
        QCOMPARE(MessageBoxes::history().back().caption, QStringLiteral("User Request: Cancel"));
        QCOMPARE(MessageBoxes::history().back().timeout_ms, 3000);

        // STOP disables itself at once, while the worker is still held.
        QTest::mouseClick(control<QPushButton>(dialog.get(), 127), Qt::LeftButton);
        QVERIFY(!control<QPushButton>(dialog.get(), 127)->isEnabled());
        MessageBoxes::queue_answer(QMessageBox::Ok);
        // Closing while the stop is under way gets a different refusal.
        dialog->close();
        QVERIFY(dialog->isVisible());
        QCOMPARE(MessageBoxes::history().back().text,
                 QStringLiteral("Terminating Event Download. Please wait..."));
        QCOMPARE(MessageBoxes::history().back().timeout_ms, 3000);

        MessageBoxes::queue_answer(QMessageBox::Ok);
        // The released worker resumes and then sees the stop.
        gated.release();
        QVERIFY(ended.wait(60000));
        const QString log = dialog->log_text();
        // The log ends with the partial download kept and the termination line.
        QVERIFY2(log.contains(QRegularExpression(QStringLiteral(
                     "mp2\r\nInitializing download... done...\r\nDownloading event '[0-9]+'...transferred "
                     "\\d+ KB in +\\d+\\.\\d\\d sec... Speed: *\\d+\\.\\d\\d KB/sec... stopped; partial "
                     "download kept\r\nTotal run time: \\d+\\.\\d\\d sec... \r\n\r\nTerminated by user "
                     "request\\.$"))),
                 qPrintable(log));
        // Only the first of the three events was started.
        QCOMPARE(log.count(QStringLiteral("Downloading event")), 1);
        QCOMPARE(MessageBoxes::history().back().text, QStringLiteral("Download terminated by user."));
        QCOMPARE(MessageBoxes::history().back().timeout_ms, 7000);
        // The first event's files hold the blocks read so far: a beginning of the whole download.
        const auto got = folder_contents(out);
        const auto reference = folder_contents(reference_separate_);
        QCOMPARE(got.size(), size_t{2});
        uint64_t kept = 0;
        for (const auto& [name, bytes] : got) {
            const std::string& whole = reference.at(name);
            // Each kept file is shorter than the reference, except that the .mp2 may already be
            // whole.
            QVERIFY2(bytes.size() < whole.size() || name.ends_with(".mp2"), name.c_str());
            // Each kept file is an exact beginning of the tool's file of the same name.
            QVERIFY2(whole.compare(0, bytes.size(), bytes) == 0, name.c_str());
            kept += bytes.size();
        }
        QVERIFY(kept > 0);
        expect_idle_controls(*dialog);
        // Overall progress shows 100 even though the run was stopped.
        QCOMPARE(dialog->tracker().phase(), engine::DownloadPhase::stopped);
        QCOMPARE(dialog->findChild<QProgressBar*>(QStringLiteral("overallProgress"))->value(), 100);
        QVERIFY(dialog->findChild<QLabel*>(QStringLiteral("overallStatus"))
                    ->text()
                    .startsWith(QStringLiteral("Stopped")));
        // Once idle, reject() closes the dialog.
        dialog->reject();
        QVERIFY(!dialog->isVisible());
    }

    // A target too small for the selection: the question, and No starts nothing.
    void free_space_warning() {
        if (!module_ready_) {
            QSKIP("ffmpeg is not installed");
        }
        const fs::path small = fresh_folder("small");
        // Mounting needs privileges. When the mount fails, a space source that reports 65536 bytes
        // free on a non-FAT target stands in for it.
        const bool mounted = ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") == 0;
        if (mounted) {
            // Remembered, so cleanupTestCase can detach the mount if the test stops early.
            mounted_ = small.string();
        }
        auto dialog = open_dialog(*api_);
        if (!mounted) {
            dialog->set_space_source([](const std::string&) {
                return engine::TargetSpace{65536, false, {}};
            });
        }
        control<QLineEdit>(dialog.get(), 1012)->setText(QString::fromStdString(small.string()));
        select_rows(*dialog, {0, 1});
        MessageBoxes::queue_answer(QMessageBox::No);
        QTest::mouseClick(control<QPushButton>(dialog.get(), 118), Qt::LeftButton);
        QCOMPARE(MessageBoxes::history().size(), size_t{1});
        // 65536 bytes is shown as "64.0 KB".
        QVERIFY2(MessageBoxes::history()[0].text.startsWith(
                     QStringLiteral("The target directory has 64.0 KB free")),
                 qPrintable(MessageBoxes::history()[0].text));
        QVERIFY(MessageBoxes::history()[0].text.endsWith(QStringLiteral("Download anyway?")));
        QCOMPARE(MessageBoxes::history()[0].buttons, QMessageBox::Yes | QMessageBox::No);
        expect_idle_controls(*dialog);
        QVERIFY(dialog->log_text().isEmpty());
        // No answers Yes nothing: the folder stays empty.
        QVERIFY(fs::is_empty(small));
        if (mounted) {
            ::umount2(small.c_str(), MNT_DETACH);
            mounted_.clear();
        }
    }

    // A FAT target and an event of 4 GiB and more; going on downloads.
    void fat_warning_and_going_on() {
        engine::testing::FakeEventRecorder fake;
        // A single event far larger than the FAT file limit.
        fake.add_event("01090305140509", {0, 1, 0}).sectors = 9000000;
        const fs::path out = fresh_folder("out");
        // Built with a factory that yields no muxer; separate streams are turned on before the
        // download starts.
        auto dialog = std::make_unique<CDiskDirectory>(
            *ctx_, fake, [] { return std::unique_ptr<engine::ProgramStreamMuxer>(); });
        ctx_->state.separate_streams = true;
        dialog->show();
        // 2^40 bytes free on "vfat", so only the FAT warning is raised, never the free-space one.
        dialog->set_space_source([](const std::string&) {
            return engine::TargetSpace{uint64_t{1} << 40, true, "vfat"};
        });
        QStringList notified;
        // Records the summary and the body of each notification.
        dialog->set_notifier(
            [&notified](const QString& summary, const QString& body) { notified << summary << body; });
        dialog->set_notify_after_seconds(-1);
        control<QLineEdit>(dialog.get(), 1012)->setText(QString::fromStdString(out.string()));
        // Yes to the FAT warning, then Ok to the finish message.
        MessageBoxes::queue_answer(QMessageBox::Yes);
        MessageBoxes::queue_answer(QMessageBox::Ok);
        QVERIFY(download_and_wait(*dialog));
        QVERIFY(MessageBoxes::history()[0].text.contains(QStringLiteral("(vfat) cannot hold files of 4 GB")));
        QVERIFY(!MessageBoxes::history()[0].text.contains(QStringLiteral("free")));
        QCOMPARE(MessageBoxes::history()[1].text, QStringLiteral("Download finished."));
        // Two files: the separate streams of the one event.
        QCOMPARE(folder_contents(out).size(), size_t{2});
        QCOMPARE(notified, (QStringList{"Event Download", "Download finished."}));
    }

    // A failed event is counted in the final message.
    void failed_event_counted() {
        engine::testing::FakeEventRecorder fake;
        // The first event's first read fails; the second event reads normally.
        fake.add_event("01090305140509", {0, 1, 0}).fail_read_at = 1;
        fake.add_event("01090305140510", {0, 1, 0});
        const fs::path out = fresh_folder("out");
        ctx_->state.separate_streams = true;
        // A default-constructed factory, with separate streams on.
        auto dialog = std::make_unique<CDiskDirectory>(*ctx_, fake, engine::MuxerFactory());
        dialog->show();
        control<QLineEdit>(dialog.get(), 1012)->setText(QString::fromStdString(out.string()));
        // Button 113 selects both events; the second event's files are written.
        control<QPushButton>(dialog.get(), 113)->click();
        MessageBoxes::queue_answer(QMessageBox::Ok);
        QVERIFY(download_and_wait(*dialog));
        QCOMPARE(MessageBoxes::history().back().text,
                 QStringLiteral("Download finished.\n\n1 event failed; the log names it."));
        QVERIFY(dialog->log_text().contains(QStringLiteral("failed to read the event from the module")));
        QCOMPARE(folder_contents(out).size(), size_t{2});  // the second event only
        // The run ends in the failed phase when any event fails.
        QCOMPARE(dialog->tracker().phase(), engine::DownloadPhase::failed);
    }

    // Rows 1 and 3 of five go, the highest first; the list is read again. Runs last: it changes the module.
    void delete_rows_one_and_three() {
        if (!module_ready_) {
            QSKIP("ffmpeg is not installed");
        }
        auto dialog = open_dialog(*api_);
        auto* list = control<QTableView>(dialog.get(), 1000);
        select_rows(*dialog, {1, 3});
        // No to the confirmation: nothing is deleted and nothing is logged.
        MessageBoxes::queue_answer(QMessageBox::No);
        control<QPushButton>(dialog.get(), 1015)->click();
        QCOMPARE(list->model()->rowCount(), 5);
        QVERIFY(dialog->log_text().isEmpty());

        MessageBoxes::reset();
        MessageBoxes::queue_answer(QMessageBox::Yes);
        MessageBoxes::queue_answer(QMessageBox::Ok);
        control<QPushButton>(dialog.get(), 1015)->click();
        // Row 3 is deleted before row 1, so row 1 still names the same event.
        QCOMPARE(dialog->log_text(), QString::fromStdString("\r\nTotal Video Events: 5\r\nDeleting event '" +
                                                            names_[3] + "'... done \r\nDeleting event '" +
                                                            names_[1] + "'... done \r\nFinished"));
        QCOMPARE(MessageBoxes::history()[0].caption, QStringLiteral("Delete Events"));
        QCOMPARE(MessageBoxes::history()[0].text,
                 QStringLiteral("Are you sure you want to permanently delete selected Event(s)?    "));
        QCOMPARE(MessageBoxes::history()[1].text, QStringLiteral("Delete finished."));
        // The list is read again: three rows, none selected.
        QCOMPARE(list->model()->rowCount(), 3);
        const std::vector<std::string> left = {names_[0], names_[2], names_[4]};
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(list->model()->index(row, 0).data().toString().toStdString(), left[size_t(row)]);
            QVERIFY(!list->selectionModel()->isRowSelected(row, {}));
        }
        expect_idle_controls(*dialog);

        MessageBoxes::reset();
        MessageBoxes::queue_answer(QMessageBox::Ok);
        // Pressed again with nothing selected.
        control<QPushButton>(dialog.get(), 1015)->click();
        QCOMPARE(MessageBoxes::history()[0].text, QStringLiteral("No records selected!"));
    }

    // Runs after the plain deletion, on the three events it left. With nothing selected every event is
    // checked: the one whose verified download is intact goes, the one whose file was changed afterwards
    // and the one never downloaded stay, each with its reason. No and STOP delete nothing.
    void delete_downloaded_only_what_matches() {
        if (!module_ready_) {
            QSKIP("ffmpeg is not installed");
        }
        const fs::path out = fresh_folder("out");
        GatedApi gated(*api_);
        auto dialog = open_dialog(gated);
        auto* list = control<QTableView>(dialog.get(), 1000);
        // Qt Test runs the slots in declaration order, so the three events the previous test left
        // are here.
        QCOMPARE(list->model()->rowCount(), 3);
        const std::vector<std::string> events = {names_[0], names_[2], names_[4]};
        // Verification on, so each download gets the checksum file that the later check compares
        // against.
        dialog->findChild<QCheckBox*>(QStringLiteral("verifyDownloads"))->click();
        control<QLineEdit>(dialog.get(), 1012)->setText(QString::fromStdString(out.string()));
        // Only rows 0 and 1 are downloaded; row 2 never is.
        select_rows(*dialog, {0, 1});
        MessageBoxes::queue_answer(QMessageBox::Ok);
        QVERIFY(download_and_wait(*dialog));
        const std::string changed = file_name(events[1]) + ".mpg";
        // A changed byte after the download, so that event's file no longer matches its checksum
        // file.
        flip_byte(out / changed, 4096);
        auto* press = dialog->findChild<QPushButton*>(QStringLiteral("deleteDownloaded"));
        // Clears the selection, so every event is checked.
        control<QPushButton>(dialog.get(), 114)->click();

        MessageBoxes::reset();
        // No to the confirmation: the log stays exactly as it was.
        MessageBoxes::queue_answer(QMessageBox::No);
        const QString before = dialog->log_text();
        press->click();
        QCOMPARE(MessageBoxes::history().size(), size_t{1});
        QCOMPARE(MessageBoxes::history()[0].caption, QStringLiteral("Delete Events"));
        QVERIFY2(MessageBoxes::history()[0].text.startsWith(
                     QStringLiteral("No event is selected, so all 3 events of the module will be checked")),
                 qPrintable(MessageBoxes::history()[0].text));
        QCOMPARE(MessageBoxes::history()[0].buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(dialog->log_text(), before);

        // STOP while the first event is read from the module: nothing goes.
        MessageBoxes::reset();
        // The worker blocks at the second read, while the first event is being checked.
        gated.gate_at_read(2);
        MessageBoxes::queue_answer(QMessageBox::Yes);
        QSignalSpy ended(dialog.get(), &CDiskDirectory::deletionEnded);
        press->click();
        QTRY_VERIFY_WITH_TIMEOUT(gated.reached(), 30000);
        QVERIFY(!dialog->worker_idle());
        // While checking, CLOSE, Download and Delete (ids 1, 118, 1015) are disabled, as are this
        // button and the verify box.
        for (int id : {1, 118, 1015}) {
            QVERIFY2(!control<QPushButton>(dialog.get(), id)->isEnabled(), qPrintable(QString::number(id)));
        }
        QVERIFY(!press->isEnabled());
        QVERIFY(!dialog->findChild<QCheckBox*>(QStringLiteral("verifyDownloads"))->isEnabled());
        MessageBoxes::queue_answer(QMessageBox::Ok);
        // reject() is refused while the check runs.
        dialog->reject();
        QVERIFY(dialog->isVisible());
        QTest::mouseClick(control<QPushButton>(dialog.get(), 127), Qt::LeftButton);
        MessageBoxes::queue_answer(QMessageBox::Ok);
        gated.release();
        QVERIFY(ended.wait(60000));
        // All three rows are still there.
        QCOMPARE(list->model()->rowCount(), 3);
        // Once as the first event is read, then once for each event in the closing list.
        QCOMPARE(dialog->log_text().count(QStringLiteral("The check was stopped")), 4);
        QVERIFY(!dialog->log_text().contains(QStringLiteral("... done ")));
        expect_idle_controls(*dialog);

        MessageBoxes::reset();
        // Disarms the gate for the full check.
        gated.gate_at_read(-1);
        MessageBoxes::queue_answer(QMessageBox::Yes);
        MessageBoxes::queue_answer(QMessageBox::Ok);
        press->click();
        QVERIFY(ended.wait(60000));
        const QString log = dialog->log_text();
        // The reason given for keeping the changed event.
        const QString kept_changed = QString::fromStdString(
            (out / changed).string() + " does not match its checksum file " + changed + ".sha256.");
        QVERIFY2(
            log.contains(QString::fromStdString("\r\nChecking event '" + events[0] + "'...transferred ")),
            qPrintable(log));
        QVERIFY(log.contains(QStringLiteral(" done... matches its download\r\nChecking event '")));
        QVERIFY(log.contains(QString::fromStdString("\r\nChecking event '" + events[1] + "'... kept: ") +
                             kept_changed));
        QVERIFY(log.contains(QString::fromStdString("\r\nDeleting event '" + events[0] + "'... done ")));
        QVERIFY(log.contains(QString::fromStdString("\r\nKept event '" + events[1] + "': ") + kept_changed));
        QVERIFY(
            log.contains(QString::fromStdString("\r\nKept event '" + events[2] + "': No download of it")));
        // Only the event whose download matches is deleted.
        QCOMPARE(log.count(QStringLiteral("Deleting event")), 1);
        QCOMPARE(MessageBoxes::history().back().text,
                 QStringLiteral("Delete finished.\n\n2 events were kept; the log gives each reason."));
        // The changed event and the one never downloaded remain, in that order.
        QCOMPARE(list->model()->rowCount(), 2);
        QCOMPARE(list->model()->index(0, 0).data().toString().toStdString(), events[1]);
        QCOMPARE(list->model()->index(1, 0).data().toString().toStdString(), events[2]);
        expect_idle_controls(*dialog);
        QVERIFY(!dialog->sleep_blocked());
    }
};

// Creates the application object and runs the test slots; the moc include is needed because the
// Q_OBJECT classes are declared in this .cpp file.
QTEST_MAIN(EventsTest)
#include "events_test.moc"
