/*
 * Dialog that fills its list and the shared AppState tables from the session's drive candidates,
 * then on OK binds and mounts the chosen drive off the user-interface thread.
 * fill_from_candidates() needs the widgets that build_controls() makes, and accept_selection()
 * relies on the row count it recorded. The cancel and OK paths, reject() and accept_selection(),
 * both clear format_mode. A refused bind puts the three selection fields of the state back, and a
 * mounted drive may open the setup disk for formatting.
 */
#include "tapelift/dialogs/drive_select.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

#include "tapelift/app/message_box.h"
#include "tapelift/dialogs/dialog_resources.h"
#include "tapelift/dialogs/off_ui_thread.h"

using tapelift::app::AppState;
using tapelift::app::MessageBoxes;
using tapelift::engine::DriveCandidate;
using tapelift::engine::MountResult;

namespace {

// Turns a zero-based position into a one-based label: 0 gives "Drive 1" and 2 gives "Drive 3".
QString candidate_name(size_t position) {
    return position == 0 ? QStringLiteral("Drive 1") : QStringLiteral("Drive %1").arg(position + 1);
}

}  // namespace

Drive_Select::Drive_Select(tapelift::app::AppContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
    tapelift::dialogs::ensure_resources();
    build_controls();
    fill_from_candidates();
}

void Drive_Select::build_controls() {
    setObjectName(QStringLiteral("Drive_Select"));
    setWindowTitle(QStringLiteral("Drive Selection"));
    setModal(true);

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("ctl_126"));
    list_->setAccessibleName(QStringLiteral("Drives"));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSortingEnabled(false);

    auto* selected_label = new QLabel(QStringLiteral("Selected:"), this);
    selected_edit_ = new QLineEdit(this);
    selected_edit_->setObjectName(QStringLiteral("ctl_1011"));
    selected_edit_->setAccessibleName(QStringLiteral("Selected"));
    selected_edit_->setReadOnly(true);
    selected_label->setBuddy(selected_edit_);

    ok_button_ =
        new QPushButton(tapelift::dialogs::picture(QStringLiteral("ok")), QStringLiteral("   OK    "), this);
    ok_button_->setObjectName(QStringLiteral("ctl_1"));
    ok_button_->setAccessibleName(QStringLiteral("OK"));
    ok_button_->setIconSize(QSize(24, 24));
    // Default button, so Enter in the list accepts the highlighted drive.
    ok_button_->setDefault(true);

    cancel_button_ =
        new QPushButton(tapelift::dialogs::picture(QStringLiteral("cancel")), QStringLiteral("Cancel"), this);
    cancel_button_->setObjectName(QStringLiteral("ctl_2"));
    cancel_button_->setAccessibleName(QStringLiteral("Cancel"));
    cancel_button_->setIconSize(QSize(24, 24));

    format_group_ = new QGroupBox(QStringLiteral("Format Drive"), this);
    format_group_->setObjectName(QStringLiteral("ctl_141"));
    format_group_->setAccessibleName(QStringLiteral("Format Drive"));
    no_button_ = new QRadioButton(QStringLiteral("NO"), format_group_);
    no_button_->setObjectName(QStringLiteral("ctl_144"));
    no_button_->setAccessibleName(QStringLiteral("NO"));
    yes_button_ = new QRadioButton(QStringLiteral("YES"), format_group_);
    yes_button_->setObjectName(QStringLiteral("ctl_145"));
    yes_button_->setAccessibleName(QStringLiteral("YES"));
    auto* format_layout = new QHBoxLayout(format_group_);
    format_layout->addWidget(no_button_);
    format_layout->addWidget(yes_button_);
    format_layout->addStretch();

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(ok_button_);
    buttons->addWidget(cancel_button_);
    buttons->addStretch();

    auto* list_row = new QHBoxLayout;
    list_row->addWidget(list_, 1);
    list_row->addLayout(buttons);

    auto* selected_row = new QHBoxLayout;
    selected_row->addWidget(selected_label);
    selected_row->addWidget(selected_edit_, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(list_row, 1);
    layout->addLayout(selected_row);
    layout->addWidget(format_group_);

    connect(ok_button_, &QPushButton::clicked, this, &Drive_Select::accept_selection);
    connect(cancel_button_, &QPushButton::clicked, this, &Drive_Select::reject);
    // A double-click also makes the item current, and accept_selection() reads the current row.
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { accept_selection(); });
    // Toggled, not clicked: the keyboard and a screen reader's toggle check a button without a click.
    connect(no_button_, &QRadioButton::toggled, this, [this](bool on) {
        if (on) {
            format_choice_ = 0;
        }
    });
    connect(yes_button_, &QRadioButton::toggled, this, [this](bool on) {
        if (on) {
            format_choice_ = 1;
        }
    });
}

