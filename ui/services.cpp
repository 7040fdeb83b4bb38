/*
 * Shared services behind the program's windows. Progress bars either count, adding a fixed step
 * per stepProgressBar call, or show percent, which advances only past the last percentage held in
 * one file-wide value that setupProgressBar resets. showPleaseWait and hidePleaseWait pair around
 * long work: the first disables windows and shows a reused frameless notice, the second enables
 * them again and closes the notice, which deletes it. Files and links go to the desktop, with
 * xdg-open as a fallback.
 */
#include "ui/services.h"

#include <QApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

#include "common/data_folder.h"
#include "ui/main_dialog.h"
#include "ui/message_box.h"

namespace snapmend::ui {

namespace {

// A bar that shows percent carries this property; one last percentage serves all bars, as only
// one long operation shows progress at a time.
constexpr const char* kPercentMode = "snapmendPercentMode";
// Set back to -1 by every setupProgressBar, so the first percentage computed after a setup, even
// 0, is shown.
std::int64_t g_lastPercent = -1;

QPointer<QWidget> g_pleaseWait;

} // namespace

void setupProgressBar(QProgressBar* bar, std::uint64_t start, std::uint64_t total, int step) {
    g_lastPercent = -1;
    const std::int64_t span = static_cast<std::int64_t>(total - start);
    // Counting needs total at or above start and a span no larger than this bound, which keeps it
    // inside the bar's int range. Example: start 0, total 5000 gives range 0..5000; start 10,
    // total 5 falls back to percent mode with range 0..100.
    const bool counts = total >= start && span <= 0x7FFFFFFE;
    bar->setProperty(kPercentMode, !counts);
    bar->setProperty("snapmendStep", step);
    bar->setRange(0, counts ? static_cast<int>(span) : 100);
    bar->setValue(0);
}

void stepProgressBar(QProgressBar* bar, std::uint64_t start, std::uint64_t total, std::uint64_t current) {
    if (!bar->property(kPercentMode).toBool()) {
        // Count mode ignores start, total and current: each call adds the stored step, clamped at
        // the maximum, so the caller must call once per step.
        bar->setValue(std::min(bar->maximum(), bar->value() + bar->property("snapmendStep").toInt()));
        return;
    }
    if (total <= start || current < start) return;
    // 128 bits, so that done * 100 cannot wrap.
    const auto percent = static_cast<std::int64_t>(static_cast<unsigned __int128>(current - start) * 100 / (total - start));
    // Example: start 10, total 50, current 30 gives 20 * 100 / 40 = 50; a later call that again
    // gives 50 or less changes nothing.
    if (percent > g_lastPercent) {
        g_lastPercent = percent;
        bar->setValue(static_cast<int>(std::min<std::int64_t>(percent, 100)));
    }
}

void fitToScreen(QWidget* window, QSize preferred) {
    const QScreen* screen = window->screen();
    if (!screen) {
        window->resize(preferred);
        return;
    }
    // The window manager's frame and title bar come on top of the size given here.
    constexpr int kFrameWidth = 16;
    constexpr int kFrameHeight = 48;
    const QRect free = screen->availableGeometry();
    // Example: 1024 x 768 available and 1100 x 800 preferred gives room 1008 x 720, so the window
    // becomes 1008 x 720 unless its minimum size hint is larger, in which case the hint wins.
    const QSize room(free.width() - kFrameWidth, free.height() - kFrameHeight);
    window->resize(preferred.boundedTo(room).expandedTo(window->minimumSizeHint()));
}

void showPleaseWait(QWidget* dialog, bool centre) {
    if (dialog) dialog->setEnabled(false);
    if (MainDialog* main = MainDialog::instance()) main->setEnabled(false);
    // g_pleaseWait is a QPointer and the window deletes itself on close, so after hidePleaseWait
    // the pointer is null and the next call builds a fresh one; repeated shows without a hide
    // reuse the same window.
    if (!g_pleaseWait) {
        auto* w = new QWidget(dialog ? dialog->window() : nullptr, Qt::Tool | Qt::FramelessWindowHint);
        w->setObjectName(QStringLiteral("pleaseWait"));
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->setAutoFillBackground(true);
        QPalette p = w->palette();
        p.setColor(QPalette::Window, Qt::white);
        w->setPalette(p);
        auto* layout = new QVBoxLayout(w);
        auto* text = new QLabel(QStringLiteral("It may take a while, Please wait..."));
        text->setAlignment(Qt::AlignCenter);
        layout->addWidget(text);
        w->resize(320, 60);
        g_pleaseWait = w;
    }
    if (centre && dialog) {
        const QRect r = dialog->window()->frameGeometry();
        g_pleaseWait->move(r.center() - QPoint(g_pleaseWait->width() / 2, g_pleaseWait->height() / 2));
    }
    g_pleaseWait->show();
    g_pleaseWait->raise();
    // It only informs: it takes no input.
    g_pleaseWait->setEnabled(false);
}

void hidePleaseWait(QWidget* dialog) {
    // With a dialog, only that dialog is enabled again; the main dialog is enabled only when no
    // dialog is given.
    if (dialog)
        dialog->setEnabled(true);
    else if (MainDialog* main = MainDialog::instance())
        main->setEnabled(true);
    if (g_pleaseWait) g_pleaseWait->close();
}

QWidget* pleaseWaitWindow() { return g_pleaseWait; }

namespace {

// Platforms without desktop services (off-screen, bare X servers) still have the freedesktop
// opener; hand it the address ourselves rather than doing nothing.
bool openWithDesktop(const QUrl& url) {
    if (QDesktopServices::openUrl(url)) return true;
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    return !opener.isEmpty() && QProcess::startDetached(opener, {url.toString()});
}

} // namespace

bool shellOpenPath(bool plain, const QString& path, QWidget* owner) {
    // fromUserInput turns typed text, such as a web or mail address, into a URL; without plain the
    // path is treated as a local file.
    if (plain) return openWithDesktop(QUrl::fromUserInput(path));
    if (!QFileInfo::exists(path)) {
        showMessage(owner, QStringLiteral("Does not exist."));
        return false;
    }
    return openWithDesktop(QUrl::fromLocalFile(path));
}

void createFolderPath(const QString& path) { QDir().mkpath(path); }

QString helpFilePath() {
    const QString folder = QString::fromStdString(dataFolderFor(QCoreApplication::applicationDirPath().toStdString()).string());
    return QDir(folder).filePath(QStringLiteral("Software Guide.html"));
}

void openHelpFile(QWidget* owner) { shellOpenPath(false, helpFilePath(), owner); }

QString websiteAddress() { return QStringLiteral("https://snapmend.example/"); }
QString supportPageAddress() { return QStringLiteral("https://snapmend.example/support"); }
QString supportMailAddress() { return QStringLiteral("support@snapmend.example"); }
QString salesMailAddress() { return QStringLiteral("partners@snapmend.example"); }

} // namespace snapmend::ui
