#pragma once
// What the desktop around the program offers a long download: logind keeps the PC awake while it runs,
// and the notification service tells the user when it ends. Both are optional; without them nothing
// happens.

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QString>

class SleepInhibitor {
  public:
    // The system bus, where logind lives.
    SleepInhibitor();
    explicit SleepInhibitor(QDBusConnection bus);
    ~SleepInhibitor() { release(); }
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    // Asks logind for a sleep block held until release(); false when there is no logind or it refused.
    bool acquire(const QString& why);
    void release();
    bool held() const { return fd_.isValid(); }

  private:
    QDBusConnection bus_;
    QDBusUnixFileDescriptor fd_;
};

// Posts a desktop notification on the session bus (or `bus`); false when no service took it.
bool notify_desktop(const QString& summary, const QString& body);
bool notify_desktop(QDBusConnection bus, const QString& summary, const QString& body);
