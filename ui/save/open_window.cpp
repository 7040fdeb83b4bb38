/*
 * Builds the frameless progress window shown during Open. It shows the file's name and size, and
 * its Stop button is forwarded as stopClicked.
 */
#include "ui/save/open_window.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/save/save_texts.h"
#include "ui/save/window_parts.h"

namespace snapmend::ui {

OpenProgressWindow::OpenProgressWindow(const QString& name, const QString& sizeText, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("OpenProgressWindow"));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QString::fromUtf8(texts::kOpeningFile), this));
    auto* nameField = new QLabel(name, this);
    nameField->setObjectName(QStringLiteral("fileName"));
    nameField->setWordWrap(true);
    // Reserves two lines, so a long wrapped name does not make the window grow.
    nameField->setMinimumHeight(nameField->fontMetrics().lineSpacing() * 2);
    layout->addWidget(nameField);
    auto* size = new QLabel(QString::fromUtf8(texts::kOpeningFilePrefix) + sizeText, this);
    size->setObjectName(QStringLiteral("size"));
    layout->addWidget(size);
    layout->addWidget(new QLabel(QString::fromUtf8(texts::kMayTakeAWhile), this));
    auto* bar = new QProgressBar(this);
    // Added but kept hidden; the window shows no progress amount.
    bar->hide();
    layout->addWidget(bar);
    // addStopRow adds the Stop button to the layout and returns it.
    auto* stop = addStopRow(layout, this);
    connect(stop, &QPushButton::clicked, this, &OpenProgressWindow::stopClicked);
    setMinimumWidth(380);
}

} // namespace snapmend::ui
