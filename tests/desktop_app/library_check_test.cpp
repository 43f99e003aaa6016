/*
 * Runs the start-up library check against a temporary folder of symlinks to the built libraries.
 * The folder leaves out one library or takes librecfs.so from a variant folder. RecordingLoader
 * notes the order of opens, and queued MessageBoxes answers let the boxes close without a user.
 * Each test then checks the box texts, the opens made, and the LibraryCalls table: every slot null
 * after a failure, every slot bound after success.
 */
#include <dlfcn.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>
#include <array>
#include <cstring>
#include <filesystem>

#include "tapelift/app/library_check.h"
#include "tapelift/app/message_box.h"

using tapelift::app::CheckedLibrary;
using tapelift::app::DirectoryLoader;
using tapelift::app::MessageBoxes;
using tapelift::engine::LibraryCalls;

namespace {

// Notes every library the check asks for.
class RecordingLoader : public DirectoryLoader {
  public:
    using DirectoryLoader::DirectoryLoader;
    // The name is recorded before delegating, so a library that fails to open still appears last
    // in attempts.
    void* open(const CheckedLibrary& library) override {
        attempts.emplace_back(library.load_name);
        return DirectoryLoader::open(library);
    }
    std::vector<std::string> attempts;
};

// A library folder made of links to the built libraries; `recfs_from` replaces librecfs.so.
struct LibraryFolder {
    QTemporaryDir dir;
    // A name matching none of the four, such as "", links all of them; only librecfs.so is taken
    // from recfs_from. The links vanish with the temporary folder.
    explicit LibraryFolder(const char* without, const std::string& recfs_from = TAPELIFT_LIB_DIR) {
        for (const char* file : {"libcombine.so", "libdevctl.so", "libmediadrv.so", "librecfs.so"}) {
            if (std::strcmp(file, without) == 0) {
                continue;
            }
            const std::string from = std::strcmp(file, "librecfs.so") == 0 ? recfs_from : TAPELIFT_LIB_DIR;
            std::filesystem::create_symlink(std::filesystem::path(from) / file,
                                            std::filesystem::path(dir.path().toStdString()) / file);
        }
    }
    std::string path() const { return dir.path().toStdString(); }
};

QStringList shown_texts() {
    QStringList texts;
    for (const auto& record : MessageBoxes::history()) {
        texts << record.text;
    }
    return texts;
}

// Counts the table's slots as its size divided by the pointer size and copies its bytes into that
// many pointers; true only when every slot is null.
bool all_unbound(const LibraryCalls& calls) {
    std::array<void*, sizeof(LibraryCalls) / sizeof(void*)> entries{};
    std::memcpy(entries.data(), &calls, sizeof(calls));
    for (void* entry : entries) {
        if (entry != nullptr) {
            return false;
        }
    }
    return true;
}

bool any_window_visible() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible()) {
            return true;
        }
    }
    return false;
}

// Built from the program's own constant, so the expected text follows it.
const QString kLoadTime = QString::fromUtf8(tapelift::app::kLoadTimeError);

}  // namespace

class LibraryCheckTest : public QObject {
    Q_OBJECT

  private:
    // Runs the start-up check as the program does, answering its boxes.
    bool run_check(RecordingLoader& loader, LibraryCalls& calls) {
        // Each check starts from a fresh box state. Four Ok answers are queued, more than the two
        // boxes any case here shows.
        MessageBoxes::reset();
        for (int i = 0; i < 4; ++i) {
            MessageBoxes::queue_answer(QMessageBox::Ok);
        }
        return tapelift::app::run_startup_library_check(loader, calls);
    }

  private slots:
    void missing_combiner_library() {
        LibraryFolder folder("libcombine.so");
        RecordingLoader loader({folder.path()}, false);
        LibraryCalls calls;
        QVERIFY(!run_check(loader, calls));
        QCOMPARE(shown_texts(), QStringList({QStringLiteral("Cannot load: Combine"), kLoadTime}));
        // The check stops at the first library it cannot open, so nothing after Combine is tried.
        QCOMPARE(loader.attempts, std::vector<std::string>({"Combine"}));
        QVERIFY(all_unbound(calls));
        QVERIFY(!any_window_visible());
    }

