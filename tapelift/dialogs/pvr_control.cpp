/*
 * Dialog for the recorder's settings: it sets the recorder's clock from the PC, reads and writes
 * the MPEG parameters, and sends the technical-support commands. values_ carries the parameters
 * between the widgets and the recorder. refresh() fills it from the recorder and show_values()
 * copies it to the fields, while the widget handlers and program() copy the fields back; most of
 * them call read_bit_rate() first so a typed bit rate is kept. Every call into RecorderControl
 * goes through run_off_ui_thread, so the window keeps painting while user input waits.
 * set_clock(), Backup and Upgrade address the selected drive id; the rest address the drive
 * cursor.
 */
#include "tapelift/dialogs/pvr_control.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "tapelift/app/message_box.h"
#include "tapelift/dialogs/dialog_resources.h"
#include "tapelift/dialogs/off_ui_thread.h"
#include "tapelift/engine/pc_clock.h"

using tapelift::app::MessageBoxes;
namespace engine = tapelift::engine;

namespace {

// Decodes UTF-8 with the length given, so the text needs no terminating zero.
QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Sets the object name to "ctl_" plus the id (1016 gives "ctl_1016") and the screen-reader name.
// It returns the same widget, so a construction can be wrapped in one call.
template <typename Widget>
Widget* named(Widget* widget, int id, const QString& accessible) {
    widget->setObjectName(QStringLiteral("ctl_%1").arg(id));
    widget->setAccessibleName(accessible);
    return widget;
}

QPushButton* picture_button(QWidget* parent, const char* picture, const QString& caption, int id,
                            const QString& accessible) {
    auto* button = new QPushButton(tapelift::dialogs::picture(QString::fromUtf8(picture)), caption, parent);
    button->setIconSize(QSize(24, 24));
    // Not auto-default, so Enter in a field never presses one of these; Close is the dialog's
    // default button.
    button->setAutoDefault(false);
    return named(button, id, accessible);
}

QComboBox* list_of(QWidget* parent, int id, const QString& accessible) {
    auto* box = new QComboBox(parent);
    // Fixed lists: the handlers store the position chosen.
    box->setEditable(false);
    return named(box, id, accessible);
}

}  // namespace

Pvr_Control::Pvr_Control(tapelift::app::AppContext& ctx, QWidget* parent)
    : QDialog(parent), ctx_(ctx), control_(ctx.calls) {
    tapelift::dialogs::ensure_resources();
    // Before the first Refresh: the dialog's own starting values.
    values_.bit_rate = 80;
    // If the first refresh gets no answer, these stay and are shown: bit rate 80, the first GOP
    // and audio bit rate items, and no N-factor item, because an n_factor of 0 maps to position
    // -1.
    values_.resolution = engine::kResolutionD1;
    values_.audio_bit_rate = 0;
    values_.gop_structure = 0;
    values_.n_factor = 0;
    build_controls();
    setWindowTitle(QStringLiteral("DVR Settings") +
                   QString::fromStdString(tapelift::app::drive_suffix(ctx_.state)));

    const bool backup = ctx_.state.firmware_backup;
    const bool upgrade = ctx_.state.firmware_upgrade;
    // The technical-support groups and the two parameter-file buttons show when either firmware
    // flag is set; Backup and Upgrade each show only with their own flag.
    settings_group_->setVisible(backup || upgrade);
    firmware_group_->setVisible(backup || upgrade);
    default_params_->setVisible(backup || upgrade);
    params_->setVisible(backup || upgrade);
    // A read-only start sends the recorder nothing that would change it or the module; Refresh only asks.
    const bool writable = !ctx_.state.read_only;
    backup_->setVisible(backup);
    backup_->setEnabled(backup && writable);
    upgrade_->setVisible(upgrade);
    upgrade_->setEnabled(upgrade && writable);
    // The five buttons that send commands; Refresh stays enabled because it only reads.
    for (QPushButton* sender : {to_dvr_, program_, default_params_, params_, reboot_}) {
        sender->setEnabled(writable);
    }

    // Starting list positions; refresh() below replaces them through show_values() from whatever
    // values_ then holds.
    audio_bit_rate_->setCurrentIndex(7);
    audio_mode_->setCurrentIndex(0);
    gop_->setCurrentIndex(3);
    n_factor_->setCurrentIndex(4);
    refresh();
}

