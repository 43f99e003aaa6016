/*
 * Runs the System Partition dialog, which lists the module's system files, copies them to the PC,
 * copies a PC file onto the module and deletes them. Listing and deletion go through
 * run_off_ui_thread. Each copy runs on the single worker_ thread from start_worker, and its result
 * returns to a done callback on the UI thread. The flags stop_requested_ and transfer_finished_
 * mark busy or idle: the worker reads the stop flag through hooks(), and Stop sets it. Several
 * selected downloads pass through download_queue_ one file at a time.
 */
#include "tapelift/dialogs/disk_data_directory.h"

#include <QCloseEvent>
#include <QFile>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "tapelift/app/message_box.h"
#include "tapelift/dialogs/dialog_resources.h"
#include "tapelift/dialogs/file_prompts.h"
#include "tapelift/dialogs/off_ui_thread.h"

using tapelift::app::MessageBoxes;
using tapelift::dialogs::FilePrompts;
using tapelift::engine::SystemFileRow;
using tapelift::engine::TransferResult;
namespace fs = std::filesystem;
namespace engine = tapelift::engine;

namespace {

const QString kCloseRefusal = QStringLiteral(
    "Cannot close while data transfer is active. \n\nPlease wait or click Stop to terminate.\n\n");
const QString kBusyRefusal =
    QStringLiteral("A data transfer is already active.\n\nPlease wait or click Stop to terminate it.");

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

std::string path_text(const QString& path) {
    // QFile::encodeName gives the local file-system encoding, so non-ASCII names reach
    // std::filesystem in the form the OS expects.
    return QFile::encodeName(path).toStdString();
}

// The Save As proposal for a name from the module: names that cannot be PC file names get their unusable
// characters replaced, so the module never chooses a directory on the PC.
QString proposed_pc_name(const std::string& name) {
    // Names the engine accepts pass unchanged. Otherwise "a/b" becomes "a_b", and a result that is
    // empty, "." or ".." becomes "system_file".
    if (engine::usable_as_pc_file_name(name)) {
        return q(name);
    }
    std::string safe;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        // Slashes, backslashes, control bytes below 0x20 and DEL become '_'; every other byte,
        // including those of UTF-8 sequences, is kept.
        safe.push_back(c == '/' || c == '\\' || u < 0x20 || u == 0x7f ? '_' : c);
    }
    if (safe.empty() || safe == "." || safe == "..") {
        safe = "system_file";
    }
    return q(safe);
}

QPushButton* picture_button(QWidget* parent, const char* picture, const QString& caption, int id,
                            const QString& accessible) {
    auto* button = new QPushButton(tapelift::dialogs::picture(QString::fromUtf8(picture)), caption, parent);
    // The ctl_<id> object name lets tests find each button by id. With auto-default off, CLOSE,
    // set as default later, is the button Enter presses.
    button->setObjectName(QStringLiteral("ctl_%1").arg(id));
    button->setAccessibleName(accessible);
    button->setIconSize(QSize(24, 24));
    button->setAutoDefault(false);
    return button;
}

}  // namespace

DiskDataDirectory::DiskDataDirectory(tapelift::app::AppContext& ctx, QWidget* parent)
    : QDialog(parent), ctx_(ctx), api_(ctx.calls) {
    tapelift::dialogs::ensure_resources();
    build_controls();
    setWindowTitle(QStringLiteral("System Partition") + q(tapelift::app::drive_suffix(ctx_.state)));
    // The rows are read before any button state is set, because download and delete availability
    // depend on whether rows_ is empty.
    fill_list();
    // With both flags true the dialog starts idle and can be closed at once.
    stop_requested_ = true;
    transfer_finished_ = true;
    // Upload needs a module that is neither write-protected nor read-only; delete needs it not
    // read-only.
    upload_button_->setEnabled(!ctx_.state.write_protection && !ctx_.state.read_only);
    const bool has_rows = !rows_.empty();
    stop_button_->setEnabled(false);
    download_button_->setEnabled(has_rows);
    delete_button_->setEnabled(has_rows && !ctx_.state.read_only);
    // The first row starts selected, so DVR >> PC works without a click.
    if (has_rows) {
        QTreeWidgetItem* first = list_->topLevelItem(0);
        list_->setCurrentItem(first);
        first->setSelected(true);
        list_->scrollToItem(first);
    }
}

