#pragma once
// System Partition: the module's system files (the data files of its data partition), copied to and from
// the PC and deleted. Copies run on a worker thread, one at a time, so the dialog stays responsive and
// "STOP" ends a copy within a chunk.

#include <QDialog>
#include <QString>
#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "tapelift/app/app_context.h"
#include "tapelift/engine/recfs_data_file_api.h"
#include "tapelift/engine/system_file_transfer.h"

class QPushButton;
class QTreeWidget;

class DiskDataDirectory : public QDialog {
    Q_OBJECT

  public:
    explicit DiskDataDirectory(tapelift::app::AppContext& ctx, QWidget* parent = nullptr);
    ~DiskDataDirectory() override;

    // Idle: no copy runs and none is between its files.
    bool idle() const { return stop_requested_.load() && transfer_finished_; }
    bool transfer_running() const { return worker_.joinable(); }
    const std::vector<tapelift::engine::SystemFileRow>& rows() const { return rows_; }

    void download_selected();  // "DVR >> PC"
    void upload();             // "PC >> DVR", the Insert key
    void delete_selected();    // "Delete", the Delete key
    void stop();               // "STOP"
    void reject() override;    // "CLOSE", Escape

    // Tests: the number of bytes per chunk (the file system's 8192 unless changed).
    void set_transfer_limits(const tapelift::engine::TransferLimits& limits) { limits_ = limits; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void build_controls();
    void fill_list();
    void set_buttons_by_list();
    bool refuse_while_busy();
    void next_download();
    void finish_download();
    void finish_upload(const tapelift::engine::TransferResult& result, const QString& source,
                       const QString& module_name);
    // Runs `work` on the worker thread; `done` gets its result on the user-interface thread.
    void start_worker(std::function<tapelift::engine::TransferResult()> work,
                      std::function<void(const tapelift::engine::TransferResult&)> done);
    tapelift::engine::TransferHooks hooks();
    QString app_caption() const;

    tapelift::app::AppContext& ctx_;
    tapelift::engine::RecfsDataFileApi api_;
    tapelift::engine::TransferLimits limits_;
    std::vector<tapelift::engine::SystemFileRow> rows_;
    std::deque<tapelift::engine::SystemFileRow> download_queue_;

    std::atomic<bool> stop_requested_{true};
    bool transfer_finished_ = true;
    std::thread worker_;

    QTreeWidget* list_ = nullptr;
    QPushButton* download_button_ = nullptr;
    QPushButton* upload_button_ = nullptr;
    QPushButton* stop_button_ = nullptr;
    QPushButton* delete_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
};
