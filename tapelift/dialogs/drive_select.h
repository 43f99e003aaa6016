#pragma once
// Drive Selection: lists the candidate modules, binds and mounts the one chosen and, when a Format Disk
// command opened it, offers to format it.

#include <QDialog>
#include <QString>

#include "tapelift/app/app_context.h"

class QButtonGroup;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

class Drive_Select : public QDialog {
    Q_OBJECT

  public:
    explicit Drive_Select(tapelift::app::AppContext& ctx, QWidget* parent = nullptr);

    // With at most two candidates and auto-accept still set, accepts without showing (once per run).
    int exec() override;
    void reject() override;

  private:
    void build_controls();
    void fill_from_candidates();
    void accept_selection();

    tapelift::app::AppContext& ctx_;
    int format_choice_ = 0;
    int found_count_ = 0;
    int preselected_position_ = 0;
    int listed_count_ = 0;

    QListWidget* list_ = nullptr;
    QLineEdit* selected_edit_ = nullptr;
    QPushButton* ok_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QGroupBox* format_group_ = nullptr;
    QRadioButton* no_button_ = nullptr;
    QRadioButton* yes_button_ = nullptr;
};