DiskDataDirectory::~DiskDataDirectory() {
    if (worker_.joinable()) {
        stop_requested_ = true;
        worker_.join();
    }
}

void DiskDataDirectory::build_controls() {
    setObjectName(QStringLiteral("DiskDataDirectory"));
    setModal(true);

    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("ctl_1008"));
    list_->setAccessibleName(QStringLiteral("System files"));
    list_->setRootIsDecorated(false);
    // Several rows can be selected; download_selected queues them all and delete_selected asks
    // about each one.
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSortingEnabled(false);
    list_->setUniformRowHeights(true);
    // The filter sends Insert and Delete pressed in the list to upload and delete_selected.
    list_->installEventFilter(this);
    const QStringList titles = {QStringLiteral("  File Name  "), QStringLiteral("  Size       "),
                                QStringLiteral(" Creation Date    ")};
    list_->setHeaderLabels(titles);
    list_->header()->setSectionsClickable(false);
    const QFontMetrics metrics(list_->font());
    for (int column = 0; column < titles.size(); ++column) {
        // Each column is sized to its title. With an average character width of 7 px, the
        // 13-character "  File Name  " gets 7*13+10 = 101 px.
        list_->setColumnWidth(column,
                              metrics.averageCharWidth() * static_cast<int>(titles[column].size()) + 10);
    }
    list_->header()->setStretchLastSection(true);

    download_button_ =
        picture_button(this, "select", QStringLiteral("DVR >> PC"), 135, QStringLiteral("DVR >> PC"));
    upload_button_ =
        picture_button(this, "partition", QStringLiteral("PC >> DVR"), 1009, QStringLiteral("PC >> DVR"));
    stop_button_ = picture_button(this, "cancel", QStringLiteral("STOP   "), 127, QStringLiteral("STOP"));
    delete_button_ = picture_button(this, "format", QStringLiteral("Delete"), 1015, QStringLiteral("Delete"));
    close_button_ = picture_button(this, "close", QStringLiteral("CLOSE"), 2, QStringLiteral("CLOSE"));
    close_button_->setDefault(true);
    download_button_->setToolTip(QStringLiteral("Copy the selected system files to the PC"));
    upload_button_->setToolTip(QStringLiteral("Copy a PC file onto the module"));
    stop_button_->setToolTip(QStringLiteral("Stop the running copy"));
    delete_button_->setToolTip(QStringLiteral("Delete the selected system files from the module"));

    connect(download_button_, &QPushButton::clicked, this, &DiskDataDirectory::download_selected);
    connect(upload_button_, &QPushButton::clicked, this, &DiskDataDirectory::upload);
    connect(stop_button_, &QPushButton::clicked, this, &DiskDataDirectory::stop);
    connect(delete_button_, &QPushButton::clicked, this, &DiskDataDirectory::delete_selected);
    connect(close_button_, &QPushButton::clicked, this, &DiskDataDirectory::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(download_button_);
    buttons->addWidget(upload_button_);
    buttons->addWidget(stop_button_);
    buttons->addWidget(delete_button_);
    buttons->addStretch();
    buttons->addWidget(close_button_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);
    // Wide enough for all columns plus a 40 px margin, and at least 320 px tall.
    resize(sizeHint().expandedTo(QSize(list_->header()->length() + 40, 320)));
}

QString DiskDataDirectory::app_caption() const {
    // Message boxes use the saved main window title when there is one, else "Tapelift".
    return ctx_.state.saved_main_title.empty() ? QStringLiteral("Tapelift") : q(ctx_.state.saved_main_title);
}

void DiskDataDirectory::fill_list() {
    engine::DataFileApi& api = api_;
    // The result replaces rows_, and list row i always shows rows_[i]; downloads and deletes map
    // selected rows to files by that index.
    rows_ = tapelift::dialogs::run_off_ui_thread([&api] { return engine::read_system_file_list(api); });
    list_->clear();
    for (const SystemFileRow& row : rows_) {
        auto* item = new QTreeWidgetItem(list_);
        item->setText(0, q(row.name));
        item->setText(1, q(engine::format_system_file_size(row.size)));
        item->setText(2, q(engine::format_system_file_date(row.created)));
    }
}

void DiskDataDirectory::set_buttons_by_list() {
    const bool has_rows = !rows_.empty();
    // Stop is enabled whenever there are rows. Callers that must keep it off disable it again
    // afterwards.
    stop_button_->setEnabled(has_rows);
    download_button_->setEnabled(has_rows);
    delete_button_->setEnabled(has_rows && !ctx_.state.read_only);
}

