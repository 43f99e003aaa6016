#pragma once
// Every message box of the program goes through here: plain, question and timed boxes. Each is a
// QMessageBox with objectName "messageBox" (timed ones close themselves), so the accessibility tree and Qt
// tests see them as a person does. Tests can also queue answers: a queued answer is taken instead of showing
// the box, and every box asked for is recorded either way.

#include <QMessageBox>
#include <QString>
#include <vector>

class QWidget;

namespace tapelift::app {

struct MessageRecord {
    QString caption;
    QString text;
    QMessageBox::StandardButtons buttons;
    int timeout_ms = 0;  // 0: stays until answered
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

class MessageBoxes {
  public:
    // An OK box; waits for the user.
    static void information(QWidget* parent, const QString& caption, const QString& text,
                            QMessageBox::Icon icon = QMessageBox::Information);
    // Returns the button pressed (Escape or the close box give the escape button: Cancel, else No).
    static QMessageBox::StandardButton question(QWidget* parent, const QString& caption, const QString& text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton default_button,
                                                QMessageBox::Icon icon = QMessageBox::Question);
    // An OK box that closes itself after `timeout_ms` unless answered before; modal while it shows.
    static void timed(QWidget* parent, const QString& caption, const QString& text, int timeout_ms,
                      QMessageBox::Icon icon = QMessageBox::Information);

    // Test seams: answers taken in order instead of showing boxes, and what was asked for.
    static void queue_answer(QMessageBox::StandardButton answer);
    static const std::vector<MessageRecord>& history();
    static void reset();
};

}  // namespace tapelift::app
