/*
 * Builds the start window, with one row for each recovery mode and its Go button, and hands
 * control over to a mode's window. Go shows a LoadingWindow and calls launch, which gives the
 * launcher its callbacks. The started callback closes the loading window and hides this one. The
 * finished callback shows it again and emits modeFinished, and the log-load callback refuses Go
 * while a load runs. startWithLog reads a log's header to choose Basic or Deep and launches
 * straight into it. Both exits shown here, the close box and a mode's exit callback, clean the
 * Open action's temporary folder.
 */
#include "ui/main_dialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QProgressBar>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "saving/recovery_log.h"
#include "ui/controls/small_controls.h"
#include "ui/fonts.h"
#include "ui/message_box.h"
#include "ui/services.h"

namespace snapmend::ui {

namespace {

// Set at the end of the constructor and cleared only by that same dialog's destructor, so
// instance() is null before construction and after the dialog is gone.
MainDialog* g_mainDialog = nullptr;

struct Panel {
    Mode mode;
    const char* description;
    const char* tooltip;
};

// The array order is the grid's row order; each entry's own mode picks its slot in m_goButtons, so
// this order need not follow the mode values.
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

// The first bytes of a log hold its header; the rest can be large and is the mode's to read.
constexpr qint64 kLogHeaderBytes = 1 << 20;

// Auto-fill is required for the Window colour to be painted at all; without it the widget shows
// its parent's or the style's background.
void makeWhite(QWidget* w) {
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, Qt::white);
    w->setPalette(p);
}

// owner only supplies the style whose standard icon is drawn at 16 by 16.
CMyBtn* iconButton(const QString& text, QStyle::StandardPixmap icon, QWidget* owner) {
    auto* b = new CMyBtn(text);
    b->setIcon(owner->style()->standardIcon(icon), 16, 16);
    return b;
}

} // namespace

LoadingWindow::LoadingWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_bar(new QProgressBar), m_timer(new QTimer(this)) {
    setObjectName(QStringLiteral("loadingWindow"));
    // Deleted once closed, which nulls MainDialog's QPointer to it, so closeLoadingWindow can be
    // called again harmlessly.
    setAttribute(Qt::WA_DeleteOnClose);
    makeWhite(this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Loading required information. Please wait...")));
    m_bar->setTextVisible(false);
    layout->addWidget(m_bar);
    setupProgressBar(m_bar, 0, 100, 2);
    // The bar runs round until the mode's window is ready.
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Climbs by 2 every 80 ms and drops back to 0 on the tick after it reaches the maximum, so
        // the bar never stays full.
        m_bar->setValue(m_bar->value() >= m_bar->maximum() ? 0 : m_bar->value() + 2);
    });
    m_timer->start(80);
}

MainDialog* MainDialog::instance() { return g_mainDialog; }

