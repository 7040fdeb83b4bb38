// A Qt table model over a WorkTable (an item list, a result list). Rows appended to the table
// since the last sync() are announced as insertions; a table that shrank or changed its columns
// resets the model. As with the tree model, sync only while no worker writes the table.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <QTimer>

#include "common/work_table.h"

namespace snapmend::ui {

class WorkTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit WorkTableModel(const WorkTable* table = nullptr, QObject* parent = nullptr);

    void setTable(const WorkTable* table);
    // Header texts to show instead of the table's column words (missing ones keep the word).
    void setHeaderLabels(QStringList labels);

    void sync();
    void scheduleSync();
    void setSyncInterval(int ms) { m_timer.setInterval(ms); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    const WorkTable* m_table;
    QStringList m_labels;
    int m_rows = 0;  // as last announced
    int m_columns = 0;
    QTimer m_timer;
};

} // namespace snapmend::ui
