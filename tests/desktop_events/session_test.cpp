// The desktop services a download uses, against stand-ins on a private session bus (run under
// dbus-run-session): logind's sleep block held by a descriptor until released, and the notification.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QThread>
#include <QVariantMap>
#include <QtTest>
#include <atomic>

#include "tapelift/dialogs/desktop_session.h"

// Stands in for logind and the notification service; lives on a thread of its own so that the blocking
// calls of the code under test are answered.
class FakeServices : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

  public:
    std::atomic<int> inhibits{0};
    QString what, who, mode;
    int write_end = -1;  // the far end of the pipe handed out; reads EOF once the caller closes its end

  public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what_, const QString& who_, const QString&,
                                    const QString& mode_) {
        what = what_;
        who = who_;
        mode = mode_;
        int ends[2];
        if (::pipe(ends) != 0) {
            return {};
        }
        write_end = ends[1];
        QDBusUnixFileDescriptor handed(ends[0]);
        ::close(ends[0]);
        ++inhibits;
        return handed;
    }
};

class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public:
    QStringList seen;

  public slots:
    uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap&, int) {
        seen << app << summary << body;
        return 7;
    }
};

class SessionTest : public QObject {
    Q_OBJECT

  private slots:
    void inhibit_and_notify() {
        if (!QDBusConnection::sessionBus().isConnected()) {
            QSKIP("no session bus (run under dbus-run-session)");
        }
        // A write to a pipe nobody reads must fail, not end the test.
        ::signal(SIGPIPE, SIG_IGN);
        QThread thread;
        FakeServices logind;
        FakeNotifications notifications;
        logind.moveToThread(&thread);
        notifications.moveToThread(&thread);
        thread.start();
        QDBusConnection services = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "services");
        QVERIFY(services.registerService(QStringLiteral("org.freedesktop.login1")));
        QVERIFY(services.registerService(QStringLiteral("org.freedesktop.Notifications")));
        QVERIFY(services.registerObject(QStringLiteral("/org/freedesktop/login1"), &logind,
                                        QDBusConnection::ExportAllSlots));
        QVERIFY(services.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                                        QDBusConnection::ExportAllSlots));

        SleepInhibitor inhibitor(QDBusConnection::sessionBus());
        QVERIFY(inhibitor.acquire(QStringLiteral("Downloading video events")));
        QVERIFY(inhibitor.held());
        QCOMPARE(logind.inhibits.load(), 1);
        QCOMPARE(logind.what, QStringLiteral("sleep"));
        QCOMPARE(logind.who, QStringLiteral("Tapelift"));
        QCOMPARE(logind.mode, QStringLiteral("block"));
        QVERIFY(inhibitor.acquire(QStringLiteral("again")));  // held already: no second block
        QCOMPARE(logind.inhibits.load(), 1);
        // The block lasts while our end of the pipe is open: logind sees EOF only after release().
        char byte = 0;
        ::fcntl(logind.write_end, F_SETFL, O_NONBLOCK);
        QVERIFY(::write(logind.write_end, &byte, 1) == 1);
        inhibitor.release();
        QVERIFY(!inhibitor.held());
        QTRY_VERIFY(::write(logind.write_end, &byte, 1) < 0);  // EPIPE: nobody holds the read end
        ::close(logind.write_end);

        QVERIFY(notify_desktop(QDBusConnection::sessionBus(), QStringLiteral("Event Download"),
                               QStringLiteral("Download finished.")));
        QCOMPARE(notifications.seen, (QStringList{"Tapelift", "Event Download", "Download finished."}));

        services.unregisterService(QStringLiteral("org.freedesktop.login1"));
        services.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        // Without the services nothing is held and nothing is reported as shown.
        SleepInhibitor absent(QDBusConnection::sessionBus());
        QVERIFY(!absent.acquire(QStringLiteral("x")));
        QVERIFY(!notify_desktop(QDBusConnection::sessionBus(), QStringLiteral("a"), QStringLiteral("b")));
        thread.quit();
        thread.wait();
        QDBusConnection::disconnectFromBus("services");
    }
};

QTEST_GUILESS_MAIN(SessionTest)
#include "session_test.moc"
