/*
 * Keeps a table's hidden columns at the front of its header: hideColumn moves a section to visual
 * position 0 before hiding it, and keepHiddenInFront puts back a visible column that the user
 * drags among them. m_moving makes the sectionMoved handler ignore both of these moves. Ctrl with
 * keypad plus fits every visible column to its contents.
 */
#include "ui/controls/hide_column.h"

#include <QHeaderView>
#include <QKeyEvent>

namespace snapmend::ui {

CHideColumn::CHideColumn(QWidget* parent) : QTableView(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setShowGrid(true);
    setWordWrap(false);
    verticalHeader()->hide();
    // Fixed row heights keep long lists fast.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setHighlightSections(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    connect(horizontalHeader(), &QHeaderView::sectionMoved, this, &CHideColumn::keepHiddenInFront);
}

void CHideColumn::hideColumn(int column) {
    QHeaderView* header = horizontalHeader();
    if (column < 0 || column >= header->count()) return;
    m_moving = true;
    header->moveSection(header->visualIndex(column), 0);
    m_moving = false;
    // A hidden section can be neither resized nor dragged by its divider.
    header->hideSection(column);
}

bool CHideColumn::isColumnHidden(int column) const { return horizontalHeader()->isSectionHidden(column); }

QList<int> CHideColumn::displayOrder() const {
    QList<int> order;
    const QHeaderView* header = horizontalHeader();
    // Lists logical column numbers in on-screen order, hidden ones included.
    for (int v = 0; v < header->count(); ++v) order << header->logicalIndex(v);
    return order;
}

int CHideColumn::hiddenCount() const {
    int n = 0;
    for (int c = 0; c < horizontalHeader()->count(); ++c) n += isColumnHidden(c) ? 1 : 0;
    return n;
}

// A column dropped in front of the first visible column goes to that column's place instead.
void CHideColumn::keepHiddenInFront(int logical, int, int newVisual) {
    if (m_moving || isColumnHidden(logical)) return;
    // Hidden columns fill the leftmost visual slots, so their count is the first visible slot; for
    // example, with two hidden columns, a column dropped at slot 1 is moved to slot 2.
    const int firstVisible = hiddenCount();
    if (newVisual >= firstVisible) return;
    m_moving = true;
    horizontalHeader()->moveSection(newVisual, firstVisible);
    m_moving = false;
}

void CHideColumn::fitVisibleColumns() {
    for (int c = 0; c < horizontalHeader()->count(); ++c)
        if (!isColumnHidden(c)) resizeColumnToContents(c);
}

void CHideColumn::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Plus && (event->modifiers() & Qt::ControlModifier) &&
        (event->modifiers() & Qt::KeypadModifier)) {
        fitVisibleColumns();
        return;
    }
    QTableView::keyPressEvent(event);
}

} // namespace snapmend::ui
