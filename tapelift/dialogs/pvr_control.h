#pragma once
// DVR Settings: the recorder's clock from the PC clock, its MPEG video and audio parameters, and the
// technical-support requests (firmware, parameter files, restart). Every request goes to the recorder
// through the module's mailbox on a worker thread.

#include <QDialog>
#include <QString>
#include <cstdint>

#include "tapelift/app/app_context.h"
#include "tapelift/engine/devctl_recorder_control.h"
#include "tapelift/engine/mpeg_settings.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

class Pvr_Control : public QDialog {
    Q_OBJECT

  public:
    explicit Pvr_Control(tapelift::app::AppContext& ctx, QWidget* parent = nullptr);

    void set_clock();  // "PC>>DVR"
    void refresh();    // "Refresh"
    void program();    // "Program"
    void step_bit_rate(int delta);
    void accept() override;  // "  Close   ": the bit-rate check first

    // What the dialog holds (and "Program" last sent).
    const tapelift::engine::MpegSettings& values() const { return values_; }

  private:
    void build_controls();
    // The bit-rate check: takes the field's number or refuses it with the framework message.
    bool read_bit_rate();
    void show_values();
    void set_resolution_boxes(uint8_t resolution);
    void send(const char* what, int32_t (tapelift::engine::RecorderControl::*request)(uint8_t),
              bool selected_id);
    uint8_t cursor_drive() const;
    uint8_t selected_drive() const;
    QString app_caption() const;

    tapelift::app::AppContext& ctx_;
    tapelift::engine::DevctlRecorderControl control_;
    tapelift::engine::MpegSettings values_;
    bool checking_ = false;

    QPushButton* to_dvr_ = nullptr;
    QPushButton* program_ = nullptr;
    QLabel* clock_ = nullptr;
    QLineEdit* bit_rate_ = nullptr;
    QToolButton* spin_up_ = nullptr;
    QToolButton* spin_down_ = nullptr;
    QCheckBox* vbr_ = nullptr;
    QCheckBox* d1_ = nullptr;
    QCheckBox* half_d1_ = nullptr;
    QCheckBox* sif_ = nullptr;
    QRadioButton* aspect_4_3_ = nullptr;
    QRadioButton* aspect_9_16_ = nullptr;
    QComboBox* gop_ = nullptr;
    QComboBox* n_factor_ = nullptr;
    QComboBox* audio_bit_rate_ = nullptr;
    QComboBox* audio_mode_ = nullptr;
    QGroupBox* firmware_group_ = nullptr;
    QGroupBox* settings_group_ = nullptr;
    QPushButton* backup_ = nullptr;
    QPushButton* upgrade_ = nullptr;
    QPushButton* default_params_ = nullptr;
    QPushButton* params_ = nullptr;
    QPushButton* reboot_ = nullptr;
};
