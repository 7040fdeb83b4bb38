// A Qt table model over a copy of a WorkTable (the item list). The view never reads a table a
// worker may still write: setTable() takes the rows, and the model shows them in batches of
// batchSize() rows, one batch per turn of the event loop, so that a folder of many thousand files
// fills in without freezing the window.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <QTimer>

#include "common/work_table.h"

namespace snapmend::ui {

class WorkTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit WorkTableModel(QObject* parent = nullptr);

    // Replaces the rows shown; the first batch is shown at once, the rest on the next turns.
    void setTable(WorkTable table);
    void clear();
    const WorkTable& table() const { return m_table; }
    const WorkTable::Row& rowAt(int row) const { return m_table.row(static_cast<std::size_t>(row)); }

    // Header texts to show instead of the table's column words (missing ones keep the word).
    void setHeaderLabels(QStringList labels);
    void setBatchSize(int rows) { m_batch = rows > 0 ? rows : 1; }
    // Rows of the table not shown yet.
    bool filling() const { return m_shown < static_cast<int>(m_table.rowCount()); }
    // Shows every row now.
    void showAll();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

Q_SIGNALS:
    // Every row of the table is shown.
    void filled();

private:
    void showMore(int rows);

    WorkTable m_table;
    QStringList m_labels;
    int m_shown = 0;
    int m_batch = 500;
    QTimer m_more;  // the next batch, as soon as events allow
};

} // namespace snapmend::ui
