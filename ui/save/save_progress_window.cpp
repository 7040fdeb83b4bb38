/*
 * Fills the save windows from what the worker reports. Each SaveProgressFeed override takes the
 * mutex and overwrites its part of one SaveProgressState, so a new report replaces the last one
 * instead of queueing behind it. snapshot copies the whole state under the same lock. The GUI
 * thread hands that copy to CountingWindow::show or SaveProgressWindow::show, which only repaint
 * labels and bars built once in their constructors. The Stop buttons and close boxes of both
 * windows emit stopClicked; the save window also emits skipClicked.
 */
#include "ui/save/save_progress_window.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "saving/save_context.h"
#include "ui/save/save_texts.h"
#include "ui/save/window_parts.h"

namespace snapmend::ui {

namespace {

// Bars work in thousandths: the counts are 64-bit, a QProgressBar is int.
constexpr int kBarScale = 1000;

// Maps done/total onto the bar's 0..1000 range through long double, so 64-bit counts cannot
// overflow an int. For example, 3 of 8 files gives 3 * 1000 / 8 = 375.
void setBar(QProgressBar* bar, std::uint64_t done, std::uint64_t total) {
    // A total of zero, as before the worker's first report, leaves the bar empty instead of
    // dividing by zero.
    if (total == 0) {
        bar->setValue(0);
        return;
    }
    // Clamps the count so that a done count past total never pushes the value over the bar's
    // maximum of 1000.
    if (done > total) done = total;
    bar->setValue(static_cast<int>(static_cast<long double>(done) * kBarScale / static_cast<long double>(total)));
}

// Every bar gets the thousandths range that setBar fills. The object name makes the bar findable
// with findChild.
QProgressBar* newBar(QWidget* parent, const char* name) {
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, kBarScale);
    bar->setTextVisible(false);
    bar->setObjectName(QString::fromUtf8(name));
    return bar;
}

// The worker's std::string texts are read as UTF-8 by fromStdString.
QString q(const std::string& s) { return QString::fromStdString(s); }

} // namespace

// Copies the views into the state's own strings, so a later snapshot does not rely on the caller's
// buffers.
void SaveProgressFeed::fileShown(std::string_view shownPath, std::string_view displayName) {
    std::lock_guard lock(m_mutex);
    m_state.shownPath = shownPath;
    m_state.displayName = displayName;
}
void SaveProgressFeed::bytesText(std::string_view text) {
    std::lock_guard lock(m_mutex);
    m_state.bytes = text;
}
void SaveProgressFeed::filesText(std::string_view text) {
    std::lock_guard lock(m_mutex);
    m_state.files = text;
}
void SaveProgressFeed::currentFileBar(std::uint64_t done, std::uint64_t total) {
    std::lock_guard lock(m_mutex);
    m_state.fileDone = done;
    m_state.fileTotal = total;
}
void SaveProgressFeed::totalFilesBar(std::uint64_t done, std::uint64_t total) {
    std::lock_guard lock(m_mutex);
    m_state.filesDone = done;
    m_state.filesTotal = total;
}
// Only CountingWindow shows these two counts.
void SaveProgressFeed::counting(std::uint64_t folders, std::uint64_t files) {
    std::lock_guard lock(m_mutex);
    m_state.countedFolders = folders;
    m_state.countedFiles = files;
}
// The first folders report also sets saving, which marks the state as past counting.
void SaveProgressFeed::foldersBar(std::uint64_t done, std::uint64_t total) {
    std::lock_guard lock(m_mutex);
    m_state.saving = true;
    m_state.foldersDone = done;
    m_state.foldersTotal = total;
}
// Returns a copy taken under the lock, so the GUI thread reads strings and counts from one report
// while the worker goes on writing.
SaveProgressState SaveProgressFeed::snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

CountingWindow::CountingWindow(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CountingWindow"));
    setWindowTitle(QString::fromUtf8(texts::kSavingCaption));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(newLabel(QString::fromUtf8(texts::kCountingText), this));
    auto* grid = new QGridLayout;
    grid->addWidget(newLabel(QString::fromUtf8(texts::kTotalFiles), this), 0, 0);
    m_files = newLabel(QStringLiteral("0"), this, "totalFiles");
    grid->addWidget(m_files, 0, 1);
    grid->addWidget(newLabel(QString::fromUtf8(texts::kTotalFolders), this), 1, 0);
    m_folders = newLabel(QStringLiteral("0"), this, "totalFolders");
    grid->addWidget(m_folders, 1, 1);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    layout->addWidget(newLabel(QString::fromUtf8(texts::kGathering), this));
    // addStopRow returns the button, so it can be wired to stopClicked here.
    auto* stop = addStopRow(layout, this);
    connect(stop, &QPushButton::clicked, this, &CountingWindow::stopClicked);
    // The close box means Stop too; the window itself goes when the save ends.
    connect(this, &QDialog::rejected, this, &CountingWindow::stopClicked);
    setMinimumWidth(420);
}