void Pvr_Control::build_controls() {
    setObjectName(QStringLiteral("Pvr_Control"));
    setModal(true);

    // PC System Clock
    auto* clock_group = new QGroupBox(QStringLiteral("PC System Clock"), this);
    to_dvr_ =
        picture_button(clock_group, "settings", QStringLiteral("PC>>DVR"), 1016, QStringLiteral("PC>>DVR"));
    to_dvr_->setToolTip(QStringLiteral("Set the recorder's clock from the PC clock"));
    // The field has no caption: its accessible name is the time it shows, so a screen reader reads it.
    const QString built_at = q(engine::clock_text(engine::local_time_now())).trimmed();
    clock_ = named(new QLabel(built_at, clock_group), 1017, built_at);
    clock_->setAlignment(Qt::AlignCenter);
    clock_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    clock_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* clock_layout = new QHBoxLayout(clock_group);
    clock_layout->addWidget(to_dvr_);
    clock_layout->addWidget(clock_, 1);
    connect(to_dvr_, &QPushButton::clicked, this, &Pvr_Control::set_clock);

    // Video Parameters
    auto* video_group = new QGroupBox(QStringLiteral("Video Parameters"), this);
    auto* bit_rate_label = new QLabel(QStringLiteral("Bitrate:"), video_group);
    bit_rate_ = named(new QLineEdit(video_group), 1011, QStringLiteral("Bitrate"));
    // The field takes up to three digits; check_bit_rate_text() judges the range the recorder
    // accepts when the value is read.
    bit_rate_->setValidator(new QIntValidator(0, 999, bit_rate_));
    bit_rate_->setAlignment(Qt::AlignRight);
    bit_rate_->setMaxLength(3);
    bit_rate_label->setBuddy(bit_rate_);
    auto* spin = named(new QWidget(video_group), 119, QStringLiteral("Bitrate steps"));
    spin_up_ = new QToolButton(spin);
    spin_up_->setArrowType(Qt::UpArrow);
    spin_up_->setAccessibleName(QStringLiteral("Bitrate up"));
    // Auto-repeat sends clicked again while an arrow is held, so each repeat steps by one.
    spin_up_->setAutoRepeat(true);
    spin_down_ = new QToolButton(spin);
    spin_down_->setArrowType(Qt::DownArrow);
    spin_down_->setAccessibleName(QStringLiteral("Bitrate down"));
    spin_down_->setAutoRepeat(true);
    auto* spin_layout = new QVBoxLayout(spin);
    spin_layout->setContentsMargins(0, 0, 0, 0);
    spin_layout->setSpacing(0);
    spin_layout->addWidget(spin_up_);
    spin_layout->addWidget(spin_down_);
    vbr_ = named(new QCheckBox(QStringLiteral("VBR"), video_group), 127, QStringLiteral("VBR"));
    vbr_->setChecked(true);
    auto* video_layout = new QHBoxLayout(video_group);
    video_layout->addWidget(bit_rate_label);
    video_layout->addWidget(bit_rate_);
    video_layout->addWidget(spin);
    video_layout->addSpacing(12);
    video_layout->addWidget(vbr_);
    video_layout->addStretch();
    connect(spin_up_, &QToolButton::clicked, this, [this] { step_bit_rate(1); });
    connect(spin_down_, &QToolButton::clicked, this, [this] { step_bit_rate(-1); });
    // textEdited fires only on typing, not on setText(), so step_bit_rate() and show_values() do
    // not call back in here.
    connect(bit_rate_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (!text.isEmpty()) {  // an emptied field is checked when it is used
            read_bit_rate();
        }
    });
    connect(vbr_, &QCheckBox::clicked, this, [this] {
        read_bit_rate();
        // The stored flag is the inverse of the box: checked gives 0.
        values_.vbr_off = vbr_->isChecked() ? 0 : 1;
    });

    // Resolution
    auto* resolution_group = new QGroupBox(QStringLiteral(" Resolution"), this);
    d1_ = named(new QCheckBox(QStringLiteral("D1"), resolution_group), 1021, QStringLiteral("D1"));
    half_d1_ =
        named(new QCheckBox(QStringLiteral("1/2 D1 "), resolution_group), 1022, QStringLiteral("1/2 D1"));
    sif_ = named(new QCheckBox(QStringLiteral("SIF"), resolution_group), 1023, QStringLiteral("SIF"));
    // SIF is never shown or clickable. set_resolution_boxes() still checks it when the recorder
    // reports SIF, and program() sends SIF when neither visible box is checked.
    sif_->setVisible(false);
    sif_->setEnabled(false);
    d1_->setChecked(true);
    auto* resolution_layout = new QHBoxLayout(resolution_group);
    resolution_layout->addWidget(d1_);
    resolution_layout->addWidget(half_d1_);
    resolution_layout->addWidget(sif_);
    resolution_layout->addStretch();
    // The boxes behave as a choice of one: each click resets all three, so clicking a checked D1
    // unchecks it only for set_resolution_boxes() to check it again.
    connect(d1_, &QCheckBox::clicked, this, [this] {
        read_bit_rate();
        set_resolution_boxes(engine::kResolutionD1);
        values_.resolution = engine::kResolutionD1;
    });
    connect(half_d1_, &QCheckBox::clicked, this, [this] {
        read_bit_rate();
        set_resolution_boxes(engine::kResolutionHalfD1);
        values_.resolution = engine::kResolutionHalfD1;
    });

    // Aspect Ratio
    auto* aspect_group = new QGroupBox(QStringLiteral("Aspect Ratio"), this);
    aspect_4_3_ = named(new QRadioButton(QStringLiteral("4/3"), aspect_group), 130, QStringLiteral("4/3"));
    aspect_9_16_ = named(new QRadioButton(QStringLiteral("9/16"), aspect_group), 131, QStringLiteral("9/16"));
    aspect_4_3_->setChecked(true);
    auto* aspect_layout = new QHBoxLayout(aspect_group);
    aspect_layout->addWidget(aspect_4_3_);
    aspect_layout->addWidget(aspect_9_16_);
    aspect_layout->addStretch();
    for (QRadioButton* button : {aspect_4_3_, aspect_9_16_}) {
        connect(button, &QRadioButton::clicked, this, [this] {
            read_bit_rate();
            // 0 for 4/3 and 1 for 9/16. Both buttons share a parent group box, so they exclude
            // each other.
            values_.aspect = aspect_4_3_->isChecked() ? 0 : 1;
        });
    }

    // GOP structure and N-factor, with Refresh and Program
    auto* gop_group = new QGroupBox(QStringLiteral(" GOP structure        N-Factor "), this);
    gop_ = list_of(gop_group, 135, QStringLiteral("GOP structure"));
    for (std::string_view item : engine::kGopStructureItems) {
        gop_->addItem(q(item));
    }
    n_factor_ = list_of(gop_group, 137, QStringLiteral("N-Factor"));
    // One item per N-factor, padded to two characters. values_ stores position + 1, and
    // show_values() subtracts 1 again.
    for (int n = engine::kMinNFactor; n <= engine::kMaxNFactor; ++n) {
        n_factor_->addItem(QStringLiteral("%1").arg(n, 2));
    }
    auto* refresh =
        picture_button(gop_group, "reload", QStringLiteral("Refresh"), 1015, QStringLiteral("Refresh"));
    refresh->setToolTip(QStringLiteral("Read the parameters from the recorder"));
    program_ = picture_button(gop_group, "ok", QStringLiteral("Program"), 1020, QStringLiteral("Program"));
    program_->setToolTip(QStringLiteral("Send the parameters to the recorder"));
    auto* gop_layout = new QGridLayout(gop_group);
    gop_layout->addWidget(gop_, 0, 0);
    gop_layout->addWidget(n_factor_, 0, 1);
    gop_layout->addWidget(refresh, 1, 0);
    gop_layout->addWidget(program_, 1, 1);
    // activated fires on the user's choice only, not on the setCurrentIndex() calls of
    // show_values().
    connect(gop_, qOverload<int>(&QComboBox::activated), this, [this](int position) {
        read_bit_rate();
        values_.gop_structure = static_cast<uint8_t>(position);
    });
    connect(n_factor_, qOverload<int>(&QComboBox::activated), this,
            [this](int position) { values_.n_factor = static_cast<uint8_t>(position + 1); });
    connect(refresh, &QPushButton::clicked, this, &Pvr_Control::refresh);
    connect(program_, &QPushButton::clicked, this, &Pvr_Control::program);

    // Audio
    auto* audio_group = new QGroupBox(QStringLiteral(" Audio Bitrate          Audio Format"), this);
    audio_bit_rate_ = list_of(audio_group, 121, QStringLiteral("Audio Bitrate"));
    for (std::string_view item : engine::kAudioBitRateItems) {
        audio_bit_rate_->addItem(q(item));
    }
    audio_mode_ = list_of(audio_group, 122, QStringLiteral("Audio Format"));
    for (std::string_view item : engine::kAudioModeItems) {
        audio_mode_->addItem(q(item));
    }
    auto* audio_layout = new QHBoxLayout(audio_group);
    audio_layout->addWidget(audio_bit_rate_);
    audio_layout->addWidget(audio_mode_);
    connect(audio_bit_rate_, qOverload<int>(&QComboBox::activated), this, [this](int position) {
        read_bit_rate();
        values_.audio_bit_rate = static_cast<uint8_t>(position);
    });
    connect(audio_mode_, qOverload<int>(&QComboBox::activated), this, [this](int position) {
        read_bit_rate();
        values_.audio_mode = static_cast<uint8_t>(position);
    });

    // Technical support
    firmware_group_ = new QGroupBox(QStringLiteral("DVR Firmware - TECH SUPPORT USE ONLY "), this);
    firmware_group_->setObjectName(QStringLiteral("ctl_146"));
    backup_ =
        picture_button(firmware_group_, "select", QStringLiteral(" Backup "), 1018, QStringLiteral("Backup"));
    upgrade_ =
        picture_button(firmware_group_, "format", QStringLiteral("Upgrade"), 1019, QStringLiteral("Upgrade"));
    auto* firmware_layout = new QHBoxLayout(firmware_group_);
    firmware_layout->addWidget(backup_);
    firmware_layout->addWidget(upgrade_);
    firmware_layout->addStretch();
    settings_group_ = new QGroupBox(QStringLiteral("DVR Settings - TECH SUPPORT USE ONLY "), this);
    settings_group_->setObjectName(QStringLiteral("ctl_147"));
    default_params_ = picture_button(settings_group_, "partition", QStringLiteral("DRegOut"), 193,
                                     QStringLiteral("DRegOut"));
    params_ =
        picture_button(settings_group_, "partition", QStringLiteral("RegOut"), 194, QStringLiteral("RegOut"));
    auto* settings_layout = new QHBoxLayout(settings_group_);
    settings_layout->addWidget(default_params_);
    settings_layout->addWidget(params_);
    settings_layout->addStretch();
    reboot_ = picture_button(this, "reload", QStringLiteral(" Reboot  "), 195, QStringLiteral("Reboot"));
    auto* close = picture_button(this, "close", QStringLiteral("  Close   "), 1, QStringLiteral("Close"));
    close->setDefault(true);
    close->setAutoDefault(true);
    // Backup and Upgrade address the selected drive id; the commands below address the drive
    // cursor.
    connect(backup_, &QPushButton::clicked, this,
            [this] { send("CreateImg", &engine::RecorderControl::create_image, true); });
    connect(upgrade_, &QPushButton::clicked, this,
            [this] { send("BurnImg", &engine::RecorderControl::burn_image, true); });
    connect(default_params_, &QPushButton::clicked, this, [this] {
        send("MainCreateDefaultParamFile", &engine::RecorderControl::create_default_param_file, false);
    });
    connect(params_, &QPushButton::clicked, this,
            [this] { send("MainCreateParamFile", &engine::RecorderControl::create_param_file, false); });
    connect(reboot_, &QPushButton::clicked, this,
            [this] { send("MainRestartBoard", &engine::RecorderControl::restart_board, false); });
    connect(close, &QPushButton::clicked, this, &Pvr_Control::accept);

    auto* left = new QVBoxLayout;
    left->addWidget(clock_group);
    left->addWidget(video_group);
    left->addWidget(resolution_group);
    left->addWidget(aspect_group);
    left->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(gop_group);
    right->addWidget(audio_group);
    right->addWidget(firmware_group_);
    right->addWidget(settings_group_);
    right->addStretch();
    auto* columns = new QHBoxLayout;
    columns->addLayout(left);
    columns->addLayout(right);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(reboot_);
    bottom->addStretch();
    bottom->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addLayout(bottom);
}

