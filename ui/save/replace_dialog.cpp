/*
 * Builds the Replace dialog for a name collision. It holds a read-only field with the taken path,
 * an editable field with the suggested path, an apply-to-all box and four buttons. Overwrite,
 * Rename and Skip go through answer, which fills the reply and accepts. Cancel and the close box
 * reject, which keeps the default reply.
 */
#include "ui/save/replace_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/save/save_texts.h"

namespace snapmend::ui {

namespace {

QLabel* blackOnWhite(const char* text, QWidget* parent) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    // Fixed colours, so the labels read as black on white whatever the application style is.
    label->setStyleSheet(QStringLiteral("QLabel { color: black; background: white; }"));
    return label;
}

} // namespace

ReplaceDialog::ReplaceDialog(const QString& collisionPath, const QString& suggestedPath, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QString::fromUtf8(texts::kReplaceCaption));
    setObjectName(QStringLiteral("ReplaceDialog"));
    setAutoFillBackground(true);
    // Only the Window role is set to white, so the dialog's background matches the white labels.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    m_fileName = new QLineEdit(collisionPath, this);
    m_fileName->setReadOnly(true);
    m_fileName->setObjectName(QStringLiteral("fileName"));
    m_newName = new QLineEdit(suggestedPath, this);
    m_newName->setObjectName(QStringLiteral("newFileName"));
    m_applyAll = new QCheckBox(QString::fromUtf8(texts::kReplaceApplyAll), this);
    m_applyAll->setObjectName(QStringLiteral("applyAll"));

    auto* grid = new QGridLayout;
    grid->addWidget(blackOnWhite(texts::kReplaceFileName, this), 0, 0);
    grid->addWidget(m_fileName, 0, 1);
    grid->addWidget(blackOnWhite(texts::kReplaceNewFileName, this), 1, 0);
    grid->addWidget(m_newName, 1, 1);
    grid->setColumnMinimumWidth(1, 420);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    using A = saving::CollisionAnswer;
    // Each row pairs a button's one-time answer with its apply-to-all answer. renamed picks which
    // field's text goes into the reply.
    const struct {
        const char* text;
        A one;
        A all;
        bool renamed;
    } kButtons[] = {
        {texts::kOverwrite, A::Overwrite, A::OverwriteAll, false},
        {texts::kRename, A::Rename, A::RenameAll, true},
        {texts::kSkip, A::Skip, A::SkipAll, false},
    };
    for (const auto& b : kButtons) {
        auto* button = new QPushButton(QString::fromUtf8(b.text), this);
        button->setObjectName(QString::fromUtf8(b.text));
        buttons->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, b] {
            // Rename sends the edited new name; Overwrite and Skip send the taken path. For
            // example, Rename with the box checked replies RenameAll with the new-name text.
            answer(b.one, b.all, b.renamed ? m_newName->text() : m_fileName->text());
        });
    }
    auto* cancel = new QPushButton(QString::fromUtf8(texts::kCancel), this);
    cancel->setObjectName(QString::fromUtf8(texts::kCancel));
    buttons->addWidget(cancel);
    // A rejected dialog keeps m_reply's initial value: SkipAll with cancel set.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(m_applyAll);
    layout->addLayout(buttons);
}

void ReplaceDialog::answer(saving::CollisionAnswer one, saving::CollisionAnswer all, const QString& path) {
    m_reply.answer = m_applyAll->isChecked() ? all : one;
    m_reply.path = path.toStdString();
    // A button press always clears cancel, even when the answer is a skip.
    m_reply.cancel = false;
    accept();
}

} // namespace snapmend::ui
