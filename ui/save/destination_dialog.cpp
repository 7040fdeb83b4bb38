/*
 * Runs the Save As window and checks the folder it names. A function-local static keeps the last
 * accepted folder and prefills the next window with it. OK goes through tryAccept, which calls
 * validate and closes the window only when validate returns an empty string. Otherwise it shows
 * validate's text and the window stays open. The static ask builds the window, runs it modally and
 * stores the accepted folder.
 */
#include "ui/save/destination_dialog.h"

#include <filesystem>
#include <unistd.h>

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/engine_sink.h"
#include "saving/save_walk.h"
#include "ui/message_box.h"
#include "ui/save/save_texts.h"

namespace snapmend::ui {

namespace {

QString& lastDestination() {
    // Empty until the first accepted save, so the first window opens with an empty field and
    // Browse starts in the home folder. Lives for the whole program and is shared by every window.
    static QString last;
    return last;
}

} // namespace

DestinationDialog::DestinationDialog(const QString& initial, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DestinationDialog"));
    setWindowTitle(QString::fromUtf8(texts::kSaveAsCaption));
    m_path = new QLineEdit(initial, this);
    m_path->setObjectName(QStringLiteral("destination"));
    m_path->setMinimumWidth(380);
    auto* browseButton = new QPushButton(QString::fromUtf8(texts::kBrowse), this);
    browseButton->setObjectName(QString::fromUtf8(texts::kBrowse));
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("OK"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QString::fromUtf8(texts::kCancel), this);
    cancel->setObjectName(QString::fromUtf8(texts::kCancel));

    auto* explanation = new QLabel(QString::fromUtf8(texts::kSaveAsExplanation), this);
    explanation->setWordWrap(true);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(m_path, 1);
    pathRow->addWidget(browseButton);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(explanation);
    layout->addLayout(pathRow);
    layout->addLayout(buttons);

    connect(browseButton, &QPushButton::clicked, this, [this] {
        // The browser opens at the typed text. Cancel returns empty and leaves the field
        // unchanged.
        const QString chosen = browse(this, m_path->text());
        if (!chosen.isEmpty()) m_path->setText(QDir::toNativeSeparators(chosen));
    });
    connect(ok, &QPushButton::clicked, this, &DestinationDialog::tryAccept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Trimmed and cleaned, so " /mnt/out/ " becomes "/mnt/out". An empty field stays empty, which
// validate rejects.
QString DestinationDialog::destination() const { return QDir::cleanPath(m_path->text().trimmed()); }

QString DestinationDialog::browse(QWidget* parent, const QString& start) {
    return QFileDialog::getExistingDirectory(parent, QString::fromUtf8(texts::kBrowseTitle),
                                             start.isEmpty() ? QDir::homePath() : start,
                                             QFileDialog::ShowDirsOnly);
}

QString DestinationDialog::validate(const QString& path) {
    const QString invalid = QString::fromUtf8(saving::kInvalidDestination.data(),
                                              static_cast<qsizetype>(saving::kInvalidDestination.size()));
    const std::string p = path.trimmed().toStdString();
    // Only absolute paths pass: "out/files" and "" both get the invalid-destination text.
    if (p.empty() || p.front() != '/') return invalid;
    std::error_code ec;
    // Failures here are not reported on their own. The checks on the next line decide, so a folder
    // that could not be made fails as "not a directory".
    std::filesystem::create_directories(p, ec);  // the folder the user named, with its parents
    // The folder must accept both new entries (W_OK) and entering it (X_OK). A read-only folder
    // that exists is still rejected.
    if (!std::filesystem::is_directory(p, ec) || ::access(p.c_str(), W_OK | X_OK) != 0) return invalid;
    return {};
}

void DestinationDialog::tryAccept() {
    const QString problem = validate(destination());
    if (!problem.isEmpty()) {
        showMessage(this, MessageKind::Information, problem);
        return;
    }
    accept();
}

QString DestinationDialog::ask(QWidget* parent) {
    // The window starts at the last accepted folder. Cancel leaves that memory unchanged.
    DestinationDialog dialog(lastDestination(), parent);
    if (dialog.exec() != QDialog::Accepted) return {};
    lastDestination() = dialog.destination();
    return lastDestination();
}

} // namespace snapmend::ui