// The main window's saved title, or "Tapelift" when none was saved.
QString Pvr_Control::app_caption() const {
    return ctx_.state.saved_main_title.empty() ? QStringLiteral("Tapelift")
                                               : QString::fromStdString(ctx_.state.saved_main_title);
}

// Only the low byte of the id goes to the recorder: a cursor of 0x0103 gives drive 0x03.
uint8_t Pvr_Control::cursor_drive() const {
    return static_cast<uint8_t>(ctx_.state.drive_cursor & 0xFF);
}

uint8_t Pvr_Control::selected_drive() const {
    return static_cast<uint8_t>(ctx_.state.selected_drive_id & 0xFF);
}

// Stores the field's bit rate in values_ and returns true when check_bit_rate_text() accepts it.
// Otherwise it warns and returns false, leaving the previous value, which callers that ignore the
// result go on with.
bool Pvr_Control::read_bit_rate() {
    // Returns false while a warning from an earlier check is still open, so a caller such as
    // accept() treats that as a failed check.
    if (checking_) {
        return false;
    }
    const engine::BitRateEntry entry = engine::check_bit_rate_text(bit_rate_->text().toStdString());
    if (entry.value) {
        values_.bit_rate = *entry.value;
        return true;
    }
    // The box takes the focus; a second check must not stack another box on it meanwhile.
    checking_ = true;
    MessageBoxes::information(this, app_caption(), QString::fromStdString(entry.message),
                              QMessageBox::Warning);
    checking_ = false;
    return false;
}