    void missing_media_driver_stops_at_the_third_library() {
        LibraryFolder folder("libmediadrv.so");
        RecordingLoader loader({folder.path()}, false);
        LibraryCalls calls;
        QVERIFY(!run_check(loader, calls));
        QCOMPARE(shown_texts(), QStringList({QStringLiteral("Cannot load: mediadrv"), kLoadTime}));
        // Combine, devctl and mediadrv are tried in that order, and the third one fails.
        QCOMPARE(loader.attempts, std::vector<std::string>({"Combine", "devctl", "mediadrv"}));
        QVERIFY(all_unbound(calls));
        QVERIFY(!any_window_visible());
    }

    void missing_file_system_library_has_no_message_of_its_own() {
        LibraryFolder folder("librecfs.so");
        RecordingLoader loader({folder.path()}, false);
        LibraryCalls calls;
        QVERIFY(!run_check(loader, calls));
        // A missing recfs shows only the load-time error, with no "Cannot load" box of its own.
        QCOMPARE(shown_texts(), QStringList({kLoadTime}));
        QCOMPARE(loader.attempts.back(), std::string("recfs"));
    }

    void missing_listed_function() {
        LibraryFolder folder("", TAPELIFT_TEST_DIR "/recfs_without_MCH_RecordCont");
        RecordingLoader loader({folder.path()}, false);
        LibraryCalls calls;
        QVERIFY(!run_check(loader, calls));
        QCOMPARE(shown_texts(), QStringList({kLoadTime}));
        QVERIFY(all_unbound(calls));

        // Called directly, without boxes, to read which library and which function failed.
        const auto result = tapelift::app::check_libraries(loader, calls, {});
        QCOMPARE(result.failed_library, std::string("recfs"));
        QCOMPARE(result.failed_function, std::string("MCH_RecordCont"));
    }

    // An entry point outside the check's own list would otherwise be a null call in some dialog later.
    void missing_entry_point_the_program_calls() {
        LibraryFolder folder("", TAPELIFT_TEST_DIR "/recfs_without_MainRenameDataFile");
        RecordingLoader loader({folder.path()}, false);
        LibraryCalls calls;
        QVERIFY(!run_check(loader, calls));
        QCOMPARE(shown_texts(), QStringList({kLoadTime}));
        const auto result = tapelift::app::check_libraries(loader, calls, {});
        QCOMPARE(result.failed_function, std::string("MainRenameDataFile"));
        QVERIFY(all_unbound(calls));
    }

    void complete_installation_binds_every_entry_point() {
        LibraryFolder folder("");
        RecordingLoader loader({folder.path()}, false);
        LibraryCalls calls;
        QVERIFY(run_check(loader, calls));
        QVERIFY(MessageBoxes::history().empty());
        // After the four libraries, the Qt widgets library is opened by its full file name.
        QCOMPARE(loader.attempts,
                 std::vector<std::string>({"Combine", "devctl", "mediadrv", "recfs", "libQt6Widgets.so.6"}));
        // Every slot must be bound; the message gives the index of the first null one.
        std::array<void*, sizeof(LibraryCalls) / sizeof(void*)> entries{};
        std::memcpy(entries.data(), &calls, sizeof(calls));
        for (size_t i = 0; i < entries.size(); ++i) {
            QVERIFY2(entries[i] != nullptr, qPrintable(QStringLiteral("entry point %1 unbound").arg(i)));
        }
        // The bound entry point is the library's own.
        void* handle = dlopen((folder.path() + "/libmediadrv.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        QVERIFY(handle != nullptr);
        QCOMPARE(reinterpret_cast<void*>(calls.FindFirstDrive), dlsym(handle, "FindFirstDrive"));
        dlclose(handle);
    }
};

// QTEST_MAIN makes a QApplication, which the boxes and the top-level widget scan need.
QTEST_MAIN(LibraryCheckTest)
#include "library_check_test.moc"
