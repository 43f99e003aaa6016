/*
 * Every picker request becomes a FilePromptRecord passed to ask(). ask() either takes the oldest
 * queued answer or shows a QFileDialog, then appends the record with its answer to a history
 * shared by the whole process. queue_answer(), history() and reset() work on that same store.
 */
#include "tapelift/dialogs/file_prompts.h"

#include <QFileDialog>
#include <deque>

namespace tapelift::dialogs {
namespace {

struct FilePromptSeams {
    std::deque<QString> answers;
    std::vector<FilePromptRecord> history;
};

FilePromptSeams& seams() {
    // Function-local static: made on first use and kept for the life of the program.
    static FilePromptSeams s;
    return s;
}

QString ask(FilePromptRecord record, QWidget* parent) {
    FilePromptSeams& s = seams();
    // Answers are taken first in, first out, one per picker, whatever kind of picker asked.
    if (!s.answers.empty()) {
        record.answer = s.answers.front();
        s.answers.pop_front();
    } else {
        const QString filter = QStringLiteral("All Files (*)");
        switch (record.kind) {
            case FilePromptRecord::save:
                // The picker asks before an existing file is replaced.
                record.answer = QFileDialog::getSaveFileName(parent, record.caption, record.proposed, filter);
                break;
            case FilePromptRecord::open:
                // The open picker gets no starting path, unlike a save.
                record.answer = QFileDialog::getOpenFileName(parent, record.caption, QString(), filter,
                                                             nullptr, QFileDialog::ReadOnly);
                break;
            case FilePromptRecord::folder:
                record.answer = QFileDialog::getExistingDirectory(parent, record.caption);
                break;
        }
    }
    // Recorded with its answer, so an empty answer marks a Cancel in the history too.
    s.history.push_back(record);
    return record.answer;
}

}  // namespace

QString FilePrompts::save_file(QWidget* parent, const QString& caption, const QString& proposed_name) {
    return ask({FilePromptRecord::save, caption, proposed_name, QString()}, parent);
}

QString FilePrompts::open_file(QWidget* parent, const QString& caption) {
    return ask({FilePromptRecord::open, caption, QString(), QString()}, parent);
}

QString FilePrompts::folder(QWidget* parent, const QString& caption) {
    return ask({FilePromptRecord::folder, caption, QString(), QString()}, parent);
}

void FilePrompts::queue_answer(const QString& answer) {
    seams().answers.push_back(answer);
}

const std::vector<FilePromptRecord>& FilePrompts::history() {
    return seams().history;
}

void FilePrompts::reset() {
    seams().answers.clear();
    seams().history.clear();
}

}  // namespace tapelift::dialogs
