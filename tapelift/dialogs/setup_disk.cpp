/*
 * Runs the Setup Disk dialog, which finishes a format. It shows the partition shares, and on OK it
 * asks for confirmation, optionally saves the module's system files to a PC folder, and formats.
 * The drive to format is taken from drive_cursor when the dialog is built, while the unit comes
 * from selected_index at format time. Every long step (copy, format, remount, reload) goes through
 * run_off_ui_thread, and its result is handled back on the UI thread. OK and Cancel both clear the
 * shared format_mode flag, and OK closes the dialog with accept whatever the outcome, reporting
 * that outcome in a message box.
 */
#include "tapelift/dialogs/setup_disk.h"

#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "tapelift/app/message_box.h"
#include "tapelift/dialogs/dialog_resources.h"
#include "tapelift/dialogs/file_prompts.h"
#include "tapelift/dialogs/off_ui_thread.h"
#include "tapelift/engine/devctl_recorder_control.h"
#include "tapelift/engine/disk_format.h"
#include "tapelift/engine/recfs_data_file_api.h"
#include "tapelift/engine/system_file_transfer.h"

using tapelift::app::MessageBoxes;
using tapelift::dialogs::FilePrompts;
namespace engine = tapelift::engine;

namespace {

// Converts by explicit length, because a string_view need not end in a terminator.
QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

CSetupDisk::CSetupDisk(tapelift::app::AppContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
    tapelift::dialogs::ensure_resources();
    build_controls();
    // Only the low byte of the cursor is kept, and it is fixed here, so later cursor changes do
    // not change which drive is formatted.
    format_drive_ = static_cast<uint8_t>(ctx_.state.drive_cursor & 0xFF);
    cancel_->setFocus();
}

void CSetupDisk::build_controls() {
    setObjectName(QStringLiteral("CSetupDisk"));
    setWindowTitle(QStringLiteral("Setup Disk"));
    setModal(true);

    auto* icon = new QLabel(this);
    icon->setPixmap(tapelift::dialogs::picture(QStringLiteral("format")).pixmap(48, 48));

    name_ = new QLineEdit(QStringLiteral("BRIMWELL"), this);
    name_->setObjectName(QStringLiteral("ctl_1013"));
    name_->setAccessibleName(QStringLiteral("Partition Name"));
    name_->setReadOnly(true);

    pvr_share_ = new QLineEdit(this);
    pvr_share_->setObjectName(QStringLiteral("ctl_1011"));
    pvr_share_->setAccessibleName(QStringLiteral("PVR Partition Size (%)"));
    // The mask allows at most two digits, with '_' as the blank placeholder, so the typed share
    // lies between 0 and 99.
    pvr_share_->setInputMask(QStringLiteral("99;_"));
    pvr_share_->setText(QStringLiteral("99"));

    image_share_ = new QLineEdit(this);
    image_share_->setObjectName(QStringLiteral("ctl_1012"));
    image_share_->setAccessibleName(QStringLiteral("Image Folder Size (%)"));
    // Not typed by the user: pvr_share_edited keeps it at 100 minus the PVR share.
    image_share_->setReadOnly(true);
    image_share_->setText(QStringLiteral("1"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Partition Name :"), name_);
    form->addRow(QStringLiteral("PVR Partition Size (%) :"), pvr_share_);
    form->addRow(QStringLiteral("Image Folder Size (%) :"), image_share_);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("ctl_1"));
    ok->setAccessibleName(QStringLiteral("OK"));
    ok->setAutoDefault(false);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("ctl_2"));
    cancel_->setAccessibleName(QStringLiteral("Cancel"));
    // Cancel is the default button, so Enter in this dialog cancels instead of formatting.
    cancel_->setDefault(true);
    auto* set_default = new QPushButton(QStringLiteral("Set Default"), this);
    set_default->setObjectName(QStringLiteral("ctl_1015"));
    set_default->setAccessibleName(QStringLiteral("Set Default"));
    set_default->setVisible(false);
    connect(ok, &QPushButton::clicked, this, &CSetupDisk::accept);
    connect(cancel_, &QPushButton::clicked, this, &CSetupDisk::reject);
    connect(pvr_share_, &QLineEdit::textChanged, this, &CSetupDisk::pvr_share_edited);

    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addLayout(form, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel_);
    buttons->addWidget(set_default);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
}

// Reads only the leading digits and stops at the first non-digit, such as the mask's '_'. For
// example, "4_" gives 4 and an Image Folder share of 96, and an empty field gives 0 and 100.
void CSetupDisk::pvr_share_edited() {
    int n = 0;
    for (QChar c : pvr_share_->text()) {
        if (!c.isDigit()) {
            break;
        }
        n = n * 10 + c.digitValue();
    }
    if (n > 100) {
        pvr_share_->setText(QStringLiteral("99"));
        n = 99;
    }
    // For example, "99" sets the Image Folder share to "1".
    image_share_->setText(QString::number(100 - n));
}

void CSetupDisk::reject() {
    // Clears the format-mode flag so it does not outlive this dialog.
    ctx_.state.format_mode = false;
    QDialog::reject();
}

void CSetupDisk::accept() {
    tapelift::app::AppState& state = ctx_.state;
    // Cleared before the first question and again before closing, so format_mode is false however
    // accept ends.
    state.format_mode = false;
    const std::string drive_name = state.drive_name_for_format;
    const QString caption = q(engine::format_caption(drive_name));
    // No is the default answer, so Enter does not confirm the erase.
    const QMessageBox::StandardButton answer =
        MessageBoxes::question(this, caption, q(engine::format_question(drive_name, state.drive_cursor)),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // save_system_files_first runs only after a Yes; when it returns false (Cancel, no folder
    // chosen, or a failed copy), the format is reported as cancelled.
    if (answer != QMessageBox::Yes || !save_system_files_first(caption)) {
        MessageBoxes::information(this, caption, q(engine::format_cancelled_message(drive_name)));
    } else {
        format(caption);
    }
    state.format_mode = false;
    // The dialog closes with accept even when the format was cancelled or failed.
    QDialog::accept();
}

bool CSetupDisk::save_system_files_first(const QString& caption) {
    const QMessageBox::StandardButton keep = MessageBoxes::question(
        this, caption,
        QStringLiteral("Save a copy of the module's system files on the PC before the format?"),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
    // No skips the copy and lets the format go on; Cancel, or any other way of closing the box,
    // stops it.
    if (keep == QMessageBox::No) {
        return true;
    }
    if (keep != QMessageBox::Yes) {
        return false;
    }
    const QString folder = FilePrompts::folder(this, QStringLiteral("Folder for the module's system files"));
    if (folder.isEmpty()) {
        return false;
    }
    engine::RecfsDataFileApi api(ctx_.calls);
    // encodeName gives the folder in the local file-system encoding that std::filesystem::path
    // expects.
    const std::filesystem::path directory = QFile::encodeName(folder).toStdString();
    // The file list is read and saved on the worker. The result is returned to this frame, so api
    // and directory are captured by reference.
    const engine::TransferResult saved = tapelift::dialogs::run_off_ui_thread([&api, &directory] {
        return engine::save_system_files(api, engine::read_system_file_list(api), directory, {});
    });
    if (saved.done) {
        return true;
    }
    // Nothing is erased unless the copy is whole.
    MessageBoxes::information(this, caption,
                              QStringLiteral("The copy could not be saved: %1").arg(q(saved.error)),
                              QMessageBox::Warning);
    return false;
}

void CSetupDisk::format(const QString& caption) {
    tapelift::app::AppState& state = ctx_.state;
    const engine::LibraryCalls& calls = ctx_.calls;
    // Uses the drive fixed at construction, with the low byte of selected_index as the unit.
    const uint8_t drive = format_drive_;
    const uint8_t unit = static_cast<uint8_t>(state.selected_index & 0xFF);
    // Copied so the worker lambda holds its own value.
    const std::string marker = state.drive_marker;
    engine::FormatFileSystemSteps steps;
    // The flag is removed from the bound slot, the one the module is mounted on.
    steps.delete_format_flag = [&calls] {
        // The flag name is copied into a std::string to get a terminated char pointer; a return of
        // 0 counts as success.
        return calls.MainDeleteDataFile(std::string(engine::kFormatFlagName).c_str()) == 0;
    };
    // Label erasure counts as done only when EraseLabel returns 1.
    steps.erase_label = [&calls] { return calls.EraseLabel() == 1; };
    const engine::FormatOutcome outcome =
        tapelift::dialogs::run_off_ui_thread([&calls, drive, unit, marker, steps] {
            // The recorder control is built on the worker thread from the same library calls.
            engine::DevctlRecorderControl control(calls);
            return engine::format_module(control, drive, unit, marker, steps);
        });

    // An empty sentence is taken as the format having reported no error.
    std::string error = outcome.status.error().sentence;
    engine::ModuleSession* session = ctx_.session.get();
    // When the recorder reported a disk, the session gets the current marker from state and is
    // then remounted and reloaded. A failed remount becomes the error only if the format itself
    // gave none.
    if (outcome.disk_reported) {
        if (session != nullptr) {
            session->set_marker(state.drive_marker);
            const engine::MountResult mounted =
                tapelift::dialogs::run_off_ui_thread([session] { return session->remount(); });
            tapelift::dialogs::run_off_ui_thread([session] {
                session->reload();
                return 0;
            });
            if (error.empty() && !mounted) {
                error =
                    "The recorder was asked to format the module, but the module does not mount afterwards.";
            }
        }
    } else {
        // Without a reported disk, the selection and all device ids are reset to zero, and the
        // session is reloaded before it is remounted, the reverse of the order above.
        state.selected_index = 0;
        state.device_ids.fill(0);
        if (session != nullptr) {
            tapelift::dialogs::run_off_ui_thread([session] {
                session->reload();
                session->remount();
                return 0;
            });
        }
    }
    // Any error ends here with a warning; otherwise the completion message is shown, also with the
    // Warning icon.
    if (!error.empty()) {
        MessageBoxes::information(this, caption, q(error), QMessageBox::Warning);
        return;
    }
    MessageBoxes::information(this, caption, q(engine::kFormatCompleteMessage), QMessageBox::Warning);
}
