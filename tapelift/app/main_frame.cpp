/*
 * Builds the main window and sets its look. The constructor applies the stored look, then creates
 * menus, toolbar and status bar. Each action made through make_action is kept in actions_ under
 * its command id; the toolbar, availability checks and look selection later fetch actions by that
 * id. Menu commands funnel into run_command, which handles built-in ids itself and hands the rest
 * to openers registered at start-up. Availability depends on those openers and on the read-only
 * flag, and is refreshed after each registration and each drive selection.
 */
#include "tapelift/app/main_frame.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QToolBar>
#include <QToolButton>
#include <span>

#include "tapelift/app/app_state.h"
#include "tapelift/dialogs/about_dialog.h"
#include "tapelift/dialogs/dialog_resources.h"
#include "tapelift/dialogs/drive_select.h"
#include "tapelift/dialogs/quick_start_menu.h"
#include "tapelift/dialogs/splash_window.h"

using tapelift::app::AppContext;

namespace tapelift::app {

namespace {

// Uses the same organisation and application names as start-up, in the user's native settings
// store, so the look is kept per user.
QSettings workspace_settings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Brimwell"),
                     QStringLiteral("Tapelift"));
}

// Linear search of kLooks; any id outside the table counts as unknown.
bool known_look(int id) {
    for (const ApplicationLook& look : kLooks) {
        if (look.id == id) {
            return true;
        }
    }
    return false;
}

// QPalette(button, window) derives the other roles from those two colours. The button is the
// window colour brightened by 4 percent (lighter(104)) and the alternate base by 8 percent. The
// text and highlight roles are then set explicitly.
QPalette light_palette(const QColor& window, const QColor& highlight) {
    QPalette palette(QColor(window).lighter(104), window);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, window.lighter(108));
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::ButtonText, Qt::black);
    palette.setColor(QPalette::Highlight, highlight);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, QColor(0xff, 0xff, 0xe1));
    palette.setColor(QPalette::ToolTipText, Qt::black);
    return palette;
}

// Disabled text roles get a mid grey, so disabled text differs from the light enabled text.
QPalette dark_palette() {
    const QColor window(0x2d, 0x2d, 0x30);
    QPalette palette(QColor(0x3e, 0x3e, 0x42), window);
    palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x28));
    palette.setColor(QPalette::Text, QColor(0xf1, 0xf1, 0xf1));
    palette.setColor(QPalette::WindowText, QColor(0xf1, 0xf1, 0xf1));
    palette.setColor(QPalette::ButtonText, QColor(0xf1, 0xf1, 0xf1));
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Highlight, QColor(0x3d, 0x7a, 0xd6));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, QColor(0x42, 0x42, 0x45));
    palette.setColor(QPalette::ToolTipText, QColor(0xf1, 0xf1, 0xf1));
    palette.setColor(QPalette::Link, QColor(0x6c, 0xb4, 0xff));
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
    }
    return palette;
}

}  // namespace

// Unknown ids fall back to kDefaultLook. Only 212 with the Windows style present uses that style;
// every other id, including 212 without it, uses Fusion. If the style cannot be created, the
// function returns before touching style or palette.
void apply_application_look(int id) {
    if (!known_look(id)) {
        id = kDefaultLook;
    }
    // "Windows XP" keeps Qt's classic style with its own palette; the others are Fusion in their colours.
    const bool classic = id == 212 && QStyleFactory::keys().contains(QStringLiteral("Windows"));
    QStyle* style = QStyleFactory::create(classic ? QStringLiteral("Windows") : QStringLiteral("Fusion"));
    if (style == nullptr) {
        return;
    }
    QApplication::setStyle(style);
    // Ids without a case here, such as 212, take the chosen style's standard palette.
    switch (id) {
        case 213:
            QApplication::setPalette(light_palette(QColor(0xd6, 0xe3, 0xf4), QColor(0x31, 0x6a, 0xc5)));
            break;
        case 214:
            QApplication::setPalette(light_palette(QColor(0xec, 0xe9, 0xd8), QColor(0x31, 0x6a, 0xc5)));
            break;
        case 215:
            QApplication::setPalette(light_palette(QColor(0xc4, 0xd8, 0xee), QColor(0x3d, 0x6f, 0xb5)));
            break;
        case 216:
            QApplication::setPalette(dark_palette());
            break;
        case 217:
            QApplication::setPalette(light_palette(QColor(0xe3, 0xe6, 0xeb), QColor(0x6b, 0x7b, 0x95)));
            break;
        case 218:
            QApplication::setPalette(light_palette(QColor(0xd2, 0xec, 0xef), QColor(0x2a, 0x9d, 0xb0)));
            break;
        default:
            QApplication::setPalette(style->standardPalette());
            break;
    }
}

