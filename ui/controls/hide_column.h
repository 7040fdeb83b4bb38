// A report-style list whose columns can be hidden for good: the lists keep internal values
// (sectors, record numbers) in columns the user never sees. Hidden columns stay at the front of
// the display order and cannot be widened or dragged.
#pragma once

#include <QTableView>

namespace snapmend::ui {

class CHideColumn : public QTableView {
    Q_OBJECT
public:
    explicit CHideColumn(QWidget* parent = nullptr);

    // Moves column to the front of the display order and hides it.
    void hideColumn(int column);
    bool isColumnHidden(int column) const;
    // The logical columns in display order, hidden ones included.
    QList<int> displayOrder() const;
    // Fits every visible column to its contents (Ctrl + keypad plus).
    void fitVisibleColumns();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    int hiddenCount() const;
    void keepHiddenInFront(int logical, int oldVisual, int newVisual);

    bool m_moving = false;
};

} // namespace snapmend::ui
