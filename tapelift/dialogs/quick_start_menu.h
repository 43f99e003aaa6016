#pragma once
// The Quick Start menu: one picture button per main task. It stays open while the dialogs its buttons
// open run above it.

#include <QDialog>
#include <functional>

#include "tapelift/app/app_context.h"

class CQuickStartMenu : public QDialog {
    Q_OBJECT

  public:
    // `run_command` runs a main-window command; `command_available` says whether it can run now.
    CQuickStartMenu(tapelift::app::AppContext& ctx, std::function<void(int command)> run_command,
                    std::function<bool(int command)> command_available, QWidget* parent = nullptr);

  private:
    void run(int command);

    tapelift::app::AppContext& ctx_;
    std::function<void(int command)> run_command_;
    std::function<bool(int command)> command_available_;
};