// Three cases return kDefaultLook: a missing key, a value that is not an integer (toInt fails) and
// a stored id not in kLooks.
int stored_application_look() {
    QSettings settings = workspace_settings();
    settings.beginGroup(QStringLiteral("Workspace"));
    bool ok = false;
    const int id = settings.value(QStringLiteral("ApplicationLook"), kDefaultLook).toInt(&ok);
    return ok && known_look(id) ? id : kDefaultLook;
}

// sync writes at once rather than when the settings object is destroyed.
void store_application_look(int id) {
    QSettings settings = workspace_settings();
    settings.beginGroup(QStringLiteral("Workspace"));
    settings.setValue(QStringLiteral("ApplicationLook"), id);
    settings.endGroup();
    settings.sync();
}

}  // namespace tapelift::app

using tapelift::app::FrameworkCommand;
using enum tapelift::app::FrameworkCommand;

namespace {

// File-scope, so only the first CMainFrame built in the process shows the splash.
bool splash_shown = false;

// Example: "Undo the last action\nUndo" gives "Undo the last action"; text without a break comes
// back whole.
QString prompt_of(const char* resource_text) {
    // The resource form "prompt\ntooltip": the status bar shows the part before the line break.
    const QString text = QString::fromUtf8(resource_text);
    return text.section(QLatin1Char('\n'), 0, 0);
}

}  // namespace

// Order matters. Resources are ensured before the icon lookup. look_ is set before build_menus
// checks the matching look action. build_menus comes before build_toolbar because it creates
// toolbar_ and the actions the toolbar fetches with at(). No opener is registered when
// update_availability runs here, so Video Events, System Partition and System Settings start
// disabled.
CMainFrame::CMainFrame(AppContext& ctx, QWidget* parent) : QMainWindow(parent), ctx_(ctx) {
    setObjectName(QStringLiteral("CMainFrame"));
    // No accessible name of its own: assistive tools then read the caption, which names the bound drive.
    setWindowTitle(QStringLiteral("Tapelift"));
    tapelift::dialogs::ensure_resources();
    setWindowIcon(tapelift::dialogs::picture(QStringLiteral("tapelift")));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setCursor(Qt::PointingHandCursor);

    look_ = tapelift::app::stored_application_look();
    tapelift::app::apply_application_look(look_);

    build_menus();
    auto* view = new QWidget(this);
    view->setObjectName(QStringLiteral("CChildView"));
    setCentralWidget(view);
    build_toolbar();
    build_status_bar();
    update_availability();

    // Fixed at a third of the primary screen and placed in its middle: on 1920 by 1080 the window
    // is 640 by 360 at offset 640, 360 from the screen's origin. Without a primary screen, Qt's
    // default size and position remain.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        setFixedSize(area.width() / 3, area.height() / 3);
        move(area.x() + area.width() / 3, area.y() + area.height() / 3);
    }

    if (!splash_shown) {
        splash_shown = true;
        auto* splash = new CSplashWnd(CSplashWnd::kDefaultDisplayMs);
        splash->show();
    }
}

// Object names follow "ctl_<id>". A second action for the same id replaces the first in actions_,
// though both stay children of the window.
QAction* CMainFrame::make_action(int command, const QString& caption, const QString& prompt) {
    auto* action = new QAction(caption, this);
    action->setObjectName(QStringLiteral("ctl_%1").arg(command));
    if (!prompt.isEmpty()) {
        action->setStatusTip(prompt);
    }
    actions_[command] = action;
    return action;
}

