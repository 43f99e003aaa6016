#pragma once
// Setup Disk: the last step of Format Disk. After a last confirmation the recorder erases the module and
// lays out its partitions, or, when it reports no disk, the module loses its format flag and label so that
// the recorder prepares it anew. A copy of the module's system files can be saved first.

#include <QDialog>
#include <cstdint>

#include "tapelift/app/app_context.h"

class QLineEdit;
class QPushButton;

class CSetupDisk : public QDialog {
    Q_OBJECT

  public:
    explicit CSetupDisk(tapelift::app::AppContext& ctx, QWidget* parent = nullptr);

    void accept() override;  // OK: confirm, then format
    void reject() override;  // Cancel: nothing is written

  private:
    void build_controls();
    void pvr_share_edited();
    // Saves the system files into a folder the user picks; false when the format must not go on.
    bool save_system_files_first(const QString& caption);
    void format(const QString& caption);

    tapelift::app::AppContext& ctx_;
    uint8_t format_drive_ = 0;

    QLineEdit* name_ = nullptr;
    QLineEdit* pvr_share_ = nullptr;
    QLineEdit* image_share_ = nullptr;
    QPushButton* cancel_ = nullptr;
};
