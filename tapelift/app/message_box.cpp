/*
 * Shows every message box through one helper, show_box, which echoes the text to stderr and then
 * either takes the next queued test answer or runs a real modal QMessageBox. In both cases it
 * appends a MessageRecord holding the answer to a shared history. The answer queue and the history
 * live in one function-local static, so queue_answer, history and reset work on the same state
 * that every box reads. Queued answers are used first in, first out, one per box.
 */
#include "tapelift/app/message_box.h"

#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <deque>

namespace tapelift::app {

namespace {

struct Seams {
    std::deque<QMessageBox::StandardButton> answers;
    std::vector<MessageRecord> history;
};

Seams& seams() {
    static Seams instance;
    return instance;
}

// Every message also goes to stderr, so a failure before any window (or without a display) is still seen.
void echo(const QString& text) {
    const QByteArray line = QStringLiteral("Tapelift: %1\n").arg(text).toLocal8Bit();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

// This is the button that Escape, the close box and the timeout press: Cancel if offered, else No,
// else Ok. So Yes|No gives No, and Yes|No|Cancel gives Cancel.
QMessageBox::StandardButton escape_of(QMessageBox::StandardButtons buttons) {
    if (buttons.testFlag(QMessageBox::Cancel)) {
        return QMessageBox::Cancel;
    }
    if (buttons.testFlag(QMessageBox::No)) {
        return QMessageBox::No;
    }
    return QMessageBox::Ok;
}

QMessageBox::StandardButton show_box(QWidget* parent, MessageRecord record, QMessageBox::Icon icon,
                                     QMessageBox::StandardButton default_button) {
    echo(record.text);
    record.icon = icon;
    Seams& state = seams();
    // A queued answer is returned as it is, even if it is not among the box's buttons, and no
    // window is made.
    if (!state.answers.empty()) {
        record.answer = state.answers.front();
        state.answers.pop_front();
        state.history.push_back(record);
        return record.answer;
    }

    QMessageBox box(icon, record.caption, record.text, record.buttons, parent);
    box.setObjectName(QStringLiteral("messageBox"));
    box.setAccessibleName(record.caption);
    const QMessageBox::StandardButton escape = escape_of(record.buttons);
    box.setEscapeButton(escape);
    if (default_button != QMessageBox::NoButton) {
        box.setDefaultButton(default_button);
    }
    const QList<QAbstractButton*> buttons = box.buttons();
    for (QAbstractButton* button : buttons) {
        // Drops the mnemonic markers, so screen readers and tests find "&Yes" as "Yes".
        button->setAccessibleName(button->text().remove(QLatin1Char('&')));
    }
    // The timer lives on the stack through the whole exec() below and is destroyed with the box
    // when the function returns.
    QTimer closer;
    if (record.timeout_ms > 0) {
        closer.setSingleShot(true);
        // Clicking the escape button takes the normal button path, so exec() returns that button;
        // done() covers a box where the button cannot be found.
        QObject::connect(&closer, &QTimer::timeout, &box, [&box, escape] {
            if (QAbstractButton* button = box.button(escape)) {
                button->click();
            } else {
                box.done(escape);
            }
        });
        closer.start(record.timeout_ms);
    }
    const int result = box.exec();
    QMessageBox::StandardButton answer = escape;
    // exec() returns the clicked standard button. Any value that is not one of the record's
    // buttons falls back to the escape button.
    if (record.buttons.testFlag(static_cast<QMessageBox::StandardButton>(result))) {
        answer = static_cast<QMessageBox::StandardButton>(result);
    }
    record.answer = answer;
    state.history.push_back(record);
    return answer;
}

}  // namespace

void MessageBoxes::information(QWidget* parent, const QString& caption, const QString& text,
                               QMessageBox::Icon icon) {
    // Plain boxes offer only Ok, so Ok is both their escape answer and their default.
    MessageRecord record{caption, text, QMessageBox::Ok, 0, QMessageBox::NoButton};
    show_box(parent, record, icon, QMessageBox::Ok);
}

QMessageBox::StandardButton MessageBoxes::question(QWidget* parent, const QString& caption,
                                                   const QString& text, QMessageBox::StandardButtons buttons,
                                                   QMessageBox::StandardButton default_button,
                                                   QMessageBox::Icon icon) {
    MessageRecord record{caption, text, buttons, 0, QMessageBox::NoButton};
    return show_box(parent, record, icon, default_button);
}

void MessageBoxes::timed(QWidget* parent, const QString& caption, const QString& text, int timeout_ms,
                         QMessageBox::Icon icon) {
    MessageRecord record{caption, text, QMessageBox::Ok, timeout_ms, QMessageBox::NoButton};
    show_box(parent, record, icon, QMessageBox::Ok);
}

void MessageBoxes::queue_answer(QMessageBox::StandardButton answer) {
    seams().answers.push_back(answer);
}

const std::vector<MessageRecord>& MessageBoxes::history() {
    return seams().history;
}

void MessageBoxes::reset() {
    seams().answers.clear();
    seams().history.clear();
}

}  // namespace tapelift::app
