/*
 * Installs the build tree once into a temporary prefix with cmake --install, then checks the
 * installed files and runs the installed program as a child process. initTestCase must run first,
 * because it sets bin_ and lib_, which every later test reads. start_program runs the program
 * offscreen with a temporary config home, an empty volumes file and the box answerer preloaded.
 * Tests break the install by renaming librecfs.so or libcombine.so, or by swapping in a variant,
 * and restore it straight after the run. They then compare the program's prefixed stderr lines and
 * the answerer's reports against what they expect.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The exact text the program writes after its "Tapelift: " prefix for a load-time failure,
// compared verbatim, trailing spaces included.
const QString kLoadTime =
    QStringLiteral("Tapelift load-time error: I am unable to load the required libraries...  ");

// Filled from the finished QProcess by run; the defaults are always overwritten there.
struct Run {
    int exit_code = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString stdout_text;
    QString stderr_text;
};

// An empty environment leaves the child with the test's own; any other replaces it whole.
Run run(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment = {}) {
    QProcess process;
    if (!environment.isEmpty()) {
        process.setProcessEnvironment(environment);
    }
    process.start(program, arguments);
    Run result;
    // Waits up to 120 seconds. On a timeout the child is killed and reaped, so exit code, status
    // and output can still be read; a killed child reports a crash exit.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
    }
    result.exit_code = process.exitCode();
    result.status = process.exitStatus();
    result.stdout_text = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.stderr_text = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

// The lines the program's message layer writes, in order.
QStringList messages_of(const QString& stderr_text) {
    QStringList messages;
    for (const QString& line : stderr_text.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Tapelift: "))) {
            // mid(10) drops the ten characters of "Tapelift: ", so "Tapelift: Cannot load:
            // Combine" becomes "Cannot load: Combine"; the answerer's own lines carry no such
            // prefix and are left out.
            messages << line.mid(10);
        }
    }
    return messages;
}

}  // namespace

// The two temporary folders last for the whole run, so every test shares one install and one
// config home.
class InstalledProgramTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir prefix_;
    QTemporaryDir home_;
    QString bin_;
    QString lib_;

    // Each call truncates the volumes file to empty and points TAPELIFT_VOLUMES at it. The
    // offscreen platform needs no display, and the preloaded answerer presses each message box's
    // default button so the child never waits on a user.
    Run start_program() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.path());
        environment.insert(QStringLiteral("LD_PRELOAD"),
                           QStringLiteral(TAPELIFT_TEST_DIR "/libbox_answerer.so"));
        // The answerer comes before the sanitizer runtime in the load order; it replaces nothing of it.
        QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
        // The separator is added only when options already exist, so "detect_leaks=0" becomes
        // "detect_leaks=0:verify_asan_link_order=0" and an empty value becomes just
        // "verify_asan_link_order=0".
        asan += asan.isEmpty() ? QString() : QStringLiteral(":");
        environment.insert(QStringLiteral("ASAN_OPTIONS"), asan + QStringLiteral("verify_asan_link_order=0"));
        QFile volumes(home_.filePath(QStringLiteral("volumes")));
        volumes.open(QIODevice::WriteOnly);
        volumes.close();
        environment.insert(QStringLiteral("TAPELIFT_VOLUMES"), volumes.fileName());
        return run(bin_ + QStringLiteral("/Tapelift"), {}, environment);
    }

  private slots:
    void initTestCase() {
        QVERIFY(prefix_.isValid());
        const Run install =
            run(QStringLiteral("cmake"), {QStringLiteral("--install"), QStringLiteral(TAPELIFT_BUILD_DIR),
                                          QStringLiteral("--prefix"), prefix_.path()});
        QVERIFY2(install.exit_code == 0, qPrintable(install.stderr_text));
        // The bin and lib folders are the configured install directories, taken relative to the
        // prefix.
        bin_ = prefix_.filePath(QStringLiteral(TAPELIFT_INSTALL_BINDIR));
        lib_ = prefix_.filePath(QStringLiteral(TAPELIFT_INSTALL_LIBDIR));
    }

    // On failure the validator's stdout and stderr go into the message.
    void installs_programs_libraries_and_desktop_entry() {
        for (const char* program : {"Tapelift", "tapelift-cli", "dvrsim"}) {
            QVERIFY2(QFileInfo(bin_ + QLatin1Char('/') + QLatin1String(program)).isExecutable(), program);
        }
        for (const char* library : {"libcombine.so", "libdevctl.so", "libmediadrv.so", "librecfs.so"}) {
            QVERIFY2(QFile::exists(lib_ + QLatin1Char('/') + QLatin1String(library)), library);
        }
        QVERIFY(QFile::exists(
            prefix_.filePath(QStringLiteral("share/icons/hicolor/scalable/apps/tapelift.svg"))));
        const QString entry = prefix_.filePath(QStringLiteral("share/applications/tapelift.desktop"));
        QVERIFY(QFile::exists(entry));
        const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        QVERIFY2(!validator.isEmpty(), "desktop-file-validate is missing (scripts/deps.sh installs it)");
        const Run validation = run(validator, {entry});
        QVERIFY2(validation.exit_code == 0, qPrintable(validation.stdout_text + validation.stderr_text));
    }

    // The program binds the libraries itself; the loader must not need them before its check.
    void program_does_not_need_the_libraries_at_load_time() {
        // readelf -d prints the dynamic section. A NEEDED entry for any of the four libraries
        // would name it, so no name may appear anywhere in the output. The runpath must be $ORIGIN
        // plus the path from bin to lib; with bin and lib beside each other that is
        // "[$ORIGIN/../lib]".
        const Run dynamic =
            run(QStringLiteral("readelf"), {QStringLiteral("-d"), bin_ + QStringLiteral("/Tapelift")});
        QCOMPARE(dynamic.exit_code, 0);
        for (const char* library : {"libcombine", "libdevctl", "libmediadrv", "librecfs"}) {
            QVERIFY2(!dynamic.stdout_text.contains(QLatin1String(library)), library);
        }
        const QString runpath = QStringLiteral("$ORIGIN/") + QDir(bin_).relativeFilePath(lib_);
        QVERIFY2(dynamic.stdout_text.contains(QStringLiteral("[%1]").arg(runpath)),
                 qPrintable(dynamic.stdout_text));
    }

    void missing_library_ends_before_any_window() {
        // The library is renamed back right after the run, so later tests see a complete install.
        QVERIFY(QFile::rename(lib_ + QStringLiteral("/libcombine.so"),
                              lib_ + QStringLiteral("/libcombine.so.away")));
        const Run program = start_program();
        QVERIFY(QFile::rename(lib_ + QStringLiteral("/libcombine.so.away"),
                              lib_ + QStringLiteral("/libcombine.so")));
        QCOMPARE(program.status, QProcess::NormalExit);
        QVERIFY(program.exit_code != 0);
        QCOMPARE(messages_of(program.stderr_text),
                 QStringList({QStringLiteral("Cannot load: Combine"), kLoadTime}));
        // Two answered boxes, one per message, and no other top-level window shown.
        QCOMPARE(program.stderr_text.count(QStringLiteral("box_answerer: answered:")), 2);
        QVERIFY2(!program.stderr_text.contains(QStringLiteral("window shown")),
                 qPrintable(program.stderr_text));
    }

    void missing_function_shows_only_the_load_time_error() {
        const QString recfs = lib_ + QStringLiteral("/librecfs.so");
        QVERIFY(QFile::rename(recfs, recfs + QStringLiteral(".away")));
        // A prebuilt librecfs.so without one function takes the place of the installed one.
        QVERIFY(QFile::copy(QStringLiteral(TAPELIFT_TEST_DIR "/recfs_without_MCH_RecordCont/librecfs.so"),
                            recfs));
        const Run program = start_program();
        QVERIFY(QFile::remove(recfs));
        QVERIFY(QFile::rename(recfs + QStringLiteral(".away"), recfs));
        QCOMPARE(program.status, QProcess::NormalExit);
        QVERIFY(program.exit_code != 0);
        // A missing function gives only the load-time error, with no "Cannot load" line before it.
        QCOMPARE(messages_of(program.stderr_text), QStringList({kLoadTime}));
        QVERIFY2(!program.stderr_text.contains(QStringLiteral("window shown")),
                 qPrintable(program.stderr_text));
    }
};

// The test process needs no GUI; the windows all live in the child program.
QTEST_GUILESS_MAIN(InstalledProgramTest)
#include "installed_program_test.moc"
