#pragma once
// The main window: menus, accelerators, the "Standard" toolbar and the status bar, and the commands that
// open every dialog. It shows nothing of its own; all work happens in the modal dialogs it opens.

#include <QMainWindow>
#include <QString>
#include <functional>
#include <map>

#include "tapelift/app/app_context.h"

class QAction;
class QActionGroup;
class QLabel;
class QToolBar;

namespace tapelift::app {

// Ids of the window framework's own commands in the menu.
enum FrameworkCommand : int {
    kEditUndo = 57643,
    kEditCut = 57635,
    kEditCopy = 57634,
    kEditPaste = 57637,
    kViewToolbar = 59392,
    kViewStatusBar = 59393,
};

// The seven visual styles of the View menu, by command id.
struct ApplicationLook {
    int id;
    const char* caption;
};
inline constexpr int kDefaultLook = 212;
inline constexpr ApplicationLook kLooks[] = {
    {212, "&Windows XP"}, {213, "Office 200&3"}, {214, "Visual Studio.NET 200&5"},
    {215, "&Blue Style"}, {216, "B&lack Style"}, {217, "&Silver Style"},
    {218, "&Aqua Style"},
};

// Applies a look to the whole application (style and palette); unknown ids give the default.
void apply_application_look(int id);
// The stored choice (group "Workspace", key "ApplicationLook"), the default when there is none.
int stored_application_look();
void store_application_look(int id);

}  // namespace tapelift::app

class CMainFrame : public QMainWindow {
    Q_OBJECT

  public:
    using Opener = std::function<void(QWidget* parent)>;

    explicit CMainFrame(tapelift::app::AppContext& ctx, QWidget* parent = nullptr);

    // Dialogs that live outside this window register how to open them; their menu items stay disabled
    // until then.
    void register_opener(int command, Opener opener);
    bool command_available(int command) const;
    void run_command(int command);

    QAction* command_action(int command) const;
    int application_look() const { return look_; }

    // The commands of the Disk and Tools menus.
    void select_disk();
    void reload();
    void eject();
    void format_disk();
    void quick_start();
    void about();
    void set_application_look(int id);

  private:
    QAction* make_action(int command, const QString& caption, const QString& prompt);
    void build_menus();
    void build_toolbar();
    void build_status_bar();
    void update_availability();

    tapelift::app::AppContext& ctx_;
    std::map<int, QAction*> actions_;
    std::map<int, Opener> openers_;
    QActionGroup* looks_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    int look_ = tapelift::app::kDefaultLook;
};