bool DiskDataDirectory::refuse_while_busy() {
    // Busy means a copy is running or downloads are still queued; either way nothing new starts.
    if (!transfer_running() && download_queue_.empty()) {
        return false;
    }
    MessageBoxes::information(this, QStringLiteral("System Partition"), kBusyRefusal, QMessageBox::Warning);
    return true;
}

engine::TransferHooks DiskDataDirectory::hooks() {
    engine::TransferHooks h;
    // Engine log lines go to qInfo.
    h.log = [](std::string_view line) { qInfo("%.*s", static_cast<int>(line.size()), line.data()); };
    // The stop hook points at the dialog's own flag, so Stop reaches the running copy; the
    // destructor joins the worker before this flag is destroyed.
    h.stop = &stop_requested_;
    return h;
}

void DiskDataDirectory::start_worker(std::function<TransferResult()> work,
                                     std::function<void(const TransferResult&)> done) {
    // The work runs on the new thread, and done is posted as a queued call so it runs on the UI
    // thread. The worker is joined there first, because done may call next_download, which assigns
    // a new thread to worker_, and assigning to a joinable std::thread terminates the program.
    worker_ = std::thread([this, work = std::move(work), done = std::move(done)] {
        TransferResult result = work();
        QMetaObject::invokeMethod(
            this,
            [this, result, done] {
                worker_.join();
                done(result);
            },
            Qt::QueuedConnection);
    });
}

void DiskDataDirectory::download_selected() {
    set_buttons_by_list();
    std::vector<int> selected;
    // Indices are collected top to bottom, so files are prompted for and copied in list order.
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        if (list_->topLevelItem(i)->isSelected()) {
            selected.push_back(i);
        }
    }
    if (selected.empty()) {
        MessageBoxes::information(this, app_caption(), QStringLiteral("No records selected!"));
        return;
    }
    // The empty-selection message comes before the busy check, so it shows even during a transfer.
    if (refuse_while_busy()) {
        return;
    }
    for (int i : selected) {
        // Indices past rows_ are skipped, so only rows with a matching entry are queued.
        if (static_cast<size_t>(i) < rows_.size()) {
            download_queue_.push_back(rows_[static_cast<size_t>(i)]);
        }
    }
    next_download();
}

void DiskDataDirectory::next_download() {
    if (download_queue_.empty()) {
        finish_download();
        return;
    }
    const SystemFileRow row = download_queue_.front();
    download_queue_.pop_front();
    // Not idle from here: a close while the next file is asked for is refused.
    stop_requested_ = false;
    transfer_finished_ = false;
    // Each file gets its own Save As prompt with a proposed name. Cancelling it drops the rest of
    // the queue, not just this file.
    const QString path = FilePrompts::save_file(this, QStringLiteral("Save As"), proposed_pc_name(row.name));
    if (path.isEmpty()) {
        download_queue_.clear();
        finish_download();
        return;
    }
    stop_requested_ = false;
    const fs::path target = path_text(path);
    engine::DataFileApi& api = api_;
    const engine::TransferHooks h = hooks();
    // Hooks and limits are copied into the worker's lambda, so only api_ and the stop flag are
    // shared with the dialog.
    const engine::TransferLimits limits = limits_;
    start_worker(
        [&api, row, target, h, limits] { return engine::download_system_file(api, row, target, h, limits); },
        [this, row, path](const TransferResult& result) {
            // On success, a three-second box shows, then the next queued file starts.
            if (result.done) {
                MessageBoxes::timed(this, QStringLiteral("Download"), QStringLiteral("Download Finished..."),
                                    3000);
                next_download();
                return;
            }
            // A copy that did not finish is never passed off as the file.
            const QString what =
                QStringLiteral(
                    "The PC file %1 holds no complete copy of %2: what was written of it was "
                    "removed.")
                    .arg(path, q(row.name));
            qInfo("%s", qPrintable(what));
            if (result.stopped) {
                MessageBoxes::information(
                    this, QStringLiteral("Download"),
                    QStringLiteral("The copy of %1 was stopped.\n\n").arg(q(row.name)) + what);
                next_download();  // a stop ends only the file being copied
                return;
            }
            // Any failure other than a stop shows the engine's error and drops the remaining
            // files.
            MessageBoxes::information(this, QStringLiteral("Download"), q(result.error) + "\n\n" + what,
                                      QMessageBox::Warning);
            download_queue_.clear();
            finish_download();
        });
}