// Resets the selection state, then lists up to kMaxCandidates drives and picks the row to
// preselect: the first, or a later one whose id equals drive_cursor, the last such one winning.
void Drive_Select::fill_from_candidates() {
    AppState& state = ctx_.state;
    preselected_position_ = 0;
    found_count_ = 0;
    format_group_->setVisible(state.format_mode);
    no_button_->setChecked(true);
    format_choice_ = 0;
    // Placeholder for an empty list: any candidate overwrites it, and with none it is what the
    // Selected field shows.
    state.candidate_names[0] = "CHECK DVR";

    std::vector<DriveCandidate> candidates;
    // Without a session the list stays empty.
    if (ctx_.session) {
        ctx_.session->set_marker(state.drive_marker);
        candidates = ctx_.session->find_candidates();
    }
    // The tables hold 50 names and ids and 10 device ids; drives past them are not offered.
    const size_t listed = std::min(candidates.size(), AppState::kMaxCandidates);
    for (size_t p = 0; p < listed; ++p) {
        const int32_t id = candidates[p].drive_id;
        const QString name = candidate_name(p);
        state.candidate_names[p] = name.toStdString();
        state.candidate_ids[p] = id;
        if (p < AppState::kDeviceIdCount) {
            state.device_ids[p] = id;
        }
        list_->addItem(name);
        // The first row sets selected_index to 0 whatever its id; a later row only takes over when
        // it matches drive_cursor.
        if (p == 0) {
            state.selected_index = 0;
        } else if (id == state.drive_cursor) {
            preselected_position_ = static_cast<int>(p);
            state.selected_index = static_cast<int>(p);
        }
    }
    listed_count_ = static_cast<int>(listed);
    // One less than the number found: two candidates give 1 and one gives 0, so exec()
    // auto-accepts with at most two.
    found_count_ = candidates.empty() ? 0 : static_cast<int>(candidates.size() - 1);

    if (listed > 0) {
        setWindowTitle(QString::fromStdString(state.saved_main_title + tapelift::app::drive_suffix(state)));
        list_->setCurrentRow(preselected_position_);
    }
    // With nothing listed this shows candidate_names[0], the placeholder set above.
    selected_edit_->setText(QString::fromStdString(state.candidate_names[preselected_position_]));
}

// Auto-accept clears its flag first, so it happens once per run. accept_selection() ends in
// QDialog::accept(), which sets result() to Accepted without the dialog ever being shown.
int Drive_Select::exec() {
    if (found_count_ <= 1 && ctx_.state.auto_accept) {
        ctx_.state.auto_accept = false;
        accept_selection();
        return result();
    }
    return QDialog::exec();
}

// Clears format_mode so a later opening of the dialog does not offer formatting because of this
// one.
void Drive_Select::reject() {
    ctx_.state.format_mode = false;
    QDialog::reject();
}

// Always ends accepted, even with an empty list or a failed mount; only the state it writes tells
// whether a drive was taken.
void Drive_Select::accept_selection() {
    AppState& state = ctx_.state;
    const int p = list_->currentRow();
    // An empty list has no drive to take: nothing is bound and the other dialogs find no module.
    if (ctx_.session && p >= 0 && p < listed_count_) {
        // Kept so that a refused bind can restore them.
        const int32_t cursor_before = state.drive_cursor;
        const int32_t selected_before = state.selected_drive_id;
        const int index_before = state.selected_index;
        selected_edit_->setText(QString::fromStdString(state.candidate_names[p]));
        state.drive_cursor = state.candidate_ids[p];
        state.selected_index = p;
        state.selected_drive_id = state.candidate_ids[p];

        const int32_t drive = state.drive_cursor;
        tapelift::engine::ModuleSession& session = *ctx_.session;
        // User input is held back while the mount runs, so the dialog cannot start a second
        // selection meanwhile.
        const MountResult mounted =
            tapelift::dialogs::run_off_ui_thread([&session, drive] { return session.bind_and_mount(drive); });
        if (!mounted) {
            // Bound but not mounted keeps the new selection, since the binding now names the
            // requested drive.
            if (session.bound_drive() != drive) {
                // Refused (another program has the module, say): the binding is as it was, and so is the
                // state that names it.
                state.drive_cursor = cursor_before;
                state.selected_drive_id = selected_before;
                state.selected_index = index_before;
            }
            const QString caption = state.saved_main_title.empty()
                                        ? QStringLiteral("Tapelift")
                                        : QString::fromStdString(state.saved_main_title);
            // When exec() auto-accepts, the dialog was never shown, so the box is parented to the
            // dialog's parent instead.
            MessageBoxes::information(isVisible() ? this : parentWidget(), caption,
                                      QString::fromStdString(mounted.sentence(drive)), QMessageBox::Warning);
        } else if (format_choice_ == 1 && !no_button_->isChecked() && state.format_mode) {
            state.drive_name_for_format = selected_edit_->text().toStdString();
            if (ctx_.open_setup_disk) {
                ctx_.open_setup_disk(this);
            }
        }
    }
    state.format_mode = false;
    QDialog::accept();
}