// Steps from the field's value when it is valid, else from the last stored one, and clamps to
// 5..120: 120 + 1 stays 120, and 3 - 1 gives 5. The field is rewritten with the result.
void Pvr_Control::step_bit_rate(int delta) {
    read_bit_rate();
    const int value = std::clamp(int{values_.bit_rate} + delta, 5, 120);
    values_.bit_rate = static_cast<uint8_t>(value);
    bit_rate_->setText(QString::number(value));
}

// Checks the box matching the code and clears the others; a code matching none clears all three.
void Pvr_Control::set_resolution_boxes(uint8_t resolution) {
    d1_->setChecked(resolution == engine::kResolutionD1);
    half_d1_->setChecked(resolution == engine::kResolutionHalfD1);
    sif_->setChecked(resolution == engine::kResolutionSif);
}

// Copies the bit rate and the four list choices to the widgets. A stored value past the end of its
// list sets position -1, which clears the selection. The resolution, VBR and aspect widgets are
// left as they are.
void Pvr_Control::show_values() {
    bit_rate_->setText(QString::number(values_.bit_rate));
    audio_mode_->setCurrentIndex(values_.audio_mode < audio_mode_->count() ? values_.audio_mode : -1);
    audio_bit_rate_->setCurrentIndex(
        values_.audio_bit_rate < audio_bit_rate_->count() ? values_.audio_bit_rate : -1);
    gop_->setCurrentIndex(values_.gop_structure < gop_->count() ? values_.gop_structure : -1);
    const int n_position = int{values_.n_factor} - 1;
    n_factor_->setCurrentIndex(n_position >= 0 && n_position < n_factor_->count() ? n_position : -1);
}

