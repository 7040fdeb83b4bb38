#include "ui/models/work_table_model.h"

namespace snapmend::ui {

WorkTableModel::WorkTableModel(const WorkTable* table, QObject* parent) : QAbstractTableModel(parent), m_table(table) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(250);
    connect(&m_timer, &QTimer::timeout, this, &WorkTableModel::sync);
    if (m_table) {
        m_rows = int(m_table->rowCount());
        m_columns = int(m_table->columnCount());
    }
}

void WorkTableModel::setTable(const WorkTable* table) {
    beginResetModel();
    m_table = table;
    m_rows = table ? int(table->rowCount()) : 0;
    m_columns = table ? int(table->columnCount()) : 0;
    endResetModel();
}

void WorkTableModel::setHeaderLabels(QStringList labels) {
    m_labels = std::move(labels);
    if (m_columns > 0) Q_EMIT headerDataChanged(Qt::Horizontal, 0, m_columns - 1);
}

void WorkTableModel::sync() {
    m_timer.stop();
    const int rows = m_table ? int(m_table->rowCount()) : 0;
    const int columns = m_table ? int(m_table->columnCount()) : 0;
    if (columns != m_columns || rows < m_rows) {
        beginResetModel();
        m_rows = rows;
        m_columns = columns;
        endResetModel();
        return;
    }
    // Cells of known rows may have been rewritten (a name given later, a deleted mark).
    if (m_rows > 0 && m_columns > 0) Q_EMIT dataChanged(index(0, 0), index(m_rows - 1, m_columns - 1));
    if (rows > m_rows) {
        beginInsertRows({}, m_rows, rows - 1);
        m_rows = rows;
        endInsertRows();
    }
}

void WorkTableModel::scheduleSync() {
    if (!m_timer.isActive()) m_timer.start();
}

int WorkTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rows; }
int WorkTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_columns; }

QVariant WorkTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole || !m_table) return {};
    const auto r = std::size_t(index.row()), c = std::size_t(index.column());
    if (r >= m_table->rowCount() || c >= m_table->columnCount()) return {};
    return QString::fromStdString(m_table->cell(r, c));
}

QVariant WorkTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= m_columns)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (section < m_labels.size()) return m_labels[section];
    return QString::fromStdString(m_table->headers()[std::size_t(section)]);
}

} // namespace snapmend::ui