void CMainFrame::build_menus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("ctl_128"));
    bar->setAccessibleName(QStringLiteral("Menu"));

    // Accessible names drop the mnemonic marker, so "&File" becomes "File".
    auto menu = [bar](const QString& caption) {
        QMenu* added = bar->addMenu(caption);
        added->setAccessibleName(QString(caption).remove(QLatin1Char('&')));
        return added;
    };

    QMenu* file = menu(QStringLiteral("&File"));
    QAction* exit = make_action(AppContext::kExit, QStringLiteral("E&xit"),
                                prompt_of("Quit the application; prompts to save documents\nExit"));
    connect(exit, &QAction::triggered, this, &QWidget::close);
    file->addAction(exit);

    // The framework's Edit commands: the program has no handler for them, so they stay disabled.
    QMenu* edit = menu(QStringLiteral("&Edit"));
    struct EditItem {
        int command;
        const char* caption;
        const char* prompt;
        QList<QKeySequence> keys;
    };
    const EditItem edit_items[] = {
        {kEditUndo,
         "&Undo",
         "Undo the last action\nUndo",
         {QKeySequence(Qt::CTRL | Qt::Key_Z), QKeySequence(Qt::ALT | Qt::Key_Backspace)}},
        {kEditCut,
         "Cu&t",
         "Cut the selection and put it on the Clipboard\nCut",
         {QKeySequence(Qt::CTRL | Qt::Key_X), QKeySequence(Qt::SHIFT | Qt::Key_Delete)}},
        {kEditCopy,
         "&Copy",
         "Copy the selection and put it on the Clipboard\nCopy",
         {QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)}},
        {kEditPaste,
         "&Paste",
         "Insert Clipboard contents\nPaste",
         {QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::SHIFT | Qt::Key_Insert)}},
    };
    // With no handler, these actions are created disabled and stay so. command_available still
    // reports them as available, since their ids are in actions_.
    for (const EditItem& item : edit_items) {
        QAction* action = make_action(item.command, QString::fromUtf8(item.caption), prompt_of(item.prompt));
        action->setShortcuts(item.keys);
        action->setEnabled(false);
        edit->addAction(action);
    }

    QMenu* disk = menu(QStringLiteral("&Disk"));
    struct CommandItem {
        int command;
        const char* caption;
        const char* prompt;
        QKeySequence key;
        void (CMainFrame::*handler)();
    };
    const CommandItem disk_items[] = {
        {AppContext::kQuickStart, "&Quick Start Menu", "Quick Start Menu", QKeySequence(Qt::CTRL | Qt::Key_Q),
         &CMainFrame::quick_start},
        {AppContext::kVideoEvents, "Video &Events", "Download Video Events (Recordings) from DVR to PC",
         QKeySequence(Qt::CTRL | Qt::Key_E), nullptr},
        {AppContext::kSystemPartition, "&System Partition", "EXPERT USE ONLY - Access System Partition",
         QKeySequence(Qt::CTRL | Qt::Key_S), nullptr},
        {AppContext::kSelectDisk, "Select &Disk", "Select a drive from which to download videos",
         QKeySequence(Qt::CTRL | Qt::Key_D), &CMainFrame::select_disk},
        {AppContext::kReload, "Reload Disk(s)", "Reload CF/DVR Media", QKeySequence(), &CMainFrame::reload},
    };
    const CommandItem tools_items[] = {
        {AppContext::kSystemSettings, "System Settings", "", QKeySequence(), nullptr},
        {AppContext::kFormatDisk, "Format Disk", "", QKeySequence(), &CMainFrame::format_disk},
    };
    // Each action calls run_command with its id, so the menus and Quick Start share one
    // dispatcher. An empty prompt leaves the action without a status tip.
    auto add_commands = [this](QMenu* target, std::span<const CommandItem> items) {
        for (const CommandItem& item : items) {
            QAction* action =
                make_action(item.command, QString::fromUtf8(item.caption), QString::fromUtf8(item.prompt));
            action->setShortcut(item.key);
            const int command = item.command;
            connect(action, &QAction::triggered, this, [this, command] { run_command(command); });
            target->addAction(action);
        }
    };
    add_commands(disk, disk_items);
    QMenu* tools = menu(QStringLiteral("&Tools"));
    add_commands(tools, tools_items);

    // Eject has a handler but no menu item: the window carries it so that it still has an id.
    for (int command : {AppContext::kEjectAlt, AppContext::kEject}) {
        QAction* action = make_action(command, QStringLiteral("Eject"), QStringLiteral("Eject CF/DVR Media"));
        connect(action, &QAction::triggered, this, &CMainFrame::eject);
        addAction(action);
    }

    QMenu* view = menu(QStringLiteral("&View"));
    // Created here rather than in build_toolbar because its toggle action goes into the View menu.
    // That action is not made by make_action, so its object name and its entry in actions_ are set
    // by hand.
    toolbar_ = new QToolBar(QStringLiteral("Standard"), this);
    QMenu* toolbars = view->addMenu(QStringLiteral("&Toolbars and Docking Windows"));
    toolbars->setAccessibleName(QStringLiteral("Toolbars and Docking Windows"));
    QAction* toolbar_toggle = toolbar_->toggleViewAction();
    toolbar_toggle->setObjectName(QStringLiteral("ctl_%1").arg(kViewToolbar));
    toolbar_toggle->setText(QStringLiteral("Standard"));
    toolbar_toggle->setStatusTip(QStringLiteral("Show or hide the toolbar"));
    actions_[kViewToolbar] = toolbar_toggle;
    toolbars->addAction(toolbar_toggle);

    QAction* status_toggle = make_action(kViewStatusBar, QStringLiteral("&Status Bar"),
                                         prompt_of("Show or hide the status bar\nToggle Status Bar"));
    status_toggle->setCheckable(true);
    status_toggle->setChecked(true);
    // Driven by toggled, so checking the action from code also shows or hides the bar.
    connect(status_toggle, &QAction::toggled, this, [this](bool on) { statusBar()->setVisible(on); });
    view->addAction(status_toggle);

    QMenu* looks = view->addMenu(QStringLiteral("&Application Look"));
    looks->setAccessibleName(QStringLiteral("Application Look"));
    QMenu* office2007 = nullptr;
    looks_ = new QActionGroup(this);
    looks_->setExclusive(true);
    // The group is exclusive, so checking one look unchecks the rest. Looks with ids of 215 and
    // above go into a submenu created at the first such id.
    for (const tapelift::app::ApplicationLook& look : tapelift::app::kLooks) {
        QAction* action = make_action(look.id, QString::fromUtf8(look.caption), QString());
        action->setCheckable(true);
        action->setChecked(look.id == look_);
        looks_->addAction(action);
        const int id = look.id;
        connect(action, &QAction::triggered, this, [this, id] { set_application_look(id); });
        if (look.id >= 215) {
            if (office2007 == nullptr) {
                office2007 = looks->addMenu(QStringLiteral("Office 200&7"));
                office2007->setAccessibleName(QStringLiteral("Office 2007"));
            }
            office2007->addAction(action);
        } else {
            looks->addAction(action);
        }
    }

    QMenu* help = menu(QStringLiteral("&Help"));
    QAction* about_action =
        make_action(AppContext::kAbout, QStringLiteral("&About Tapelift"),
                    prompt_of("Display program information, version number and copyright\nAbout"));
    connect(about_action, &QAction::triggered, this, &CMainFrame::about);
    help->addAction(about_action);
}

