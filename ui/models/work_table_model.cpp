/*
 * Serves a WorkTable as a flat Qt table whose rows appear in batches. setTable() resets the model
 * to zero rows shown; showMore() then appends up to m_batch rows and, while rows remain, starts a
 * zero-interval single-shot timer that appends the next batch on a later turn of the event loop.
 * filled() is emitted once every row is shown. Headers use the given labels and fall back to the
 * table's own words.
 */
#include "ui/models/work_table_model.h"

#include <algorithm>

namespace snapmend::ui {

WorkTableModel::WorkTableModel(QObject* parent) : QAbstractTableModel(parent) {
    m_more.setSingleShot(true);
    m_more.setInterval(0);
    connect(&m_more, &QTimer::timeout, this, [this] { showMore(m_batch); });
}

void WorkTableModel::setTable(WorkTable table) {
    // showMore() starts the timer again only if rows remain.
    m_more.stop();
    beginResetModel();
    m_table = std::move(table);
    m_shown = 0;
    endResetModel();
    showMore(m_batch);
}

void WorkTableModel::clear() {
    // Keeps the headers with no rows; filled() follows at once, since 0 of 0 rows are shown.
    setTable(WorkTable(m_table.headers()));
}

void WorkTableModel::setHeaderLabels(QStringList labels) {
    m_labels = std::move(labels);
    if (columnCount() > 0) Q_EMIT headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

void WorkTableModel::showAll() {
    showMore(static_cast<int>(m_table.rowCount()));
}

void WorkTableModel::showMore(int rows) {
    m_more.stop();
    const int total = static_cast<int>(m_table.rowCount());
    // Example: 1200 rows in batches of 500 show 500, then 1000, then 1200, and emit filled().
    const int last = std::min(total, m_shown + rows);
    if (last > m_shown) {
        beginInsertRows({}, m_shown, last - 1);
        m_shown = last;
        endInsertRows();
    }
    if (m_shown < total) m_more.start();
    else Q_EMIT filled();
}

int WorkTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_shown; }

int WorkTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_table.columnCount());
}

QVariant WorkTableModel::data(const QModelIndex& index, int role) const {
    // Rows not yet shown are not served.
    if (!index.isValid() || role != Qt::DisplayRole || index.row() >= m_shown) return {};
    const auto& row = rowAt(index.row());
    const auto c = static_cast<std::size_t>(index.column());
    return c < row.size() ? QString::fromStdString(row[c]) : QString();
}

QVariant WorkTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return QAbstractTableModel::headerData(section, orientation, role);
    if (section < m_labels.size()) return m_labels[section];
    return QString::fromStdString(m_table.headers()[static_cast<std::size_t>(section)]);
}

} // namespace snapmend::ui
