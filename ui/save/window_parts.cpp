/*
 * Helpers the save windows share: a label with an optional object name, and a Stop button row,
 * right-aligned and appended to a vertical layout.
 */
#include "ui/save/window_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/save/save_texts.h"

namespace snapmend::ui {

QLabel* newLabel(const QString& text, QWidget* parent, const char* name) {
    auto* label = new QLabel(text, parent);
    // A null name leaves the object name unset.
    if (name) label->setObjectName(QString::fromUtf8(name));
    return label;
}

QPushButton* addStopRow(QVBoxLayout* layout, QWidget* parent) {
    auto* stop = new QPushButton(QString::fromUtf8(texts::kStop), parent);
    stop->setObjectName(QString::fromUtf8(texts::kStop));
    auto* row = new QHBoxLayout;
    // The stretch pushes the Stop button to the right edge.
    row->addStretch();
    row->addWidget(stop);
    layout->addLayout(row);
    return stop;
}

} // namespace snapmend::ui
