#pragma once
// The rows of the Video Events list: row i is the stream file with ordinal i, in seven text columns.

#include <QAbstractTableModel>
#include <vector>

#include "tapelift/engine/event_list.h"

class EventListModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    static constexpr int kColumnCount = 7;

    explicit EventListModel(QObject* parent = nullptr);

    void set_rows(std::vector<tapelift::engine::EventRow> rows);
    const std::vector<tapelift::engine::EventRow>& rows() const { return rows_; }

    // The column titles, trailing blanks included (they widen two columns).
    static QString title(int column);
    static QString cell_text(const tapelift::engine::EventRow& row, int column);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  private:
    std::vector<tapelift::engine::EventRow> rows_;
};