// Relies on build_menus having made these actions, because at() throws std::out_of_range for an id
// not in actions_. The toolbar reuses the menu actions, so enabling and triggering stay in step
// with the menu.
void CMainFrame::build_toolbar() {
    toolbar_->setObjectName(QStringLiteral("ctl_129"));
    toolbar_->setAccessibleName(QStringLiteral("Standard"));
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    const std::pair<int, const char*> buttons[] = {
        {kEditCut, "edit-cut"}, {kEditCopy, "edit-copy"}, {kEditPaste, "edit-paste"}};
    for (const auto& [command, icon] : buttons) {
        QAction* action = actions_.at(command);
        action->setIcon(QIcon::fromTheme(QString::fromUtf8(icon)));
        toolbar_->addAction(action);
    }
    toolbar_->addSeparator();
    QAction* about_action = actions_.at(AppContext::kAbout);
    about_action->setIcon(QIcon::fromTheme(QStringLiteral("help-about")));
    toolbar_->addAction(about_action);
    // Buttons exist only after their actions are added. Each button takes its action's object and
    // accessible names, so both can be found under the same id.
    for (QAction* action : toolbar_->actions()) {
        if (QWidget* button = toolbar_->widgetForAction(action)) {
            button->setObjectName(action->objectName());
            button->setAccessibleName(action->text().remove(QLatin1Char('&')));
        }
    }
    addToolBar(Qt::TopToolBarArea, toolbar_);
}

void CMainFrame::build_status_bar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("statusBar"));
    bar->setAccessibleName(QStringLiteral("Status"));
    // Fixed labels for the keyboard indicators; nothing here changes their text with key state.
    for (const char* indicator : {"CAP", "NUM", "SCRL"}) {
        auto* pane = new QLabel(QString::fromUtf8(indicator), bar);
        pane->setObjectName(QStringLiteral("indicator_%1").arg(QString::fromUtf8(indicator)));
        pane->setAccessibleName(QString::fromUtf8(indicator));
        pane->setAlignment(Qt::AlignCenter);
        bar->addPermanentWidget(pane);
    }
}

