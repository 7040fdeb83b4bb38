/*
 * Builds the prompt for a removed medium. It shows the engine's question without its Yes/No key, a
 * box for retrying until the search completes, and Cancel and Retry buttons whose clicks set the
 * answer and close the dialog. ask() runs the prompt modally and returns that answer.
 */
#include "ui/carve/media_removed.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace snapmend::ui {

CMediaRemoved::CMediaRemoved(const QString& question, const QString& untilDone, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CMediaRemoved"));
    setWindowTitle(QStringLiteral("Snapmend"));
    auto* layout = new QVBoxLayout(this);
    // The engine's text ends with the meaning of Yes and No; the buttons say it here.
    QString text = question;
    // Example: "Card gone.\n\nYes: retry" keeps "Card gone."; the search runs from the end, and a
    // marker at position 0 leaves the text whole.
    if (const auto cut = text.lastIndexOf(QStringLiteral("\n\nYes:")); cut > 0) text.truncate(cut);
    auto* label = new QLabel(text, this);
    label->setWordWrap(true);
    layout->addWidget(label);
    m_untilDone = new QCheckBox(untilDone, this);
    layout->addWidget(m_untilDone);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_retry = new QPushButton(QStringLiteral("Retry and Continue..."), this);
    m_cancel = new QPushButton(QStringLiteral("Cancel Searching"), this);
    m_retry->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_retry);
    layout->addLayout(buttons);
    connect(m_retry, &QPushButton::clicked, this, [this] {
        // The box is read at the click; closing the window any other way leaves the initial Cancel
        // answer.
        m_answer = m_untilDone->isChecked() ? MediaRemovedAnswer::RetryUntilDone : MediaRemovedAnswer::Retry;
        accept();
    });
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        m_answer = MediaRemovedAnswer::Cancel;
        reject();
    });
    setMinimumWidth(460);
}

MediaRemovedAnswer CMediaRemoved::ask(QWidget* parent, const QString& question, const QString& untilDone) {
    CMediaRemoved prompt(question, untilDone, parent);
    prompt.exec();
    return prompt.answer();
}

} // namespace snapmend::ui