MainDialog::MainDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Snapmend"));
    setObjectName(QStringLiteral("mainDialog"));
    setWindowIcon(style()->standardIcon(QStyle::SP_DriveHDIcon));

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("contentPanel"));
    makeWhite(content);
    auto* panels = new QGridLayout(content);
    panels->setColumnStretch(1, 1);
    panels->setVerticalSpacing(14);
    int row = 0;
    for (const Panel& p : kPanels) {
        auto* title = new CColorStatic(modeTitle(p.mode));
        title->setBackgroundColor(Qt::white);
        title->setFont(sharedFont(SharedFont::MonoBold));
        auto* text = new CColorStatic(QString::fromUtf8(p.description));
        text->setBackgroundColor(Qt::white);
        text->setWordWrap(true);
        text->setMinimumWidth(420);
        auto* go = iconButton(QStringLiteral("Go"), QStyle::SP_ArrowForward, this);
        go->setToolTip(QString::fromUtf8(p.tooltip));
        go->setObjectName(QStringLiteral("go%1").arg(static_cast<int>(p.mode)));
        // The slot is the mode's value less one, the same mapping goButton uses to read it back.
        m_goButtons[static_cast<std::size_t>(p.mode) - 1] = go;
        // The mode is captured by value so that each button starts its own row's mode.
        connect(go, &QPushButton::clicked, this, [this, m = p.mode] { this->go(m); });
        panels->addWidget(title, row, 0, Qt::AlignTop);
        panels->addWidget(text, row, 1);
        panels->addWidget(go, row, 2, Qt::AlignVCenter);
        ++row;
    }

    auto* about = iconButton(QStringLiteral("About Us"), QStyle::SP_MessageBoxInformation, this);
    about->setObjectName(QStringLiteral("aboutUs"));
    connect(about, &QPushButton::clicked, this, [this] { showAboutDialog(this); });
    auto* help = iconButton(QStringLiteral("Need Help"), QStyle::SP_DialogHelpButton, this);
    help->setObjectName(QStringLiteral("needHelp"));
    connect(help, &QPushButton::clicked, this, [this] { showHelpDialog(this); });
    auto* exit = iconButton(QStringLiteral("Exit"), QStyle::SP_DialogCloseButton, this);
    exit->setObjectName(QStringLiteral("exit"));
    connect(exit, &QPushButton::clicked, this, &MainDialog::close);
    auto* contact = new CMyBtn(QStringLiteral("Contact us"));
    contact->setObjectName(QStringLiteral("contactUs"));
    contact->setFlat(true);
    connect(contact, &QPushButton::clicked, this, [this] { showHelpDialog(this); });

    auto* web = new CMy_Link_Static(QStringLiteral("snapmend.example"));
    connect(web, &CMy_Link_Static::clicked, this, [this] { shellOpenPath(true, websiteAddress(), this); });
    auto* support = new CMy_Link_Static(QStringLiteral("Recovery tips and support"));
    connect(support, &CMy_Link_Static::clicked, this, [this] { shellOpenPath(true, supportPageAddress(), this); });

    auto* links = new QHBoxLayout;
    links->addWidget(web);
    links->addSpacing(16);
    links->addWidget(support);
    links->addStretch();
    links->addWidget(contact);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(about);
    buttons->addWidget(help);
    buttons->addWidget(exit);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(content);
    layout->addLayout(links);
    layout->addLayout(buttons);

    auto* f1 = new QShortcut(QKeySequence::HelpContents, this);
    connect(f1, &QShortcut::activated, this, [this] { showHelpDialog(this); });

    g_mainDialog = this;
}

MainDialog::~MainDialog() {
    // A later dialog may have replaced the pointer; only this dialog's own entry is cleared.
    if (g_mainDialog == this) g_mainDialog = nullptr;
}

QPushButton* MainDialog::goButton(Mode mode) const {
    // None has no button; any other mode reads the slot the constructor filled.
    if (mode == Mode::None) return nullptr;
    return m_goButtons[static_cast<std::size_t>(mode) - 1];
}

void MainDialog::setLogLoadRunning(bool running) {
    m_logLoadRunning = running;
    // Once set, m_logLoadStarted stays true after the load ends; only clearLogLoadStarted resets
    // it.
    if (running) m_logLoadStarted = true;
    // Back while a load still runs leaves the main dialog disabled until it ends.
    if (!m_modeRunning) setEnabled(!running);
}

void MainDialog::go(Mode mode) {
    // While a log load runs, Go does nothing, not even record the mode.
    if (m_logLoadRunning) return;
    m_currentMode = mode;
    // With a mode window already up, a click only records the mode as current and opens nothing.
    if (m_modeRunning) return;
    // A Go start carries no log, so a path left over from startWithLog must not make modeStarted
    // count a log load.
    m_pendingLogPath.clear();
    auto* loading = new LoadingWindow(this);
    m_loading = loading;
    loading->adjustSize();
    loading->move(frameGeometry().center() - QPoint(loading->width() / 2, loading->height() / 2));
    loading->show();
    loading->raise();
    launch(mode, {});
}

