// A list whose rows are painted in an even-row and an odd-row colour, sorted by a click on a
// column header. The control shows its model through its own sorting proxy: map indexes with
// sourceIndex() before using them on the model that was set.
#pragma once

#include <QColor>
#include <QSortFilterProxyModel>
#include <QTableView>

namespace snapmend::ui {

class CColoredListCtrl : public QTableView {
    Q_OBJECT
public:
    explicit CColoredListCtrl(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    QAbstractItemModel* sourceModel() const;
    QModelIndex sourceIndex(const QModelIndex& viewIndex) const;

    void setRowColors(const QColor& even, const QColor& odd);
    int sortColumn() const { return m_sortColumn; }
    bool sortAscending() const { return m_ascending; }

    // What a click on header k does.
    void headerClicked(int column);

Q_SIGNALS:
    void sorted(int column, bool ascending);

private:
    QSortFilterProxyModel* m_proxy;
    int m_sortColumn = -1;
    bool m_ascending = true;
};

} // namespace snapmend::ui