// Only the two counts change; the other labels keep the texts set in the constructor.
void CountingWindow::show(const SaveProgressState& state) {
    m_files->setText(QString::number(state.countedFiles));
    m_folders->setText(QString::number(state.countedFolders));
}

SaveProgressWindow::SaveProgressWindow(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SaveProgressWindow"));
    setWindowTitle(QString::fromUtf8(texts::kSavingCaption));
    auto* group = new QGroupBox(this);
    auto* grid = new QGridLayout(group);
    grid->addWidget(newLabel(QString::fromUtf8(texts::kProgressFileName), group), 0, 0, Qt::AlignTop);
    m_name = newLabel({}, group, "fileName");
    grid->addWidget(m_name, 0, 1, 1, 2);
    grid->addWidget(newLabel(QString::fromUtf8(texts::kProgressFilePath), group), 1, 0, Qt::AlignTop);
    m_path = newLabel({}, group, "filePath");
    m_path->setWordWrap(true);
    // Reserves two lines for the path, so a long path that wraps does not make the window grow and
    // shrink from file to file.
    m_path->setMinimumHeight(m_path->fontMetrics().lineSpacing() * 2);
    grid->addWidget(m_path, 1, 1, 1, 2);

    // Each Row points at the members it fills, so one loop builds the three bar rows and sets
    // those members.
    struct Row {
        const char* label;
        const char* barName;
        const char* textName;
        const char* initial;
        QProgressBar** bar;
        QLabel** text;
    };
    const Row rows[] = {
        {texts::kCurrentFileLabel, "currentFileBar", "bytesText", "0 / 0 Bytes", &m_fileBar, &m_bytesText},
        {texts::kTotalFilesLabel, "totalFilesBar", "filesText", "0 / 0", &m_filesBar, &m_filesText},
        {texts::kTotalFoldersLabel, "totalFoldersBar", "foldersText", "0 / 0", &m_foldersBar, &m_foldersText},
    };
    // The bar rows start at grid row 2, below the name (row 0) and the path (row 1).
    int r = 2;
    for (const auto& row : rows) {
        grid->addWidget(newLabel(QString::fromUtf8(row.label), group), r, 0);
        *row.bar = newBar(group, row.barName);
        grid->addWidget(*row.bar, r, 1);
        *row.text = newLabel(QString::fromUtf8(row.initial), group, row.textName);
        (*row.text)->setMinimumWidth(170);
        grid->addWidget(*row.text, r, 2);
        ++r;
    }
    // Only the bar column stretches, so widening the window lengthens the bars while the labels
    // and texts keep their widths.
    grid->setColumnStretch(1, 1);

    m_status = newLabel({}, this, "status");
    auto* gathering = newLabel(QString::fromUtf8(texts::kGathering), this, "gathering");
    gathering->hide();

    auto* stop = new QPushButton(QString::fromUtf8(texts::kStop), this);
    // The button's object name is its caption text, so renaming kStop also renames the button.
    stop->setObjectName(QString::fromUtf8(texts::kStop));
    auto* skip = new QPushButton(QString::fromUtf8(texts::kSkip), this);
    skip->setObjectName(QString::fromUtf8(texts::kSkip));
    connect(stop, &QPushButton::clicked, this, &SaveProgressWindow::stopClicked);
    connect(skip, &QPushButton::clicked, this, &SaveProgressWindow::skipClicked);
    // Closing the window counts as Stop, not as Skip.
    connect(this, &QDialog::rejected, this, &SaveProgressWindow::stopClicked);
    auto* buttons = new QHBoxLayout;
    // The status text takes the width left over beside the buttons.
    buttons->addWidget(m_status, 1);
    buttons->addWidget(stop);
    buttons->addWidget(skip);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(gathering);
    layout->addLayout(buttons);
    setMinimumWidth(620);
}

void SaveProgressWindow::show(const SaveProgressState& s) {
    m_name->setText(q(s.displayName));
    m_path->setText(q(s.shownPath));
    setBar(m_fileBar, s.fileDone, s.fileTotal);
    m_bytesText->setText(q(s.bytes));
    setBar(m_filesBar, s.filesDone, s.filesTotal);
    m_filesText->setText(q(s.files));
    setBar(m_foldersBar, s.foldersDone, s.foldersTotal);
    // The folders text is built here from the two counts, whereas the worker sends the bytes and
    // files texts already formatted.
    m_foldersText->setText(q(saving::filesText(s.foldersDone, s.foldersTotal)));
}

void SaveProgressWindow::setStatus(const QString& text) { m_status->setText(text); }

} // namespace snapmend::ui