// Shows the PC time, then sends it as a date record to the selected drive; the recorder's answer
// is not read.
void Pvr_Control::set_clock() {
    const std::tm now = engine::local_time_now();
    clock_->setText(QString::fromStdString(engine::clock_text(now)).trimmed());
    clock_->setAccessibleName(clock_->text());
    const engine::DateRecordBytes date = engine::date_record_from(now);
    engine::RecorderControl& control = control_;
    const uint8_t drive = selected_drive();
    tapelift::dialogs::run_off_ui_thread([&control, drive, date] { return control.set_time(drive, date); });
}

// Reads the parameters of kMpegChannel from the cursor drive into values_ and shows them. When the
// recorder does not answer, values_ keeps what it held and is shown again.
void Pvr_Control::refresh() {
    engine::RecorderControl& control = control_;
    const uint8_t drive = cursor_drive();
    engine::MpegParameterBytes bytes{};
    const int32_t result = tapelift::dialogs::run_off_ui_thread([&control, drive, &bytes] {
        return control.get_mpeg_parameters(drive, engine::kMpegChannel, &bytes);
    });
    if (result == engine::kRecorderDidNotAnswer) {
        // The echoed command's bytes are not the recorder's settings: nothing is taken from them.
        MessageBoxes::information(this, app_caption(), q(engine::kRecorderDidNotAnswerMessage),
                                  QMessageBox::Warning);
        show_values();
        return;
    }
    values_ = engine::MpegSettings::from_bytes(bytes);
    // A resolution code above SIF's leaves the boxes as they were, while values_ keeps the code.
    if (values_.resolution <= engine::kResolutionSif) {
        set_resolution_boxes(values_.resolution);
    }
    show_values();
}

