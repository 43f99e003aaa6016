/*
 * Lists the module's video events and runs three jobs on them: downloading the selected events
 * into a PC directory through DownloadWorker, deleting the selected events directly, and deleting
 * only those events whose earlier download still matches, through DownloadedDeletionWorker. Every
 * job shares the halt_ flag, which STOP sets and each start clears, and worker_idle_, which
 * together with halt_ decides whether the dialog may close. A run starts by disabling the controls
 * and clearing the log. Worker signals then feed the progress bars, the log and tracker_. Each
 * finish handler waits for the worker's thread, releases the sleep block, restores the idle
 * controls and sets both flags. The pattern and directory are kept in a settings file in the
 * current directory, while the verify and info-file options are kept in per-user settings.
 */
#include "tapelift/dialogs/disk_directory.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "tapelift/app/message_box.h"
#include "tapelift/dialogs/desktop_session.h"
#include "tapelift/dialogs/dialog_resources.h"
#include "tapelift/dialogs/download_worker.h"
#include "tapelift/dialogs/downloaded_deletion_worker.h"
#include "tapelift/dialogs/event_list_model.h"
#include "tapelift/dialogs/off_ui_thread.h"
#include "tapelift/engine/combine_muxer.h"
#include "tapelift/engine/event_deletion.h"
#include "tapelift/engine/event_download.h"
#include "tapelift/engine/event_list.h"
#include "tapelift/engine/event_sidecar.h"
#include "tapelift/engine/file_pattern.h"
#include "tapelift/engine/recfs_recorder_api.h"
#include "tapelift/engine/settings_file.h"
#include "tapelift/engine/verified_deletion.h"

using tapelift::app::MessageBoxes;
namespace engine = tapelift::engine;

namespace {

const QString kProgramName = QStringLiteral("Tapelift");
const QString kCloseCaption = QStringLiteral("User Request: Cancel");
constexpr int kCloseMessageMs = 3000;
constexpr int kEndMessageMs = 7000;

// Uses the view's explicit length, so the text need not be null-terminated; local() is the reverse
// conversion used for everything passed to the engine.
QString qs(std::string_view text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

std::string local(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

// One column of the token grid, with the label above the button. The two ids become the widgets'
// object names "ctl_<id>", and token is the text the button inserts into the pattern.
struct TokenButton {
    int label_id;
    const char* label;
    int button_id;
    const char* caption;
    const char* token;
};

// Seven tokens, laid out one per column in this order, with the column taken from the loop
// position in build_controls.
constexpr TokenButton kTokens[] = {
    {119, "*y ", 103, "Year", "*y"},    {120, "*m ", 104, "Month", "*m"},  {121, "*d ", 105, "Day", "*d"},
    {124, "*h ", 106, "Hour", "*h"},    {125, "*i ", 107, "Minute", "*i"}, {126, "*s ", 108, "Second", "*s"},
    {128, "*c ", 110, "Channel", "*c"},
};

// Resolved against the process's current directory at each call, so a change of working directory
// changes which file is read and written.
QString settings_path() {
    return QDir::current().filePath(qs(engine::kSettingsFileName));
}

// The download options live in the per-user settings beside the application look, not in tapelift.ini:
// that file's format is fixed and it belongs to the current directory, these belong to the user.
const QString kOptionsGroup = QStringLiteral("VideoEvents");
const QString kVerifyKey = QStringLiteral("VerifyDownloads");
const QString kSidecarKey = QStringLiteral("WriteInfoFiles");

// A missing key reads as false, so on a first run both "Verify downloads" and "Write info files"
// start unchecked.
bool stored_option(const QString& key) {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Brimwell"),
                       QStringLiteral("Tapelift"));
    settings.beginGroup(kOptionsGroup);
    return settings.value(key, false).toBool();
}

// sync() writes the value to storage at once, so a toggled box is kept even if the dialog is never
// closed normally.
void store_option(const QString& key, bool on) {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Brimwell"),
                       QStringLiteral("Tapelift"));
    settings.beginGroup(kOptionsGroup);
    settings.setValue(key, on);
    settings.endGroup();
    settings.sync();
}

// Builds the confirmation text. For example, count 1 with all false gives "1 event will be checked
// against their download in", while count 3 with all true gives "No event is selected, so all 3
// events of the module will be checked against their download in", followed in both cases by the
// directory and the rules.
QString deletion_question(int count, bool all, const QString& directory) {
    const QString events = count == 1 ? QStringLiteral("1 event") : QStringLiteral("%1 events").arg(count);
    const QString which =
        all ? QStringLiteral("No event is selected, so all %1 of the module will be checked").arg(events)
            : QStringLiteral("%1 will be checked").arg(events);
    return which + QStringLiteral(" against their download in\n%1\n\n").arg(directory) +
           QStringLiteral(
               "An event is deleted from the module only when its files match their .sha256 files "
               "and the event read again from the module; every other event is kept.\n\nDelete "
               "the events that match?");
}

}  // namespace

