#include "ui/main_dialog.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/message_box.h"

namespace snapmend::ui {

namespace {

MainDialog* g_mainDialog = nullptr;

struct Panel {
    Mode mode;
    const char* description;
    const char* tooltip;
};

const Panel kPanels[] = {
    {Mode::Basic,
     "Basic Search is quick and recovers data in most common data loss cases on the basis of fundamental partition "
     "parameters.",
     "Start with 'Basic Search' mode"},
    {Mode::Deep,
     "Deep Search thoroughly scans the storage media to recover data even in complicated data loss cases. Deep "
     "Search may be slower than Basic Search.",
     "Start with 'Deep Search' mode"},
    {Mode::Photo,
     "This mode uses signature search algorithm to find individual photo file regardless of file system structure "
     "of storage media.",
     "Start with 'Photo Search' mode"},
    {Mode::Video,
     "Video Search mode searched for lost videos using signature search algorithm regardless of file system "
     "structure of storage media.",
     "Start with 'Video Search' mode"},
    {Mode::Raw,
     "This mode performs signature search to find Camera RAW Files (digital negative files). Generally, Such RAW "
     "files are created by professional DSLR cameras.",
     "Start with 'Raw Search' mode"},
};

} // namespace

MainDialog* MainDialog::instance() { return g_mainDialog; }

MainDialog::MainDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Snapmend"));
    setObjectName(QStringLiteral("mainDialog"));

    auto* panels = new QGridLayout;
    int row = 0;
    for (const Panel& p : kPanels) {
        auto* title = new QLabel(modeTitle(p.mode));
        auto* text = new QLabel(QString::fromUtf8(p.description));
        text->setWordWrap(true);
        auto* go = new QPushButton(QStringLiteral("Go"));
        go->setToolTip(QString::fromUtf8(p.tooltip));
        go->setObjectName(QStringLiteral("go%1").arg(static_cast<int>(p.mode)));
        m_goButtons[static_cast<std::size_t>(p.mode) - 1] = go;
        connect(go, &QPushButton::clicked, this, [this, m = p.mode] { this->go(m); });
        panels->addWidget(title, row, 0);
        panels->addWidget(text, row, 1);
        panels->addWidget(go, row, 2);
        ++row;
    }

    auto* buttons = new QHBoxLayout;
    auto* exit = new QPushButton(QStringLiteral("Exit"));
    exit->setObjectName(QStringLiteral("exit"));
    connect(exit, &QPushButton::clicked, this, &MainDialog::close);
    buttons->addStretch();
    buttons->addWidget(exit);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(panels);
    layout->addLayout(buttons);

    g_mainDialog = this;
}

MainDialog::~MainDialog() {
    if (g_mainDialog == this) g_mainDialog = nullptr;
}

QPushButton* MainDialog::goButton(Mode mode) const {
    if (mode == Mode::None) return nullptr;
    return m_goButtons[static_cast<std::size_t>(mode) - 1];
}

void MainDialog::go(Mode mode) {
    m_currentMode = mode;
    if (m_modeRunning) return;
    m_modeRunning = true;
    LaunchOptions options = m_launch;
    options.started = [this] { modeStarted(); };
    options.finished = [this] { modeReturned(); };
    m_modeWindow = launchMode(mode, this, options);
    if (!m_modeWindow) modeReturned();
}

void MainDialog::modeStarted() { hide(); }

void MainDialog::modeReturned() {
    m_modeRunning = false;
    show();
    Q_EMIT modeFinished();
}

void MainDialog::reject() { close(); }

void MainDialog::closeEvent(QCloseEvent* event) {
    if (askYesNo(this, QStringLiteral("Do you want to exit from Snapmend?")) != Answer::Yes) {
        event->ignore();
        return;
    }
    event->accept();
}

} // namespace snapmend::ui