void DiskDataDirectory::finish_download() {
    // Both flags true return the dialog to idle, so it may close again.
    stop_requested_ = true;
    transfer_finished_ = true;
}

void DiskDataDirectory::upload() {
    if (refuse_while_busy()) {
        return;
    }
    const bool has_rows = !rows_.empty();
    download_button_->setEnabled(has_rows);
    delete_button_->setEnabled(has_rows && !ctx_.state.read_only);
    stop_requested_ = false;
    const QString source = FilePrompts::open_file(this, QStringLiteral("Open"));
    if (source.isEmpty()) {
        // Cancelling Open goes through finish_upload with an empty source, which resets the
        // buttons and flags without re-reading the list.
        finish_upload(TransferResult{}, QString(), QString());
        return;
    }
    // The file must open for reading here, so an unreadable choice is reported before anything on
    // the module is touched.
    QFile check(source);
    if (!check.open(QIODevice::ReadOnly)) {
        MessageBoxes::information(this, app_caption(), QStringLiteral("File %1:Cannot Open File").arg(source),
                                  QMessageBox::Warning);
        stop_requested_ = true;
        return;
    }
    check.close();
    // An empty module name gets the same message as an unreadable file.
    const std::string name = engine::module_name_for(path_text(source));
    if (name.empty()) {
        MessageBoxes::information(this, app_caption(), QStringLiteral("File %1:Cannot Open File").arg(source),
                                  QMessageBox::Warning);
        stop_requested_ = true;
        return;
    }

    engine::DataFileApi& api = api_;
    // The list is read again from the module instead of taken from rows_, so the existence check
    // sees the module's current contents.
    const std::vector<SystemFileRow> current =
        tapelift::dialogs::run_off_ui_thread([&api] { return engine::read_system_file_list(api); });
    const std::optional<SystemFileRow> existing = engine::find_system_file(current, name);
    std::optional<fs::path> save_into;
    if (existing) {
        // Replacing needs an explicit Yes; No, or Escape, which maps to No here, ends the upload.
        if (MessageBoxes::question(
                this, QStringLiteral("File exists"), q(engine::system_file_exists_question(name)),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton) != QMessageBox::Yes) {
            stop_requested_ = true;
            return;
        }
        // Yes, the default, saves the old file to a chosen folder first. No replaces it without a
        // copy, and Cancel or Escape ends the upload.
        const QMessageBox::StandardButton keep = MessageBoxes::question(
            this, QStringLiteral("File exists"),
            QStringLiteral("Save a copy of the module's %1 on the PC before it is replaced?").arg(q(name)),
            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
        if (keep == QMessageBox::Cancel) {
            stop_requested_ = true;
            return;
        }
        if (keep == QMessageBox::Yes) {
            const QString folder =
                FilePrompts::folder(this, QStringLiteral("Folder for the copy of %1").arg(q(name)));
            // Cancelling the folder prompt ends the upload with nothing changed.
            if (folder.isEmpty()) {
                stop_requested_ = true;
                return;
            }
            save_into = fs::path(path_text(folder));
        }
    }

    stop_button_->setEnabled(true);
    upload_button_->setEnabled(false);
    download_button_->setEnabled(false);
    delete_button_->setEnabled(false);
    // Close stays disabled for the whole upload; finish_upload enables it again once a file was
    // chosen.
    close_button_->setEnabled(false);
    stop_requested_ = false;
    transfer_finished_ = false;
    const engine::TransferHooks h = hooks();
    const engine::TransferLimits limits = limits_;
    const fs::path source_path = path_text(source);
    start_worker(
        [&api, existing, save_into, source_path, name, h, limits] {
            if (save_into) {
                // The old file is on the PC in full before anything on the module changes.
                TransferResult saved = engine::save_system_files(api, {*existing}, *save_into, h, limits);
                if (!saved.done) {
                    if (!saved.stopped) {
                        // Only a real failure gets this explanation. A stopped save keeps its
                        // result, so finish_upload reports it as stopped.
                        saved.error = "Nothing was copied onto the module, because the copy of " + name +
                                      " could not be saved: " + saved.error;
                    }
                    return saved;
                }
            }
            return engine::upload_system_file(api, source_path, name, h, limits);
        },
        [this, source, name](const TransferResult& result) { finish_upload(result, source, q(name)); });
}

void DiskDataDirectory::finish_upload(const TransferResult& result, const QString& source,
                                      const QString& module_name) {
    // The list is re-read only after an upload was attempted, since only then can the module have
    // changed.
    if (!source.isEmpty()) {
        fill_list();
        close_button_->setEnabled(true);
    }
    upload_button_->setEnabled(!ctx_.state.write_protection && !ctx_.state.read_only);
    const bool has_rows = !rows_.empty();
    download_button_->setEnabled(has_rows);
    delete_button_->setEnabled(has_rows && !ctx_.state.read_only);
    stop_button_->setEnabled(false);
    stop_requested_ = true;
    transfer_finished_ = true;
    // A finished upload and a cancelled Open prompt both end with the three-second "Upload
    // Finished..." box.
    if (source.isEmpty() || result.done) {
        MessageBoxes::timed(this, QStringLiteral("Upload"), QStringLiteral("Upload Finished..."), 3000);
        return;
    }
    QString text =
        result.stopped
            ? QStringLiteral("The copy of %1 was stopped; the module was left as it was.").arg(source)
            : q(result.error);
    // An engine failure with an empty error text still gets a sentence naming the module file.
    if (!result.stopped && text.isEmpty()) {
        text = QStringLiteral("%1 could not be copied onto the module.").arg(module_name);
    }
    qInfo("%s", qPrintable(text));
    MessageBoxes::information(this, QStringLiteral("Upload"), text,
                              result.stopped ? QMessageBox::Information : QMessageBox::Warning);
}

void DiskDataDirectory::delete_selected() {
    if (refuse_while_busy()) {
        return;
    }
    stop_button_->setEnabled(false);
    set_buttons_by_list();
    stop_button_->setEnabled(false);
    engine::DataFileApi& api = api_;
    // Rows are asked about from the last to the first. Each selected row gets its own question
    // with No as default, and a No skips only that file.
    for (int i = list_->topLevelItemCount() - 1; i >= 0; --i) {
        if (!list_->topLevelItem(i)->isSelected() || static_cast<size_t>(i) >= rows_.size()) {
            continue;
        }
        const std::string name = rows_[static_cast<size_t>(i)].name;
        if (MessageBoxes::question(this, QStringLiteral("Delete File"),
                                   q(engine::delete_system_file_question(name)),
                                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
            continue;
        }
        // Each deletion runs off the UI thread. A failure shows its sentence and the loop goes on
        // with the next row.
        const engine::Result<void> deleted = tapelift::dialogs::run_off_ui_thread(
            [&api, name] { return engine::delete_system_file(api, name); });
        if (!deleted) {
            MessageBoxes::information(this, QStringLiteral("Delete File"), q(deleted.error().sentence),
                                      QMessageBox::Warning);
        }
    }
    // The list is read again so rows_ and the buttons match what the module now holds.
    fill_list();
    set_buttons_by_list();
    stop_button_->setEnabled(false);
}

void DiskDataDirectory::stop() {
    // Stop only sets the flag that the running copy reads through its hooks; the copy's done
    // callback later restores the flags.
    stop_requested_ = true;
    stop_button_->setEnabled(false);
    const bool has_rows = !rows_.empty();
    download_button_->setEnabled(has_rows);
    delete_button_->setEnabled(has_rows && !ctx_.state.read_only);
}

void DiskDataDirectory::reject() {
    // Escape and CLOSE both land here; while a transfer is active, a five-second box explains the
    // refusal instead.
    if (idle() && !transfer_running()) {
        QDialog::reject();
        return;
    }
    MessageBoxes::timed(this, QStringLiteral("User request: Close"), kCloseRefusal, 5000);
}

void DiskDataDirectory::closeEvent(QCloseEvent* event) {
    if (idle() && !transfer_running()) {
        QDialog::closeEvent(event);
        return;
    }
    // Ignoring the event keeps the window open while a transfer is active.
    event->ignore();
    MessageBoxes::timed(this, QStringLiteral("User request: Close"), kCloseRefusal, 5000);
}

bool DiskDataDirectory::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Insert) {
            // Insert starts an upload whatever the state of the button.
            upload();  // whatever the state of the button
            return true;
        }
        // Delete in the list works only while the module has files listed.
        if (key->key() == Qt::Key_Delete && !rows_.empty()) {
            delete_selected();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
