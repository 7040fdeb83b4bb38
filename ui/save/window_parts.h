// Small pieces the save, open and counting windows are built from.
#pragma once

class QLabel;
class QPushButton;
class QString;
class QVBoxLayout;
class QWidget;

namespace snapmend::ui {

QLabel* newLabel(const QString& text, QWidget* parent, const char* name = nullptr);
// A "Stop" button on a row of its own at the right of the layout.
QPushButton* addStopRow(QVBoxLayout* layout, QWidget* parent);

} // namespace snapmend::ui
