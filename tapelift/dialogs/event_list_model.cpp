/*
 * Table model over a vector of EventRow values. set_rows() replaces them all in one model reset,
 * and data() turns each cell into text through cell_text(), which is static and needs no model
 * instance.
 */
#include "tapelift/dialogs/event_list_model.h"

using tapelift::engine::EventRow;

namespace {

// Titles in the order of cell_text()'s cases, 0 being the event name and 6 the creation date.
constexpr const char* kTitles[EventListModel::kColumnCount] = {
    "Event Name   ", "Size(KB)", "Duration", "Broadcast", "Video Rate", "Audio Rate", "Creation Date     ",
};

QString text_of(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

EventListModel::EventListModel(QObject* parent) : QAbstractTableModel(parent) {}

void EventListModel::set_rows(std::vector<EventRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

QString EventListModel::title(int column) {
    return column >= 0 && column < kColumnCount ? QString::fromLatin1(kTitles[column]) : QString();
}

QString EventListModel::cell_text(const EventRow& row, int column) {
    if (!row.readable) {
        // The module could not describe this file; the row still stands for its ordinal.
        return QString();
    }
    namespace engine = tapelift::engine;
    switch (column) {
        case 0:
            // The name is taken as local 8-bit text, while the formatted columns are read as UTF-8
            // by fromStdString().
            return QString::fromLocal8Bit(row.name.c_str());
        case 1:
            return text_of(engine::format_size_kb(row));
        case 2:
            return text_of(engine::format_duration(row.duration));
        case 3:
            return text_of(engine::standard_name(row.standard_code));
        case 4:
            return text_of(engine::format_video_rate(row.video_rate));
        case 5:
            return text_of(engine::format_audio_rate(row.audio_rate));
        case 6:
            return text_of(engine::format_creation_date(row.start));
        // Columns outside 0 to 6 give an empty text.
        default:
            return QString();
    }
}

int EventListModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int EventListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant EventListModel::data(const QModelIndex& index, int role) const {
    // Checks the bounds before rows_ is indexed; isValid() already rules out negative rows and
    // columns.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumnCount) {
        return {};
    }
    // The same text serves the display, screen readers and the tool tip, so a cell too narrow for
    // its text can still be read whole.
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole || role == Qt::ToolTipRole) {
        return cell_text(rows_[static_cast<size_t>(index.row())], index.column());
    }
    if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    }
    return {};
}

QVariant EventListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)) {
        return title(section);
    }
    if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    }
    // Vertical headers and all other roles keep the base class's behaviour.
    return QAbstractTableModel::headerData(section, orientation, role);
}
