/*
 * Implements the coloured list: the table view shows its model through a private proxy ordered by
 * compareListCells, paints each row's background by parity through a delegate, and sorts on header
 * clicks. setModel swaps the proxy's source instead of the view's model and forgets the last sort;
 * headerClicked records the column and direction, sorts, moves the header indicator, then emits
 * sorted.
 */
#include "ui/controls/colored_list.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>

#include "ui/controls/sort_class.h"

namespace snapmend::ui {

namespace {

class CellOrder : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    // Compares the cells' display text, so the order comes from compareListCells and not from the
    // model's raw values.
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override {
        return compareListCells(left.data().toString(), right.data().toString()) < 0;
    }
};

// Fills each row with its parity's colour before the cell is drawn.
class RowColorDelegate : public QStyledItemDelegate {
public:
    RowColorDelegate(QColor even, QColor odd, QObject* parent) : QStyledItemDelegate(parent), m_even(even), m_odd(odd) {}
    void setColors(QColor even, QColor odd) {
        m_even = even;
        m_odd = odd;
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The row is the proxy's, so after a sort the colours still alternate by displayed
        // position.
        painter->fillRect(option.rect, index.row() % 2 == 0 ? m_even : m_odd);
        QStyledItemDelegate::paint(painter, option, index);
    }

private:
    QColor m_even, m_odd;
};

} // namespace

CColoredListCtrl::CColoredListCtrl(QWidget* parent) : QTableView(parent), m_proxy(new CellOrder(this)) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Both colours are white until setRowColors is called.
    setItemDelegate(new RowColorDelegate(Qt::white, Qt::white, this));
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setSortIndicatorShown(true);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &CColoredListCtrl::headerClicked);
    QTableView::setModel(m_proxy);
}

void CColoredListCtrl::setModel(QAbstractItemModel* model) {
    m_proxy->setSourceModel(model);
    // A new source forgets the last sort, so the next click on any column sorts ascending.
    m_sortColumn = -1;
    m_ascending = true;
}

QAbstractItemModel* CColoredListCtrl::sourceModel() const { return m_proxy->sourceModel(); }

QModelIndex CColoredListCtrl::sourceIndex(const QModelIndex& viewIndex) const { return m_proxy->mapToSource(viewIndex); }

void CColoredListCtrl::setRowColors(const QColor& even, const QColor& odd) {
    // The cast holds only while the delegate installed in the constructor is still the view's
    // delegate.
    static_cast<RowColorDelegate*>(itemDelegate())->setColors(even, odd);
    QPalette p = palette();
    p.setColor(QPalette::Base, even);
    p.setColor(QPalette::AlternateBase, odd);
    setPalette(p);
    viewport()->update();
}

void CColoredListCtrl::headerClicked(int column) {
    // A new column, or one last sorted descending, sorts ascending; the same column flips.
    m_ascending = column != m_sortColumn || !m_ascending;
    m_sortColumn = column;
    const Qt::SortOrder order = m_ascending ? Qt::AscendingOrder : Qt::DescendingOrder;
    m_proxy->sort(column, order);
    horizontalHeader()->setSortIndicator(column, order);
    Q_EMIT sorted(column, m_ascending);
}

} // namespace snapmend::ui
