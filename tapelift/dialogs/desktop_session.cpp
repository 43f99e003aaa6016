/*
 * Wraps two D-Bus calls, each limited to two seconds. The first is logind's Inhibit on the system
 * bus, whose returned file descriptor holds a sleep block for as long as SleepInhibitor keeps it.
 * The second is the freedesktop Notify call on the session bus. Each returns false when the bus or
 * the service is absent or refuses.
 */
#include "tapelift/dialogs/desktop_session.h"

#include <QDBusMessage>
#include <QDBusReply>
#include <QVariantMap>

namespace {

// Neither service may hold up the dialog for long.
constexpr int kCallTimeoutMs = 2000;

}  // namespace

SleepInhibitor::SleepInhibitor() : SleepInhibitor(QDBusConnection::systemBus()) {}

SleepInhibitor::SleepInhibitor(QDBusConnection bus) : bus_(std::move(bus)) {}

bool SleepInhibitor::acquire(const QString& why) {
    // A second acquire keeps the block already held and makes no new call.
    if (held()) {
        return true;
    }
    if (!bus_.isConnected()) {
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    // Inhibit takes what to block, who blocks, why, and the mode; "block" holds sleep off
    // outright.
    call << QStringLiteral("sleep") << QStringLiteral("Tapelift") << why << QStringLiteral("block");
    QDBusReply<QDBusUnixFileDescriptor> reply = bus_.call(call, QDBus::Block, kCallTimeoutMs);
    if (!reply.isValid()) {
        return false;
    }
    // The block lasts as long as this descriptor stays open.
    fd_ = reply.value();
    return fd_.isValid();
}

void SleepInhibitor::release() {
    // Dropping the last copy of the descriptor closes it, which ends the block.
    fd_ = QDBusUnixFileDescriptor();
}

bool notify_desktop(const QString& summary, const QString& body) {
    return notify_desktop(QDBusConnection::sessionBus(), summary, body);
}

bool notify_desktop(QDBusConnection bus, const QString& summary, const QString& body) {
    if (!bus.isConnected()) {
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // Replaces-id 0 asks for a new notification, the actions and hints are empty, and an expiry of
    // -1 leaves the timeout to the server.
    call << QStringLiteral("Tapelift") << uint{0} << QStringLiteral("tapelift") << summary << body
         << QStringList() << QVariantMap() << int{-1};
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    // An error reply, including a timeout, counts as not delivered.
    return reply.type() == QDBusMessage::ReplyMessage;
}
