/*
 * Carries out the program's start-up: argument parsing, per-user registration of the log file
 * type, the loading splash, and runApplication, which ties them together. runApplication registers
 * the type unless an installed desktop entry exists, parses the arguments, arms the optional exit
 * timer, and builds the main dialog with the media options. It then opens a splash when a log path
 * was given, checks the signature files, and only after that shows the dialog and runs the event
 * loop.
 */
#include "ui/application.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "carving/signature_db.h"
#include "ui/fonts.h"
#include "ui/main_dialog.h"
#include "ui/message_box.h"
#include "ui/save/fs_dialog_actions.h"

namespace snapmend::ui {

namespace {

// Writes path unless it already holds exactly content.
bool writeIfChanged(const QString& path, const QByteArray& content) {
    // An identical file is left untouched, so nothing is written on each start; a missing or
    // unreadable file falls through to a full rewrite.
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == content) return true;
    existing.close();
    // Parent folders are created first, because a fresh user may have no applications or
    // mime/packages folder yet.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // Success needs every byte written and flushed; a short write returns false even though the
    // file may already have changed.
    return out.write(content) == content.size() && out.flush();
}

// Desktop entries split Exec on blanks; a path holding one must be quoted.
QString execPath(const QString& programPath) {
    // Only a blank or a double quote triggers quoting: /usr/bin/app stays as it is, while /opt/my
    // app/gui becomes "/opt/my app/gui", with any backslash, double quote or dollar inside escaped
    // by a backslash.
    if (!programPath.contains(u' ') && !programPath.contains(u'"')) return programPath;
    QString quoted = programPath;
    quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\"")).replace(u'$', QStringLiteral("\\$"));
    return u'"' + quoted + u'"';
}

} // namespace

// Both globs are case-sensitive, so together they match .QSL and .qsl but not mixed forms such as
// .Qsl.
const char* const kLogMimePackage = R"(<?xml version="1.0" encoding="UTF-8"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type="application/x-snapmend-log">
    <comment>Log File</comment>
    <glob pattern="*.QSL" case-sensitive="true"/>
    <glob pattern="*.qsl" case-sensitive="true"/>
  </mime-type>
</mime-info>
)";

// Example: the text   "/home/u/my log.qsl"   gives /home/u/my log.qsl. At most one quote is
// dropped at each end, and each end is checked on its own, so a lone leading quote is removed as
// well.
QString trimLogPath(const QString& text) {
    QString path = text.trimmed();
    if (path.startsWith(u'"')) path.remove(0, 1);
    if (path.endsWith(u'"')) path.chop(1);
    return path;
}

CommandLine parseCommandLine(const QStringList& arguments) {
    CommandLine line;
    QStringList rest;
    // An option takes the next argument as its value only when one exists; otherwise the option
    // falls to the rest. Example: --disk a.img My Log.qsl gives diskImages {a.img} and the log
    // path My Log.qsl.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        // For --quit-after, a value whose toInt() is negative is not taken: with --quit-after -5
        // both words join the rest and end up in the log path.
        if (a == QLatin1String("--disk") && hasValue)
            line.diskImages.push_back(arguments[++i].toStdString());
        else if (a == QLatin1String("--volume") && hasValue)
            line.volumeImages.push_back(arguments[++i].toStdString());
        else if (a == QLatin1String("--media") && hasValue)
            line.mediaDescription = arguments[++i].toStdString();
        else if (a == QLatin1String("--quit-after") && hasValue && arguments[i + 1].toInt() >= 0)
            line.quitAfterMs = arguments[++i].toInt();
        else
            rest << a;
    }
    // The leftover words are joined with single blanks, so a path the shell split apart is put
    // back together before trimming.
    line.logPath = trimLogPath(rest.join(u' '));
    return line;
}

QString userDataHome() {
    // An empty XDG_DATA_HOME counts as unset and falls back to the home folder.
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty()) return xdg;
    return QDir::homePath() + QStringLiteral("/.local/share");
}

