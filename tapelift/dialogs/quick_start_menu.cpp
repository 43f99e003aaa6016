/*
 * Builds the Quick Start menu: six picture buttons in VIDEO, DISK and SYSTEM groups, plus a Close
 * button. Each command button calls back into the main window through the run_command function the
 * dialog holds. Whether a button is enabled is decided once, in the constructor, from
 * command_available; if no availability function is given, every button is enabled. Format has its
 * own click handler: it sets the shared format_mode flag in the application state and then runs
 * Select Disk. Close only rejects the dialog and runs no command.
 */
#include "tapelift/dialogs/quick_start_menu.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <initializer_list>

#include "tapelift/dialogs/dialog_resources.h"

using tapelift::app::AppContext;

namespace {

// Used as the tooltip of both SYSTEM buttons.
const char* const kStayAwayWarning =
    "WARNING: Unless you know what this is or are being instructed by tech support - stay away!";

// One button's fixed description: id becomes the object name "ctl_<id>", and picture names an
// image loaded through the dialog resources.
struct QuickStartButton {
    int id;
    const char* caption;
    const char* picture;
    const char* tooltip;
};

// Builds a tool button with its text under a 24x24 icon. The accessible name is the trimmed
// caption, so " Select " is announced as "Select" while the displayed text keeps its padding.
QToolButton* make_button(const QuickStartButton& entry, QWidget* parent) {
    auto* button = new QToolButton(parent);
    const QString caption = QString::fromUtf8(entry.caption);
    button->setObjectName(QStringLiteral("ctl_%1").arg(entry.id));
    button->setText(caption);
    button->setAccessibleName(caption.trimmed());
    button->setToolTip(QString::fromUtf8(entry.tooltip));
    button->setIcon(tapelift::dialogs::picture(QString::fromUtf8(entry.picture)));
    button->setIconSize(QSize(24, 24));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // Expanding horizontally lets the buttons share their group's width.
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

}  // namespace

CQuickStartMenu::CQuickStartMenu(AppContext& ctx, std::function<void(int command)> run_command,
                                 std::function<bool(int command)> command_available, QWidget* parent)
    : QDialog(parent),
      ctx_(ctx),
      run_command_(std::move(run_command)),
      command_available_(std::move(command_available)) {
    // Runs before any picture is loaded below.
    tapelift::dialogs::ensure_resources();
    setObjectName(QStringLiteral("CQuickStartMenu"));
    // Computed once: a Select Disk run from here renames the main window, not this menu.
    setWindowTitle(QStringLiteral("Quick Start Menu") +
                   QString::fromStdString(tapelift::app::drive_suffix(ctx_.state)));

    // An empty command_available counts every command as available.
    auto available = [this](int command) { return !command_available_ || command_available_(command); };
    // Moves each button from the dialog into the group box before adding it to that group's row.
    auto add_group = [this](const char* title, std::initializer_list<QToolButton*> buttons) {
        auto* group = new QGroupBox(QString::fromUtf8(title), this);
        group->setAccessibleName(group->title());
        auto* layout = new QHBoxLayout(group);
        for (QToolButton* button : buttons) {
            button->setParent(group);
            layout->addWidget(button);
        }
        return group;
    };
    // A button runs its command; one whose command cannot run now is disabled.
    auto command_button = [&](const QuickStartButton& entry, int command) {
        QToolButton* button = make_button(entry, this);
        button->setEnabled(available(command));
        // The command is captured by value, and the click goes through run(), which does nothing
        // when run_command_ is empty.
        connect(button, &QToolButton::clicked, this, [this, command] { run(command); });
        return button;
    };

    QToolButton* events =
        command_button({166, "Events", "events", "Transfer video recordings from DVR to your computer"},
                       AppContext::kVideoEvents);
    QToolButton* select =
        command_button({171, " Select ", "select", "Select a different CF, SSD or HDD module to work with"},
                       AppContext::kSelectDisk);
    QToolButton* reload = command_button(
        {168, "Reload", "reload", "Have Tapelift attempt to re-load DVR media connected to your computer."},
        AppContext::kReload);
    // Format is Select Disk in format mode; unlike the menu's Format Disk it leaves auto-accept alone.
    QToolButton* format = make_button(
        {169, "Format ", "format", "WARNING: Do you really want to erase your CF, SSD or HDD module?"}, this);
    // Enabled only when both Select Disk and Format Disk are available, because the click runs
    // Select Disk for a format.
    format->setEnabled(available(AppContext::kSelectDisk) && available(AppContext::kFormatDisk));
    connect(format, &QToolButton::clicked, this, [this] {
        // Set before the command runs, so the Select Disk flow started by run() sees format mode;
        // the Setup Disk dialog clears it again on both OK and Cancel.
        ctx_.state.format_mode = true;
        run(AppContext::kSelectDisk);
    });
    QToolButton* partition =
        command_button({167, "Partition", "partition", kStayAwayWarning}, AppContext::kSystemPartition);
    QToolButton* settings =
        command_button({170, "Settings", "settings", kStayAwayWarning}, AppContext::kSystemSettings);

    auto* close = new QPushButton(tapelift::dialogs::picture(QStringLiteral("close")),
                                  QStringLiteral("  Close "), this);
    close->setObjectName(QStringLiteral("ctl_2"));
    close->setAccessibleName(QStringLiteral("Close"));
    close->setToolTip(
        QStringLiteral("Exit Quick Start menu. To activate it again, click on File --> Quick Start"));
    close->setIconSize(QSize(24, 24));
    // With auto-default off, Close does not become the default button when it takes focus, so
    // Enter does not close the menu through it.
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    auto* groups = new QHBoxLayout;
    // Stretch factors 1:3:2 follow the groups' button counts, so the buttons come out about
    // equally wide.
    groups->addWidget(add_group("VIDEO", {events}), 1);
    groups->addWidget(add_group("DISK", {select, reload, format}), 3);
    groups->addWidget(add_group("SYSTEM", {partition, settings}), 2);

    auto* close_row = new QHBoxLayout;
    close_row->addStretch();
    close_row->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(groups);
    layout->addLayout(close_row);
}

// Forwards to the main window's command runner; when none was given, clicks do nothing.
void CQuickStartMenu::run(int command) {
    if (run_command_) {
        run_command_(command);
    }
}