// Builds the recorder API with new, hands it by reference to the other constructor, and then gives
// it to own_api_ so it is deleted with the dialog. Callers of the other constructor supply their
// own API and muxer factory and keep ownership of them.
CDiskDirectory::CDiskDirectory(tapelift::app::AppContext& ctx, QWidget* parent)
    : CDiskDirectory(ctx, *new engine::RecfsRecorderApi(ctx.calls), engine::CombineMuxer::factory(ctx.calls),
                     parent) {
    own_api_.reset(&api_);
}

CDiskDirectory::CDiskDirectory(tapelift::app::AppContext& ctx, engine::RecorderApi& api,
                               engine::MuxerFactory muxers, QWidget* parent)
    : QDialog(parent), ctx_(ctx), api_(api), muxers_(std::move(muxers)) {
    // Loaded before build_controls, which takes the CLOSE picture from these resources.
    tapelift::dialogs::ensure_resources();
    // The folder picker, space source and notifier are members rather than direct calls, so each
    // can be replaced after construction; each is checked for emptiness before use.
    inhibitor_ = std::make_unique<SleepInhibitor>();
    folder_picker_ = [] {
        return QFileDialog::getExistingDirectory(
            nullptr, QStringLiteral("Please select a directory to store Events..."),
            QStandardPaths::writableLocation(QStandardPaths::DesktopLocation), QFileDialog::ShowDirsOnly);
    };
    space_source_ = engine::query_target_space;
    notifier_ = [](const QString& summary, const QString& body) { notify_desktop(summary, body); };

    // Order matters: read_settings starts from the texts that build_controls put in the line
    // edits, and fill_list needs model_ and list_ to exist.
    build_controls();
    read_settings();
    fill_list();
    // The first event starts selected, so "Download" works without a click. An empty list selects
    // nothing.
    if (model_->rowCount() > 0) {
        list_->selectionModel()->select(model_->index(0, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        list_->scrollTo(model_->index(0, 0));
    }
    setWindowTitle(QStringLiteral("Video Events") + qs(tapelift::app::drive_suffix(ctx_.state)));
}

CDiskDirectory::~CDiskDirectory() {
    // The workers go first: their threads read the selection flags and the halt flag.
    delete worker_;
    worker_ = nullptr;
    delete deletion_worker_;
    deletion_worker_ = nullptr;
}

// True from the acquire at the start of a download or check until the matching release in its
// finish or cancel path.
bool CDiskDirectory::sleep_blocked() const {
    return inhibitor_->held();
}

void CDiskDirectory::build_controls() {
    setObjectName(QStringLiteral("CDiskDirectory"));
    setModal(true);

    // Gives a widget the object name "ctl_<id>", and an accessible name only when one is given.
    auto named = [](QWidget* widget, int id, const QString& accessible) {
        widget->setObjectName(QStringLiteral("ctl_%1").arg(id));
        if (!accessible.isEmpty()) {
            widget->setAccessibleName(accessible);
        }
    };
    auto button = [this, &named](int id, const QString& caption, const QString& accessible) {
        auto* made = new QPushButton(caption, this);
        named(made, id, accessible);
        // Not auto-default, so Enter in a line edit does not press these buttons; only CLOSE is
        // the default.
        made->setAutoDefault(false);
        return made;
    };

    model_ = new EventListModel(this);
    list_ = new QTableView(this);
    named(list_, 1000, QStringLiteral("Video Events"));
    list_->setModel(model_);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setShowGrid(false);
    list_->setWordWrap(false);
    list_->setSortingEnabled(false);
    list_->verticalHeader()->hide();
    list_->horizontalHeader()->setSectionsClickable(false);
    list_->horizontalHeader()->setHighlightSections(false);
    list_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list_->horizontalHeader()->setStretchLastSection(true);
    // Nine text lines high at least.
    list_->setMinimumHeight(list_->fontMetrics().height() * 9);
    // Selection changes and list refills (model reset) both rebuild the flags the download worker
    // reads, so the flags always match the view.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CDiskDirectory::update_selection_flags);
    connect(model_, &QAbstractItemModel::modelReset, this, &CDiskDirectory::update_selection_flags);

    select_all_ = button(113, QStringLiteral("Select All"), QStringLiteral("Select All"));
    deselect_all_ = button(114, QStringLiteral("Deselect All"), QStringLiteral("Deselect All"));
    delete_ = button(1015, QStringLiteral("Delete"), QStringLiteral("Delete"));
    // Built by hand because it has no numeric id, so it gets a descriptive object name instead of
    // "ctl_<id>".
    delete_downloaded_ = new QPushButton(QStringLiteral("Delete downloaded"), this);
    delete_downloaded_->setObjectName(QStringLiteral("deleteDownloaded"));
    delete_downloaded_->setAccessibleName(delete_downloaded_->text());
    delete_downloaded_->setAutoDefault(false);
    delete_downloaded_->setToolTip(
        QStringLiteral("Deletes the selected events (all when none is selected) whose download in the "
                       "directory matches them"));

    auto* group = new QGroupBox(QStringLiteral("Local \"Save As\" filename syntax"), this);
    group->setAccessibleName(group->title());

    pattern_ = new QLineEdit(group);
    named(pattern_, 1011, QStringLiteral("File name pattern"));
    // The default pattern is in place before read_settings runs, which passes the current texts as
    // its starting values.
    pattern_->setText(qs(engine::kDefaultPattern));
    auto* extension = new QLabel(QStringLiteral(" .mpg"), group);
    named(extension, 116, QString());

    auto* tokens = new QGridLayout;
    tokens->setHorizontalSpacing(2);
    int column = 0;
    for (const TokenButton& token : kTokens) {
        auto* label = new QLabel(QString::fromLatin1(token.label), group);
        named(label, token.label_id, QString());
        label->setAlignment(Qt::AlignCenter);
        auto* made = new QPushButton(QString::fromLatin1(token.caption), group);
        named(made, token.button_id, QString::fromLatin1(token.caption));
        made->setAutoDefault(false);
        made->setToolTip(QStringLiteral("Inserts %1").arg(QString::fromLatin1(token.token)));
        // Copied into the lambda, so each button inserts its own token. QLineEdit::insert replaces
        // any selected text at the cursor.
        const QString text = QString::fromLatin1(token.token);
        connect(made, &QPushButton::clicked, this, [this, text] {
            pattern_->insert(text);
            pattern_->setFocus();
        });
        tokens->addWidget(label, 0, column);
        tokens->addWidget(made, 1, column);
        token_buttons_.push_back(made);
        ++column;
    }

    auto* directory_label = new QLabel(QStringLiteral("Directory to store recordings"), group);
    named(directory_label, 111, QString());
    directory_ = new QLineEdit(group);
    named(directory_, 1012, QStringLiteral("Directory to store recordings"));
    directory_label->setBuddy(directory_);
    browse_ = new QPushButton(group);
    named(browse_, 109, QStringLiteral("Browse for the directory"));
    browse_->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    browse_->setToolTip(QStringLiteral("Please select a directory to store Events..."));
    browse_->setAutoDefault(false);

    separate_ = new QCheckBox(group);
    const QString separate_text =
        QStringLiteral("Save Events as separate Video and Audio files (m2v/mp2 instead of mpg)");
    named(separate_, 1026, separate_text);
    auto* separate_label = new QLabel(separate_text, group);
    named(separate_label, 148, QString());
    separate_label->setWordWrap(true);
    separate_label->setBuddy(separate_);
    // Starts from the shared application state, and the toggled handler writes the choice back
    // into it, so other parts of the application see the same setting.
    separate_->setChecked(ctx_.state.separate_streams);

    auto option_box = [group](const QString& name, const QString& caption, const QString& tip) {
        auto* box = new QCheckBox(caption, group);
        box->setObjectName(name);
        box->setAccessibleName(caption);
        box->setToolTip(tip);
        return box;
    };
    verify_ = option_box(QStringLiteral("verifyDownloads"), QStringLiteral("Verify downloads"),
                         QStringLiteral("Reads each file back from the disk, compares it with what was "
                                        "written and writes NAME.ext.sha256 beside it"));
    sidecar_ = option_box(QStringLiteral("writeInfoFiles"), QStringLiteral("Write info files"),
                          QStringLiteral("Writes NAME.json beside each event's files: the event, the module "
                                         "and the files' SHA-256"));
    // Set before the toggled connections are made, so loading the stored values does not write
    // them straight back.
    verify_->setChecked(stored_option(kVerifyKey));
    sidecar_->setChecked(stored_option(kSidecarKey));

    transfer_status_ = new QLabel(QStringLiteral("Transfer status:"), group);
    named(transfer_status_, 112, QString());
    progress_ = new QProgressBar(group);
    named(progress_, 1014, QStringLiteral("Event progress"));
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    size_counter_ = new QLabel(group);
    named(size_counter_, 117, QString());
    size_counter_->setAccessibleName(QStringLiteral("Transferred size"));
    // Wide enough for "99999999 KB", so the layout does not shift as the counter grows.
    size_counter_->setMinimumWidth(
        size_counter_->fontMetrics().horizontalAdvance(QStringLiteral("99999999 KB")));

    overall_progress_ = new QProgressBar(group);
    overall_progress_->setObjectName(QStringLiteral("overallProgress"));
    overall_progress_->setAccessibleName(QStringLiteral("Overall progress"));
    overall_progress_->setRange(0, 100);
    overall_progress_->setValue(0);
    overall_progress_->setTextVisible(false);
    // A thin bar: half a text line plus two pixels.
    overall_progress_->setMaximumHeight(overall_progress_->fontMetrics().height() / 2 + 2);
    overall_line_ = new QLabel(group);
    overall_line_->setObjectName(QStringLiteral("overallStatus"));
    overall_line_->setAccessibleName(QStringLiteral("Overall status"));

    log_view_ = new QPlainTextEdit(group);
    named(log_view_, 1013, QStringLiteral("Transfer log"));
    log_view_->setReadOnly(true);
    log_view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log_view_->setMinimumHeight(log_view_->fontMetrics().height() * 4);

    download_ = button(118, QStringLiteral("Download"), QStringLiteral("Download"));
    stop_ = button(127, QStringLiteral(" STOP"), QStringLiteral("STOP"));
    close_ =
        new QPushButton(tapelift::dialogs::picture(QStringLiteral("close")), QStringLiteral("CLOSE"), this);
    named(close_, 1, QStringLiteral("CLOSE"));
    // CLOSE is the only default button, so Enter closes the dialog when it may close.
    close_->setDefault(true);

    // Pattern and tokens side by side; directory, browse and the streams option below them.
    auto* pattern_row = new QHBoxLayout;
    // The pattern and the token grid share the row in a 3:4 ratio; the directory and options row
    // below uses the same split.
    pattern_row->addWidget(pattern_, 3);
    pattern_row->addWidget(extension);
    pattern_row->addLayout(tokens, 4);

    auto* directory_column = new QVBoxLayout;
    directory_column->addWidget(directory_label);
    auto* directory_row = new QHBoxLayout;
    directory_row->addWidget(directory_, 1);
    directory_row->addWidget(browse_);
    directory_column->addLayout(directory_row);
    auto* separate_row = new QHBoxLayout;
    separate_row->addWidget(separate_);
    separate_row->addWidget(separate_label, 1);
    auto* checks_row = new QHBoxLayout;
    checks_row->addWidget(verify_);
    checks_row->addWidget(sidecar_);
    checks_row->addStretch(1);
    auto* options_column = new QVBoxLayout;
    options_column->addLayout(separate_row);
    options_column->addLayout(checks_row);
    auto* option_row = new QHBoxLayout;
    option_row->addLayout(directory_column, 3);
    option_row->addSpacing(12);
    option_row->addLayout(options_column, 4);

    auto* progress_row = new QHBoxLayout;
    progress_row->addWidget(progress_, 1);
    progress_row->addWidget(size_counter_);
    progress_row->addStretch(1);

    auto* group_layout = new QVBoxLayout(group);
    group_layout->addLayout(pattern_row);
    group_layout->addLayout(option_row);
    group_layout->addWidget(transfer_status_);
    group_layout->addLayout(progress_row);
    group_layout->addWidget(overall_progress_);
    group_layout->addWidget(overall_line_);
    group_layout->addWidget(log_view_, 1);

    auto* selection_row = new QHBoxLayout;
    selection_row->addWidget(select_all_);
    selection_row->addWidget(deselect_all_);
    selection_row->addStretch(1);
    selection_row->addWidget(delete_downloaded_);
    selection_row->addWidget(delete_);

    auto* button_row = new QHBoxLayout;
    button_row->addStretch(1);
    button_row->addWidget(download_);
    button_row->addWidget(stop_);
    button_row->addWidget(close_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 3);
    layout->addLayout(selection_row);
    layout->addWidget(group, 4);
    layout->addLayout(button_row);

    connect(select_all_, &QPushButton::clicked, this, [this] {
        list_->selectAll();
        list_->setFocus();
    });
    connect(deselect_all_, &QPushButton::clicked, this, [this] {
        list_->clearSelection();
        list_->setFocus();
    });
    connect(browse_, &QPushButton::clicked, this, [this] {
        // An unset picker or a cancelled dialog gives an empty string and leaves the directory
        // unchanged; a chosen path is shown with native separators.
        const QString chosen = folder_picker_ ? folder_picker_() : QString();
        if (!chosen.isEmpty()) {
            directory_->setText(QDir::toNativeSeparators(chosen));
        }
    });
    connect(separate_, &QCheckBox::toggled, this,
            [this](bool checked) { ctx_.state.separate_streams = checked; });
    connect(verify_, &QCheckBox::toggled, this, [](bool checked) { store_option(kVerifyKey, checked); });
    connect(sidecar_, &QCheckBox::toggled, this, [](bool checked) { store_option(kSidecarKey, checked); });
    connect(download_, &QPushButton::clicked, this, &CDiskDirectory::on_download);
    connect(stop_, &QPushButton::clicked, this, &CDiskDirectory::on_stop);
    connect(delete_, &QPushButton::clicked, this, &CDiskDirectory::on_delete);
    connect(delete_downloaded_, &QPushButton::clicked, this, &CDiskDirectory::on_delete_downloaded);
    connect(close_, &QPushButton::clicked, this, [this] {
        // Saved before may_close is asked, so the pattern and directory are written even when
        // closing is refused during a download.
        write_settings();
        if (may_close()) {
            accept();
        }
    });

    // The dialog starts idle, and at least 110 average characters wide.
    set_idle_controls();
    resize(sizeHint().expandedTo(QSize(fontMetrics().averageCharWidth() * 110, 0)));
}

void CDiskDirectory::read_settings() {
    // The current texts are the starting values; read_settings_file fills in what the settings
    // file holds.
    engine::SaveAsSettings settings{local(pattern_->text()), local(directory_->text())};
    engine::read_settings_file(local(settings_path()), settings);
    pattern_->setText(qs(settings.pattern));
    directory_->setText(qs(settings.directory));
}

void CDiskDirectory::write_settings() {
    // A settings file that cannot be written does not keep the dialog open.
    engine::write_settings_file(local(settings_path()), {local(pattern_->text()), local(directory_->text())});
}

void CDiskDirectory::fill_list() {
    // The event list is read away from the user-interface thread. run_off_ui_thread returns the
    // lambda's result, so the rows are complete before the model takes them.
    std::vector<engine::EventRow> rows =
        tapelift::dialogs::run_off_ui_thread([this] { return engine::read_event_list(api_); });
    // set_rows resets the model, which through the modelReset connection rebuilds the selection
    // flags.
    model_->set_rows(std::move(rows));
    // Widths as the titles need them in the program's default font, trailing blanks included, and wider
    // where a cell's or the title's text would otherwise be cut off.
    const QFontMetrics metrics(QApplication::font());
    for (int column = 0; column < EventListModel::kColumnCount; ++column) {
        // For example, a four-character title with an average character width of 7 gives 4*7+10 =
        // 38 pixels, and the column gets the largest of this, the content's width and the header's
        // own hint.
        const int title_width =
            metrics.averageCharWidth() * static_cast<int>(EventListModel::title(column).size()) + 10;
        list_->horizontalHeader()->resizeSection(
            column, std::max({title_width, static_cast<QAbstractItemView*>(list_)->sizeHintForColumn(column),
                              list_->horizontalHeader()->sectionSizeHint(column)}));
    }
    list_->resizeRowsToContents();
}

// Mirrors the view's selection into atomic flags that the download worker's thread can read.
void CDiskDirectory::update_selection_flags() {
    const int rows = model_->rowCount();
    // A new list gets new flags; a worker still holding the old ones (it never does: the list is not
    // refilled during a download) would read them safely.
    if (!selected_rows_ || selected_rows_->size() != static_cast<size_t>(rows)) {
        selected_rows_ = std::make_shared<std::vector<std::atomic<bool>>>(static_cast<size_t>(rows));
    }
    for (int row = 0; row < rows; ++row) {
        (*selected_rows_)[static_cast<size_t>(row)] =
            list_->selectionModel()->isRowSelected(row, QModelIndex());
    }
}

bool CDiskDirectory::row_selected(int row) const {
    return list_->selectionModel()->isRowSelected(row, QModelIndex());
}

// Stops at the first selected row, so a selection near the top answers quickly.
bool CDiskDirectory::any_selected() const {
    for (int row = 0; row < model_->rowCount(); ++row) {
        if (row_selected(row)) {
            return true;
        }
    }
    return false;
}

// The dialog may close only when no worker is busy and halt_ is set. If STOP was pressed while a
// worker is still running, the user is told to wait. In every other busy case, including the gap
// between "Download" and the worker's prepared signal, the user is told to wait or press Stop.
// Both messages close by themselves after three seconds.
bool CDiskDirectory::may_close() {
    if (worker_idle_ && halt_) {
        return true;
    }
    const QString text = !worker_idle_ && halt_
                             ? QStringLiteral("Terminating Event Download. Please wait...")
                             : QStringLiteral(
                                   "\nCannot exit while download process is active.\n\nPlease wait or click "
                                   "Stop to terminate.\n\n");
    MessageBoxes::timed(this, kCloseCaption, text, kCloseMessageMs, QMessageBox::Warning);
    return false;
}

// Escape and anything else that calls reject go through the same check as CLOSE.
void CDiskDirectory::reject() {
    if (may_close()) {
        QDialog::reject();
    }
}

void CDiskDirectory::append_log(const QString& text) {
    // log_ keeps the raw text; only the view drops '\r', so "\r\n" shows as a single line break.
    log_ += text;
    QString shown = text;
    shown.remove(QLatin1Char('\r'));
    // Moving to the end first appends the text even if the user clicked inside the log, and moving
    // again afterwards keeps the newest line in view.
    log_view_->moveCursor(QTextCursor::End);
    log_view_->insertPlainText(shown);
    log_view_->moveCursor(QTextCursor::End);
    log_view_->ensureCursorVisible();
}

// Enables the editing and start controls and disables STOP and the progress widgets, which is the
// reverse of set_download_controls.
void CDiskDirectory::set_idle_controls() {
    for (QWidget* widget :
         std::initializer_list<QWidget*>{pattern_, directory_, browse_, select_all_, deselect_all_, separate_,
                                         verify_, sidecar_, download_, delete_, delete_downloaded_, close_}) {
        widget->setEnabled(true);
    }
    // A read-only start never deletes.
    delete_->setEnabled(!ctx_.state.read_only);
    for (QPushButton* token : token_buttons_) {
        token->setEnabled(true);
    }
    // Disabled widgets show the progress area as inactive between runs.
    for (QWidget* widget :
         std::initializer_list<QWidget*>{stop_, transfer_status_, progress_, size_counter_}) {
        widget->setEnabled(false);
    }
    progress_->setValue(0);
}

void CDiskDirectory::set_download_controls() {
    for (QWidget* widget :
         std::initializer_list<QWidget*>{download_, separate_, verify_, sidecar_, delete_, delete_downloaded_,
                                         close_, pattern_, directory_, browse_, select_all_, deselect_all_}) {
        widget->setEnabled(false);
    }
    for (QPushButton* token : token_buttons_) {
        token->setEnabled(false);
    }
    for (QWidget* widget :
         std::initializer_list<QWidget*>{transfer_status_, progress_, size_counter_, stop_}) {
        widget->setEnabled(true);
    }
    progress_->setValue(0);
}

// Returns true when the request must not go ahead, after showing why. A missing selection refuses
// only when selection_needed is set; "Delete downloaded" passes false because it checks every
// event instead.
bool CDiskDirectory::refuse_request(engine::RequestProblem problem, bool selection_needed) {
    switch (problem) {
        case engine::RequestProblem::invalid_pattern:
            MessageBoxes::information(this, kProgramName, qs(engine::kInvalidPatternMessage),
                                      QMessageBox::Critical);
            return true;
        case engine::RequestProblem::invalid_directory:
            MessageBoxes::information(this, kProgramName, qs(engine::kInvalidDirectoryMessage),
                                      QMessageBox::Critical);
            return true;
        case engine::RequestProblem::nothing_selected:
            if (selection_needed) {
                MessageBoxes::information(this, kProgramName, qs(engine::kNothingSelectedMessage),
                                          QMessageBox::Warning);
            }
            return selection_needed;
        case engine::RequestProblem::none:
            break;
    }
    return false;
}

// Clears halt_ only after the controls are disabled, so STOP is the only way to set it again
// during the run.
void CDiskDirectory::start_run() {
    set_download_controls();
    log_.clear();
    log_view_->clear();
    halt_ = false;
}

void CDiskDirectory::on_download() {
    engine::DownloadRequest request;
    request.pattern = local(pattern_->text());
    request.directory = local(directory_->text());
    request.separate_streams = ctx_.state.separate_streams;
    request.verify = verify_->isChecked();
    request.sidecar = sidecar_->isChecked();
    request.row_count = static_cast<uint32_t>(model_->rowCount());
    // This predicate reads the view directly and is used only for the check on this thread; it is
    // replaced before the request goes to the worker.
    request.is_selected = [this](uint32_t row) { return row_selected(static_cast<int>(row)); };
    if (refuse_request(engine::check_download_request(request), true)) {
        return;
    }
    if (!confirm_target_space(request.directory)) {
        return;
    }
    // The origin is only needed for the info files, so it is built only when they are requested.
    if (request.sidecar) {
        request.origin = engine::download_origin(ctx_.state.selected_drive_id, TAPELIFT_VERSION);
    }

    start_run();
    size_counter_->setText(QStringLiteral("0 KB"));

    std::map<uint32_t, uint64_t> planned;
    for (uint32_t row = 0; row < request.row_count; ++row) {
        if (row_selected(static_cast<int>(row))) {
            // The multiplication is done in 64 bits. For example, an event of 5,000,000 KB plans
            // 5,120,000,000 bytes, which would not fit in 32 bits.
            planned[row] = uint64_t{model_->rows()[row].size_kb} * 1024;
        }
    }
    clock_.start();
    // The tracker plans only the selected rows, so the overall bar measures progress against the
    // selected events' listed sizes.
    tracker_.start(std::move(planned), 0);
    show_overall();
    inhibitor_->acquire(QStringLiteral("Downloading video events"));
    // Busy, not waiting: the dialog still takes STOP and the list's selection.
    setCursor(Qt::BusyCursor);

    // The worker reads the selection through flags of its own: the view belongs to this thread.
    std::shared_ptr<std::vector<std::atomic<bool>>> flags = selected_rows_;
    // A row beyond the flags counts as not selected rather than reading past the vector.
    request.is_selected = [flags](uint32_t row) { return row < flags->size() && (*flags)[row].load(); };

    // Created once and reused by later downloads, so its signals are connected only once and are
    // not delivered twice.
    if (worker_ == nullptr) {
        worker_ = new DownloadWorker(api_, muxers_, this);
        // Yes maps to overwrite and No to skip; Cancel, or closing the box, maps to cancel. No is
        // the default button.
        worker_->set_overwrite_question([this] {
            const QMessageBox::StandardButton answer =
                MessageBoxes::question(this, qs(engine::kOverwriteCaption), qs(engine::kOverwriteQuestion),
                                       QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                       QMessageBox::No, QMessageBox::Warning);
            if (answer == QMessageBox::Yes) {
                return engine::OverwriteAnswer::overwrite;
            }
            return answer == QMessageBox::No ? engine::OverwriteAnswer::skip
                                             : engine::OverwriteAnswer::cancel;
        });
        connect(worker_, &DownloadWorker::logged, this, &CDiskDirectory::append_log);
        connect(worker_, &DownloadWorker::progressed, this, &CDiskDirectory::on_progress);
        connect(worker_, &DownloadWorker::eventFinished, this, &CDiskDirectory::on_event_finished);
        connect(worker_, &DownloadWorker::prepared, this, &CDiskDirectory::on_prepared);
        connect(worker_, &DownloadWorker::finished, this, &CDiskDirectory::on_download_finished);
        connect(worker_, &DownloadWorker::errorRaised, this, [this](const QString& text) {
            MessageBoxes::information(this, kProgramName, text, QMessageBox::Warning);
        });
    }
    // Set again at every start, so a hook changed between downloads takes effect.
    worker_->set_before_read_back(before_read_back_);
    // overwrite_ is the answer that on_prepared last copied back from the worker.
    worker_->start(std::move(request), overwrite_, halt_);
}

// Without space information the download goes ahead without a question; an empty warning also goes
// ahead. Otherwise the user must answer Yes, because No is the default.
bool CDiskDirectory::confirm_target_space(const std::string& directory) {
    const std::optional<engine::TargetSpace> space = space_source_ ? space_source_(directory) : std::nullopt;
    if (!space) {
        return true;
    }
    std::vector<uint64_t> sizes;
    for (int row = 0; row < model_->rowCount(); ++row) {
        if (row_selected(row)) {
            sizes.push_back(uint64_t{model_->rows()[static_cast<size_t>(row)].size_kb} * 1024);
        }
    }
    const std::string warning = engine::target_space_warning(*space, sizes);
    if (warning.empty()) {
        return true;
    }
    return MessageBoxes::question(this, kProgramName, qs(warning), QMessageBox::Yes | QMessageBox::No,
                                  QMessageBox::No, QMessageBox::Warning) == QMessageBox::Yes;
}

void CDiskDirectory::on_prepared(bool started) {
    if (started) {
        // Keeps the worker's overwrite answer for the next start, and marks the worker busy so
        // may_close refuses from here on.
        overwrite_ = worker_->overwrite();
        worker_idle_ = false;
        return;
    }
    // Cancelled at the question: back to how the dialog was before "Download".
    worker_->wait();
    unsetCursor();
    inhibitor_->release();
    tracker_ = engine::DownloadTracker{};
    show_overall();
    halt_ = true;
    set_idle_controls();
}

// The KB counter uses integer division, so 1,536,000 bytes shows as "1500 KB". The tracker gets
// the elapsed time in seconds from the millisecond clock.
void CDiskDirectory::on_progress(quint32 row, int percent, quint64 transferred) {
    progress_->setValue(percent);
    size_counter_->setText(QString::asprintf("%u KB", static_cast<unsigned>(transferred / 1024)));
    tracker_.progress(row, transferred, static_cast<double>(clock_.elapsed()) / 1000.0);
    show_overall();
}

void CDiskDirectory::on_event_finished(quint32 row, int outcome, quint64 transferred) {
    engine::EventResult result;
    result.row = row;
    // The signal carries the outcome as an int, which is turned back into the engine's enum here.
    result.outcome = static_cast<engine::EventOutcome>(outcome);
    result.transferred = transferred;
    tracker_.event_finished(result, static_cast<double>(clock_.elapsed()) / 1000.0);
    show_overall();
}

void CDiskDirectory::show_overall() {
    overall_progress_->setValue(tracker_.percent());
    overall_line_->setText(qs(tracker_.overall_line()));
}

void CDiskDirectory::on_download_finished() {
    // The thread must have ended before its summary is read.
    worker_->wait();
    stop_->setEnabled(false);
    const engine::DownloadSummary& summary = worker_->summary();
    const double seconds = static_cast<double>(clock_.elapsed()) / 1000.0;
    tracker_.finish(summary, seconds);
    show_overall();
    unsetCursor();
    inhibitor_->release();
    const QString message = qs(summary.final_message);
    // The desktop notification is sent only for runs longer than notify_after_seconds_, and only
    // when a notifier is set; the timed box closes after seven seconds either way.
    if (seconds > notify_after_seconds_ && notifier_) {
        notifier_(qs(engine::kDownloadCaption), message);
    }
    MessageBoxes::timed(this, qs(engine::kDownloadCaption), message, kEndMessageMs, QMessageBox::Information);
    set_idle_controls();
    halt_ = true;
    worker_idle_ = true;
    // Emitted last, so anyone listening finds the dialog already idle.
    emit downloadEnded();
}

// Only sets halt_, the flag handed to the workers when they start. Controls other than STOP come
// back when the worker's finish handler runs.
void CDiskDirectory::on_stop() {
    halt_ = true;
    stop_->setEnabled(false);
}

// Deletes the selected events directly, without the worker objects. The selection is copied into a
// plain vector first, so the deleting thread never reads the view.
void CDiskDirectory::on_delete() {
    if (!any_selected()) {
        MessageBoxes::information(this, kProgramName, qs(engine::kNoRecordsSelectedMessage),
                                  QMessageBox::Warning);
        return;
    }
    if (MessageBoxes::question(this, qs(engine::kDeleteCaption), qs(engine::kDeleteQuestion),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
        return;
    }
    download_->setEnabled(false);
    separate_->setEnabled(false);
    progress_->setValue(0);
    log_.clear();
    log_view_->clear();
    halt_ = false;
    stop_->setEnabled(true);

    const uint32_t rows = static_cast<uint32_t>(model_->rowCount());
    std::vector<bool> selected(rows);
    for (uint32_t row = 0; row < rows; ++row) {
        selected[row] = row_selected(static_cast<int>(row));
    }
    // run_off_ui_thread returns the lambda's result and therefore waits for it, which is what
    // makes capturing selected by reference hold.
    tapelift::dialogs::run_off_ui_thread([this, rows, &selected] {
        engine::delete_events(
            api_, rows, [&selected](uint32_t row) { return row < selected.size() && selected[row]; },
            [this](std::string_view text) {
                // Log lines are queued to this object's thread, because append_log changes
                // widgets.
                QMetaObject::invokeMethod(
                    this, [this, line = qs(text)] { append_log(line); }, Qt::QueuedConnection);
            });
        return 0;
    });
    MessageBoxes::information(this, kProgramName, qs(engine::kDeleteFinishedMessage),
                              QMessageBox::Information);
    stop_->setEnabled(false);
    transfer_status_->setEnabled(false);
    progress_->setValue(0);
    progress_->setEnabled(false);
    size_counter_->setEnabled(false);
    download_->setEnabled(true);
    separate_->setEnabled(true);
    delete_->setEnabled(!ctx_.state.read_only);
    worker_idle_ = true;
    halt_ = true;
    // The module's events changed, so the list is read again, which also resets the selection
    // flags.
    fill_list();
}

void CDiskDirectory::on_delete_downloaded() {
    // The selected events, or every event when none is: only those whose download matches go, so checking
    // them all is what "delete what I have downloaded" means, and the question tells the count first.
    const uint32_t rows = static_cast<uint32_t>(model_->rowCount());
    std::vector<bool> chosen(rows);
    for (uint32_t row = 0; row < rows; ++row) {
        chosen[row] = row_selected(static_cast<int>(row));
    }
    // With no row selected, every row is checked. For example, 12 rows and no selection gives 12
    // chosen rows and all set to true.
    const bool all = std::find(chosen.begin(), chosen.end(), true) == chosen.end();
    if (all) {
        chosen.assign(rows, true);
    }
    // An empty list makes chosen empty and all true, and it ends here with the "nothing selected"
    // message.
    if (rows == 0) {
        MessageBoxes::information(this, kProgramName, qs(engine::kNoRecordsSelectedMessage),
                                  QMessageBox::Warning);
        return;
    }
    engine::DownloadRequest checked;
    checked.pattern = local(pattern_->text());
    checked.directory = local(directory_->text());
    checked.row_count = rows;
    // Accepts every row, so the check judges only the pattern and directory; refuse_request is
    // told to ignore a missing selection.
    checked.is_selected = [](uint32_t) { return true; };
    if (refuse_request(engine::check_download_request(checked), false)) {
        return;
    }
    const int count = static_cast<int>(std::count(chosen.begin(), chosen.end(), true));
    if (MessageBoxes::question(this, qs(engine::kDeleteCaption),
                               deletion_question(count, all, directory_->text()),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
        return;
    }

    start_run();
    // There is no prepared stage for this worker, so the dialog marks itself busy here, and
    // may_close refuses until on_deletion_finished runs.
    worker_idle_ = false;
    size_counter_->setText(QStringLiteral("0 KB"));
    // The tracker is reset so the overall line shows nothing for this job; the progress connection
    // below feeds only the event bar and counter.
    tracker_ = engine::DownloadTracker{};
    show_overall();
    inhibitor_->acquire(QStringLiteral("Checking downloaded video events"));
    setCursor(Qt::BusyCursor);

    engine::DownloadedEventsRequest request;
    request.directory = checked.directory;
    request.pattern = checked.pattern;
    request.row_count = rows;
    // The choice is moved into the predicate, so selection changes during the check do not affect
    // it, unlike a download, which reads live flags.
    request.is_selected = [chosen = std::move(chosen)](uint32_t row) {
        return row < chosen.size() && chosen[row];
    };
    // Created once and reused, so its connections are made only once.
    if (deletion_worker_ == nullptr) {
        deletion_worker_ = new DownloadedDeletionWorker(api_, muxers_, this);
        connect(deletion_worker_, &DownloadedDeletionWorker::logged, this, &CDiskDirectory::append_log);
        connect(
            deletion_worker_, &DownloadedDeletionWorker::progressed, this,
            [this](quint32, int percent, quint64 transferred) {
                progress_->setValue(percent);
                size_counter_->setText(QString::asprintf("%u KB", static_cast<unsigned>(transferred / 1024)));
            });
        connect(deletion_worker_, &DownloadedDeletionWorker::finished, this,
                &CDiskDirectory::on_deletion_finished);
    }
    deletion_worker_->start(std::move(request), halt_);
}

void CDiskDirectory::on_deletion_finished() {
    // The thread must have ended before its checks are read.
    deletion_worker_->wait();
    stop_->setEnabled(false);
    unsetCursor();
    inhibitor_->release();
    int kept = 0;
    for (const engine::DownloadedEventCheck& check : deletion_worker_->checks()) {
        if (check.deleted) {
            continue;
        }
        ++kept;
        // An event with no name is shown by its row, for example "#4".
        const std::string name = check.name.empty() ? "#" + std::to_string(check.row) : check.name;
        append_log(qs("\r\nKept event '" + name + "': " + check.reason));
    }
    QString message = qs(engine::kDeleteFinishedMessage);
    // The kept count is added to the message, for example "3 events were kept; the log gives each
    // reason."
    if (kept > 0) {
        message += kept == 1
                       ? QStringLiteral("\n\n1 event was kept; the log gives the reason.")
                       : QStringLiteral("\n\n%1 events were kept; the log gives each reason.").arg(kept);
    }
    MessageBoxes::information(this, kProgramName, message, QMessageBox::Information);
    set_idle_controls();
    halt_ = true;
    worker_idle_ = true;
    // Events may have been deleted, so the list is read again before the ended signal is sent.
    fill_list();
    emit deletionEnded();
}