bool registerLogFileType(const QString& programPath, const QString& dataHome) {
    // The Exec line passes %f, a single file path, to the program; execPath quotes the program
    // path when it holds a blank or a quote.
    const QString desktop = QStringLiteral(
                                "[Desktop Entry]\nType=Application\nName=Snapmend\nComment=Recover deleted and lost "
                                "photos, videos and files from memory cards\nExec=%1 %f\nIcon=drive-removable-media\n"
                                "Terminal=false\nCategories=Utility;FileTools;\nMimeType=application/x-snapmend-log;\n")
                                .arg(execPath(programPath));
    const QByteArray mime(kLogMimePackage);

    const QString desktopPath = dataHome + QStringLiteral("/applications/snapmend-gui.desktop");
    const QString mimePath = dataHome + QStringLiteral("/mime/packages/snapmend-qsl.xml");
    QFile oldMime(mimePath);
    // The package is read before writing, because afterwards it would always match; the database
    // rebuild below must run only when the package is new or changed.
    const bool mimeWasThere = oldMime.open(QIODevice::ReadOnly) && oldMime.readAll() == mime;
    if (!writeIfChanged(desktopPath, desktop.toUtf8()) || !writeIfChanged(mimePath, mime)) return false;
    // The desktop reads its type database, not the packages: rebuild it when ours is new.
    if (!mimeWasThere && !QStandardPaths::findExecutable(QStringLiteral("update-mime-database")).isEmpty())
        QProcess::startDetached(QStringLiteral("update-mime-database"), {dataHome + QStringLiteral("/mime")});
    // A missing update-mime-database tool or a failing rebuild does not change the result: only
    // the two writes decide it.
    return true;
}

// The splash is a top-level frameless dialog with no parent and deletes itself on close, so
// runApplication never frees it.
CSplash::CSplash(MainDialog* mainDialog)
    : QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint), m_main(mainDialog), m_timer(new QTimer(this)) {
    setObjectName(QStringLiteral("splash"));
    setWindowTitle(QStringLiteral("Snapmend"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(QStringLiteral("Loading required information.\nPlease wait..."));
    text->setFont(sharedFont(SharedFont::LargeMono));
    text->setAlignment(Qt::AlignCenter);
    text->setFrameStyle(QFrame::Box);
    text->setMargin(24);
    layout->addWidget(text);
    connect(m_timer, &QTimer::timeout, this, &CSplash::tick);
    // Checks every 2000 ms; the first check comes two seconds after construction, so the splash
    // stays up at least that long.
    m_timer->start(2000);
}

void CSplash::tick() {
    // Closes when there is no main dialog or no pending log, or once loading has started, in which
    // case it also clears that flag; otherwise it waits for another tick.
    if (!m_main || m_main->pendingLogPath().isEmpty()) {
        close();
    } else if (m_main->logLoadStarted()) {
        m_main->clearLogLoadStarted();
        close();
    }
}

int runApplication(const QStringList& arguments) {
    // The shared fonts, made once.
    sharedFont(SharedFont::Title);

    // An installed program comes with the system's entry for the type; the user's copy would
    // only shadow it (and keep pointing here after an uninstall).
    const bool installed = QFileInfo::exists(QCoreApplication::applicationDirPath() +
                                             QStringLiteral("/../share/applications/snapmend-gui.desktop"));
    // A failed registration only shows a message; start-up carries on.
    if (!installed && !registerLogFileType(QCoreApplication::applicationFilePath(), userDataHome()))
        showMessage(nullptr, QString::fromLatin1(kRegistrationFailed));

    const CommandLine line = parseCommandLine(arguments);
    // exit, not quit: quit asks the windows to close, and the main dialog may refuse. It ends
    // message boxes' loops as well, so a start that stops at one still ends.
    if (line.quitAfterMs >= 0) QTimer::singleShot(line.quitAfterMs, qApp, [] { QCoreApplication::exit(0); });
    // With --quit-after, an early return gives 1, so an installation check can tell a start that
    // never reached the main dialog from one that did.
    const int notStarted = line.quitAfterMs >= 0 ? 1 : 0;
    installSaveActions();
    MainDialog dialog;
    LaunchOptions options;
    options.diskImages = line.diskImages;
    options.volumeImages = line.volumeImages;
    options.mediaDescription = line.mediaDescription;
    dialog.setLaunchOptions(options);

    if (!line.logPath.isEmpty()) {
        // The splash is shown before the signature check, so it is on screen during the check and
        // the log load.
        auto* splash = new CSplash(&dialog);
        dialog.setSplash(splash);
        splash->show();
    }

    // A failed check ends start-up before the main dialog shows; the message box runs its own loop
    // until it is dismissed or the --quit-after timer exits it.
    if (auto checked = carving::checkSignatureFiles(carving::signatureFolder()); !checked) {
        showMessage(nullptr, QString::fromStdString(checked.error().detail));
        return notStarted;
    }

    dialog.show();
    // The dialog is shown before the log is opened.
    if (!line.logPath.isEmpty() && !dialog.startWithLog(line.logPath)) {
        // The program ends without a window; a terminal at least learns why.
        std::fprintf(stderr, "snapmend-gui: cannot open the recovery log %s\n", qPrintable(line.logPath));
        return notStarted;
    }
    // The event loop's exit code is ignored, so a run that gets this far returns 0.
    QApplication::exec();
    return 0;
}

} // namespace snapmend::ui