// Only these four commands change state; the others keep the enabled state they were built with.
void CMainFrame::update_availability() {
    for (int command : {AppContext::kVideoEvents, AppContext::kSystemPartition, AppContext::kSystemSettings,
                        AppContext::kFormatDisk}) {
        actions_.at(command)->setEnabled(command_available(command));
    }
}

// A new opener for the same id drops the old one; an empty function leaves the command disabled.
void CMainFrame::register_opener(int command, Opener opener) {
    openers_[command] = std::move(opener);
    update_availability();
}

// Opener commands need a non-empty opener. Format Disk needs a built action and a start that is
// not read-only. Any other id counts as available when an action exists for it, even the disabled
// Edit commands. An id never made into an action is unavailable.
bool CMainFrame::command_available(int command) const {
    switch (command) {
        case AppContext::kVideoEvents:
        case AppContext::kSystemPartition:
        case AppContext::kSystemSettings: {
            const auto found = openers_.find(command);
            return found != openers_.end() && found->second;
        }
        case AppContext::kFormatDisk:
            // The switches are read after the window exists: a read-only start disables it at the first
            // drive selection, which follows at once.
            return actions_.count(command) != 0 && !ctx_.state.read_only;
        default:
            return actions_.count(command) != 0;
    }
}

QAction* CMainFrame::command_action(int command) const {
    const auto found = actions_.find(command);
    return found == actions_.end() ? nullptr : found->second;
}

// Built-in ids run their handler directly. Any other id goes to its opener with the window as
// parent, and an id with neither does nothing.
void CMainFrame::run_command(int command) {
    switch (command) {
        case AppContext::kQuickStart:
            quick_start();
            break;
        case AppContext::kSelectDisk:
            select_disk();
            break;
        case AppContext::kReload:
            reload();
            break;
        case AppContext::kFormatDisk:
            format_disk();
            break;
        case AppContext::kEject:
        case AppContext::kEjectAlt:
            eject();
            break;
        case AppContext::kAbout:
            about();
            break;
        case AppContext::kExit:
            close();
            break;
        default:
            if (const auto found = openers_.find(command); found != openers_.end() && found->second) {
                found->second(this);
            }
            break;
    }
}

// The dialog lives in its own block so it is destroyed before the caption is rebuilt. Example:
// title "Tapelift", index 0, device_ids[0] of 5 and a read-only start give "Tapelift (Drive #1,
// Device ID: 5) (read-only)".
void CMainFrame::select_disk() {
    {
        Drive_Select dialog(ctx_, this);
        dialog.exec();
    }
    setWindowTitle(QString::fromStdString(tapelift::app::main_caption(ctx_.state)));
    update_availability();
}

// The marker is pushed before every reload and eject, since drive_marker may have changed since
// the last call. With no session yet, the command does nothing.
void CMainFrame::reload() {
    if (ctx_.session) {
        ctx_.session->set_marker(ctx_.state.drive_marker);
        ctx_.session->reload();
    }
}

void CMainFrame::eject() {
    if (ctx_.session) {
        ctx_.session->set_marker(ctx_.state.drive_marker);
        ctx_.session->eject_all();
    }
}

// Returns at once for a read-only start. Clearing auto_accept stops Drive Selection from accepting
// by itself, so the user picks the drive to format.
void CMainFrame::format_disk() {
    if (!command_available(AppContext::kFormatDisk)) {
        return;
    }
    ctx_.state.format_mode = true;
    ctx_.state.auto_accept = false;
    select_disk();
}

// The menu gets the frame's dispatcher and availability check, so its choices run and are judged
// exactly as the menu commands are.
void CMainFrame::quick_start() {
    CQuickStartMenu menu(
        ctx_, [this](int command) { run_command(command); },
        [this](int command) { return command_available(command); }, this);
    menu.exec();
}

void CMainFrame::about() {
    CAboutDlg dialog(this);
    dialog.exec();
}

// Applies and stores the look, then checks its action in case the call did not come from the menu;
// the exclusive group unchecks the previous look.
void CMainFrame::set_application_look(int id) {
    look_ = id;
    tapelift::app::apply_application_look(id);
    tapelift::app::store_application_look(id);
    if (QAction* action = command_action(id)) {
        action->setChecked(true);
    }
    // The new style reaches the frame and its children at once.
    style()->unpolish(this);
    style()->polish(this);
    update();
}
