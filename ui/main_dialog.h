// The program's main window: the five recovery modes, each with its "Go", and the services
// every mode shares (progress bars, the please-wait window, help, About, opening paths).
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <array>

#include "ui/mode.h"
#include "ui/mode_launch.h"

class QPushButton;

namespace snapmend::ui {

class MainDialog : public QDialog {
    Q_OBJECT
public:
    explicit MainDialog(QWidget* parent = nullptr);
    ~MainDialog() override;

    Mode currentMode() const { return m_currentMode; }
    // Media given on the command line, handed to every mode.
    void setLaunchOptions(const LaunchOptions& options) { m_launch = options; }

    QPushButton* goButton(Mode mode) const;

    // The one main dialog of the process, for the services other windows use; null before one exists.
    static MainDialog* instance();

public Q_SLOTS:
    void go(Mode mode);

Q_SIGNALS:
    void modeFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void modeStarted();
    void modeReturned();

    std::array<QPushButton*, 5> m_goButtons{};
    Mode m_currentMode = Mode::None;
    LaunchOptions m_launch;
    QPointer<QWidget> m_modeWindow;
    bool m_modeRunning = false;
};

} // namespace snapmend::ui
