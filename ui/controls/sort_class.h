// Sorting of report-style lists: CSortClass orders a list's rows by one column, as 32-bit numbers
// or as text without regard to letter case; CColoredListCtrl's header sort picks its comparison
// from what the two cells hold.
#pragma once

#include <QSortFilterProxyModel>
#include <QString>

namespace snapmend::ui {

// <0, 0, >0 as CSortClass orders two cells: numeric takes the leading decimal digits as a signed
// 32-bit value (no digits: 0); text compares without regard to case.
int compareSortCells(const QString& a, const QString& b, bool numeric);

// <0, 0, >0 as the coloured list orders two cells: both whole hexadecimal numbers, or both decimal
// numbers (optionally followed by "%"), compare as numbers; both dates or both times (as the item
// lists write them, or in the locale's short form) compare in time; otherwise as text, where
// letter case counts.
int compareListCells(const QString& a, const QString& b);

// A sorted view of a list's rows; the rows keep their texts, only their order changes.
class CSortClass : public QSortFilterProxyModel {
    Q_OBJECT
public:
    CSortClass(int column, bool numeric, QObject* parent = nullptr);
    void sort(bool ascending) { QSortFilterProxyModel::sort(m_column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder); }

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    int m_column;
    bool m_numeric;
};

} // namespace snapmend::ui