// Collects every widget into values_, sends it to the cursor drive and re-shows the widgets from
// values_. A list with no selection keeps its stored value, and D1 wins over 1/2 D1 when both are
// checked.
void Pvr_Control::program() {
    read_bit_rate();
    values_.vbr_off = vbr_->isChecked() ? 0 : 1;
    values_.aspect = aspect_4_3_->isChecked() ? 0 : 1;
    if (audio_mode_->currentIndex() >= 0) {
        values_.audio_mode = static_cast<uint8_t>(audio_mode_->currentIndex());
    }
    if (audio_bit_rate_->currentIndex() >= 0) {
        values_.audio_bit_rate = static_cast<uint8_t>(audio_bit_rate_->currentIndex());
    }
    if (gop_->currentIndex() >= 0) {
        values_.gop_structure = static_cast<uint8_t>(gop_->currentIndex());
    }
    if (n_factor_->currentIndex() >= 0) {
        values_.n_factor = static_cast<uint8_t>(n_factor_->currentIndex() + 1);
    }
    if (d1_->isChecked()) {
        values_.resolution = engine::kResolutionD1;
        // Only the D1 case resets the boxes here; the others are reset by set_resolution_boxes()
        // after sending.
        set_resolution_boxes(engine::kResolutionD1);
    } else if (half_d1_->isChecked()) {
        values_.resolution = engine::kResolutionHalfD1;
    } else {
        values_.resolution = engine::kResolutionSif;
    }
    engine::RecorderControl& control = control_;
    const uint8_t drive = cursor_drive();
    const engine::MpegParameterBytes bytes = values_.to_bytes();
    tapelift::dialogs::run_off_ui_thread(
        [&control, drive, bytes] { return control.set_mpeg_parameters(drive, engine::kMpegChannel, bytes); });
    // The message is shown whatever the recorder answered.
    MessageBoxes::information(this, app_caption(), q(engine::kResolutionBothChannelsMessage));
    // The widgets are re-synced from values_, so they show exactly what was sent.
    vbr_->setChecked(values_.vbr_off == 0);
    aspect_4_3_->setChecked(values_.aspect == 0);
    aspect_9_16_->setChecked(values_.aspect != 0);
    set_resolution_boxes(values_.resolution);
    show_values();
}

// Calls one single-argument recorder command through a member-function pointer. It targets the
// selected drive id when selected_id is set and the cursor otherwise, and writes the command name,
// drive and result to the debug log, for example "MainRestartBoard(3) = 0".
void Pvr_Control::send(const char* what, int32_t (engine::RecorderControl::*request)(uint8_t),
                       bool selected_id) {
    engine::RecorderControl& control = control_;
    const uint8_t drive = selected_id ? selected_drive() : cursor_drive();
    const int32_t result = tapelift::dialogs::run_off_ui_thread(
        [&control, request, drive] { return (control.*request)(drive); });
    qDebug("%s(%u) = %d", what, unsigned{drive}, static_cast<int>(result));
}

// Close keeps the dialog open while the bit rate field fails the check, and while a bit-rate
// warning is still open.
void Pvr_Control::accept() {
    if (!read_bit_rate()) {
        return;
    }
    QDialog::accept();
}
