#pragma once
// The file and folder pickers of the dialogs. Tests can queue answers (a path, or an empty text for
// Cancel) that are taken instead of showing a picker; every picker asked for is recorded either way.

#include <QString>
#include <vector>

class QWidget;

namespace tapelift::dialogs {

struct FilePromptRecord {
    enum Kind { save, open, folder } kind = save;
    QString caption;
    QString proposed;  // the default file name of a Save As
    QString answer;
};

class FilePrompts {
  public:
    // Each returns the path chosen, or an empty text for Cancel.
    static QString save_file(QWidget* parent, const QString& caption, const QString& proposed_name);
    static QString open_file(QWidget* parent, const QString& caption);
    static QString folder(QWidget* parent, const QString& caption);

    static void queue_answer(const QString& answer);
    static const std::vector<FilePromptRecord>& history();
    static void reset();
};

}  // namespace tapelift::dialogs
