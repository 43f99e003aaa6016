#pragma once
// Video Events: the list of the module's recordings, the "Save As" pattern and target directory kept in
// tapelift.ini, the download options kept in the per-user settings, and the download, the deletion and
// the safe deletion (only what is downloaded and matches) of the selected events with progress and log.

#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "tapelift/app/app_context.h"
#include "tapelift/engine/download_tracker.h"
#include "tapelift/engine/event_download.h"
#include "tapelift/engine/program_stream_muxer.h"
#include "tapelift/engine/recorder_api.h"
#include "tapelift/engine/target_space.h"

class DownloadWorker;
class DownloadedDeletionWorker;
class EventListModel;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableView;
class SleepInhibitor;

class CDiskDirectory : public QDialog {
    Q_OBJECT

  public:
    // The module through the library calls bound at start-up.
    explicit CDiskDirectory(tapelift::app::AppContext& ctx, QWidget* parent = nullptr);
    // The module and the combiner given (tests); `api` outlives the dialog.
    CDiskDirectory(tapelift::app::AppContext& ctx, tapelift::engine::RecorderApi& api,
                   tapelift::engine::MuxerFactory muxers, QWidget* parent = nullptr);
    ~CDiskDirectory() override;

    // Esc and the close box: the close rule, without saving the settings.
    void reject() override;

    // The dialog's flags (Data model of the dialog): worker-idle, halt, overwrite.
    bool worker_idle() const { return worker_idle_; }
    bool halted() const { return halt_; }
    // The log exactly as written, "\r\n" included.
    const QString& log_text() const { return log_; }
    const tapelift::engine::DownloadTracker& tracker() const { return tracker_; }
    bool sleep_blocked() const;

    // Seams: where the folder picker's answer, the target's free space and the end-of-download
    // notification come from, and how long a download must run before it notifies.
    void set_folder_picker(std::function<QString()> picker) { folder_picker_ = std::move(picker); }
    void set_space_source(
        std::function<std::optional<tapelift::engine::TargetSpace>(const std::string&)> source) {
        space_source_ = std::move(source);
    }
    void set_notifier(std::function<void(const QString&, const QString&)> notifier) {
        notifier_ = std::move(notifier);
    }
    void set_notify_after_seconds(double seconds) { notify_after_seconds_ = seconds; }
    // Called with each output of a verified download after it is written and before it is read back.
    void set_before_read_back(tapelift::engine::ReadBackHook hook) { before_read_back_ = std::move(hook); }

  signals:
    // The end of a download, after its message (tests and automation wait for it).
    void downloadEnded();
    // The end of "Delete downloaded", after its message and the list's refill.
    void deletionEnded();

  private:
    void build_controls();
    void read_settings();
    void write_settings();
    void fill_list();
    void update_selection_flags();
    bool row_selected(int row) const;
    bool any_selected() const;
    bool may_close();
    void append_log(const QString& text);

    // Shows what is wrong with a request; true when it must not go ahead. An empty selection stops only
    // a request that needs one.
    bool refuse_request(tapelift::engine::RequestProblem problem, bool selection_needed);
    // The controls and the log as a download or a deletion starts.
    void start_run();
    void on_download();
    bool confirm_target_space(const std::string& directory);
    void on_prepared(bool started);
    void on_progress(quint32 row, int percent, quint64 transferred);
    void on_event_finished(quint32 row, int outcome, quint64 transferred);
    void on_download_finished();
    void on_stop();
    void on_delete();
    void on_delete_downloaded();
    void on_deletion_finished();
    void show_overall();

    // The controls' enabled states; `transfer` is the state of a download from "Download" to its end.
    void set_idle_controls();
    void set_download_controls();

    tapelift::app::AppContext& ctx_;
    std::unique_ptr<tapelift::engine::RecorderApi> own_api_;
    tapelift::engine::RecorderApi& api_;
    tapelift::engine::MuxerFactory muxers_;

    std::atomic<bool> halt_{true};
    bool worker_idle_ = true;
    bool overwrite_ = false;
    // The rows' selection as the worker reads it: it tests a row only when it reaches it, so a change
    // during the download counts.
    std::shared_ptr<std::vector<std::atomic<bool>>> selected_rows_;
    QString log_;

    tapelift::engine::DownloadTracker tracker_;
    QElapsedTimer clock_;
    std::unique_ptr<SleepInhibitor> inhibitor_;
    std::function<QString()> folder_picker_;
    std::function<std::optional<tapelift::engine::TargetSpace>(const std::string&)> space_source_;
    std::function<void(const QString&, const QString&)> notifier_;
    double notify_after_seconds_ = 30;
    tapelift::engine::ReadBackHook before_read_back_;

    DownloadWorker* worker_ = nullptr;
    DownloadedDeletionWorker* deletion_worker_ = nullptr;
    EventListModel* model_ = nullptr;
    QTableView* list_ = nullptr;
    QPushButton* select_all_ = nullptr;
    QPushButton* deselect_all_ = nullptr;
    QPushButton* delete_ = nullptr;
    QLineEdit* pattern_ = nullptr;
    std::vector<QPushButton*> token_buttons_;
    QLineEdit* directory_ = nullptr;
    QPushButton* browse_ = nullptr;
    QCheckBox* separate_ = nullptr;
    QCheckBox* verify_ = nullptr;
    QCheckBox* sidecar_ = nullptr;
    QPushButton* delete_downloaded_ = nullptr;
    QLabel* transfer_status_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* size_counter_ = nullptr;
    QProgressBar* overall_progress_ = nullptr;
    QLabel* overall_line_ = nullptr;
    QPlainTextEdit* log_view_ = nullptr;
    QPushButton* download_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* close_ = nullptr;
};