void MainDialog::launch(Mode mode, const QString& logPath) {
    m_modeRunning = true;
    setEnabled(false);
    // Each launch starts from the command-line options and adds callbacks capturing this, so the
    // dialog must outlive the mode's window.
    LaunchOptions options = m_launch;
    options.pendingLogPath = logPath;
    options.started = [this] { modeStarted(); };
    options.finished = [this] { modeReturned(); };
    options.logLoadRunning = [this](bool running) { setLogLoadRunning(running); };
    options.showAbout = [](QWidget* over) { showAboutDialog(over); };
    options.showHelp = [](QWidget* over) { showHelpDialog(over); };
    // Leaving from a mode's window cleans up as Exit does here.
    options.exitProgram = [this] {
        saving::CleanTempFiles(m_openState.tempFolder);
        QCoreApplication::exit(0);
    };
    m_modeWindow = m_launcher(mode, this, options);
    // The launcher may already have called finished before returning; checking m_modeRunning keeps
    // modeReturned from running twice when no window comes back.
    if (!m_modeWindow && m_modeRunning) modeReturned();
}

void MainDialog::modeStarted() {
    closeLoadingWindow();
    // Only a start carrying a log path marks the log load as begun, which the splash owner polls
    // through logLoadStarted.
    if (!m_pendingLogPath.isEmpty()) m_logLoadStarted = true;
    hide();
}

void MainDialog::modeReturned() {
    m_modeRunning = false;
    closeLoadingWindow();
    // Stays disabled if a log load outlived the mode's window; setLogLoadRunning(false) enables it
    // later.
    setEnabled(!m_logLoadRunning);
    show();
    Q_EMIT modeFinished();
}

void MainDialog::closeLoadingWindow() {
    if (m_loading) m_loading->close();
}

bool MainDialog::startWithLog(const QString& path) {
    m_pendingLogPath = path;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    // Reads at most the first 1 << 20 = 1048576 bytes; a shorter file yields whatever it holds.
    const QByteArray head = file.read(kLogHeaderBytes);
    file.close();
    const auto header = saving::parseLogHeader(
        std::span<const std::byte>(reinterpret_cast<const std::byte*>(head.constData()), static_cast<std::size_t>(head.size())));
    Mode mode = Mode::None;
    // A header that fails to parse or carries no mode leaves None; a Deep log opens Deep Search
    // and any other log mode opens Basic Search.
    if (header && header->mode) mode = *header->mode == saving::LogMode::Deep ? Mode::Deep : Mode::Basic;
    // The corrupted-log notice still returns true, because false is kept for a file that cannot be
    // opened at all.
    if (mode == Mode::None) {
        if (m_splash) m_splash->close();
        m_pendingLogPath.clear();
        showMessage(this, QString::fromUtf8(saving::kLogCorrupted.data(), static_cast<qsizetype>(saving::kLogCorrupted.size())));
        return true;
    }
    m_currentMode = mode;
    launch(mode, path);
    return true;
}

void MainDialog::contextMenuEvent(QContextMenuEvent* event) {
    // Where the window menu of other desktops had it.
    QMenu menu(this);
    menu.addAction(QStringLiteral("&About Snapmend"), this, [this] { showAboutDialog(this); });
    menu.exec(event->globalPos());
}

// Escape thus goes through close() and the exit question instead of dismissing the dialog
// directly.
void MainDialog::reject() { close(); }

void MainDialog::closeEvent(QCloseEvent* event) {
    if (isMinimized()) showNormal();
    // Any answer but Yes, including an interceptor's No, ignores the close and keeps the program
    // running.
    if (askYesNo(this, QStringLiteral("Do you want to exit from Snapmend?")) != Answer::Yes) {
        event->ignore();
        return;
    }
    saving::CleanTempFiles(m_openState.tempFolder);
    event->accept();
}

} // namespace snapmend::ui
