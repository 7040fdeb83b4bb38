// The program's main window: the five recovery modes, each with its "Go", and the state every
// mode shares (current mode, pending log, the Open action's temporary files).
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <array>
#include <functional>

#include "saving/open_action.h"
#include "ui/mode.h"
#include "ui/mode_launch.h"

class QProgressBar;
class QPushButton;
class QTimer;

namespace snapmend::ui {

class CMyBtn;

// "Loading required information. Please wait..." with a bar that runs round while a mode's
// window sets itself up.
class LoadingWindow : public QDialog {
    Q_OBJECT
public:
    explicit LoadingWindow(QWidget* parent);
    QProgressBar* bar() const { return m_bar; }

private:
    QProgressBar* m_bar;
    QTimer* m_timer;
};

class MainDialog : public QDialog {
    Q_OBJECT
public:
    explicit MainDialog(QWidget* parent = nullptr);
    ~MainDialog() override;

    // The one main dialog of the process, for the services other windows use; null before one exists.
    static MainDialog* instance();

    Mode currentMode() const { return m_currentMode; }
    const QString& pendingLogPath() const { return m_pendingLogPath; }
    // Media given on the command line, handed to every mode.
    void setLaunchOptions(const LaunchOptions& options) { m_launch = options; }
    // Where Open puts its temporary files and the counter in their names; cleaned at exit.
    saving::OpenState& openState() { return m_openState; }

    // A mode loading a log says so: Go is ignored meanwhile, and the main dialog stays disabled
    // if the mode's window goes back before the load ends.
    void setLogLoadRunning(bool running);
    bool logLoadRunning() const { return m_logLoadRunning; }

    // The splash of a start with a log; it closes once the mode has begun loading.
    void setSplash(QWidget* splash) { m_splash = splash; }
    bool logLoadStarted() const { return m_logLoadStarted; }
    void clearLogLoadStarted() { m_logLoadStarted = false; }

    // Opens the log's mode and loads it at once; the command-line start. Returns false when
    // the file cannot be opened (the program then ends without a word).
    bool startWithLog(const QString& path);

    // What Go calls to open a mode; launchMode unless a test puts its own.
    using Launcher = std::function<QWidget*(Mode, QWidget*, const LaunchOptions&)>;
    void setLauncher(Launcher launcher) { m_launcher = std::move(launcher); }

    QPushButton* goButton(Mode mode) const;
    LoadingWindow* loadingWindow() const { return m_loading; }
    QWidget* modeWindow() const { return m_modeWindow; }

public Q_SLOTS:
    void go(Mode mode);

Q_SIGNALS:
    // The mode's window has gone back (or never opened): the main dialog shows again.
    void modeFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void launch(Mode mode, const QString& logPath);
    void modeStarted();
    void modeReturned();
    void closeLoadingWindow();

    std::array<CMyBtn*, 5> m_goButtons{};
    Mode m_currentMode = Mode::None;
    QString m_pendingLogPath;
    LaunchOptions m_launch;
    Launcher m_launcher = launchMode;
    saving::OpenState m_openState;
    QPointer<QWidget> m_modeWindow;
    QPointer<LoadingWindow> m_loading;
    QPointer<QWidget> m_splash;
    bool m_modeRunning = false;
    bool m_logLoadRunning = false;
    bool m_logLoadStarted = false;
};

} // namespace snapmend::ui
