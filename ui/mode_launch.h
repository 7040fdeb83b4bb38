// The one entry from the main dialog into a recovery mode: "Go", or a log given at start.
#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "ui/media_set.h"
#include "ui/mode.h"

class QWidget;

namespace snapmend::ui {

struct LaunchOptions {
    // A recovery log to load at once, without a file dialog (empty for a plain Go).
    QString pendingLogPath;
    // Media attached on the command line, as the command-line program takes them.
    std::vector<std::string> diskImages;    // --disk: next physical disk
    std::vector<std::string> volumeImages;  // --volume: next drive letter from E:
    std::string mediaDescription;           // --media: a JSON media description
    // Called once the mode's window has set itself up (the loading window closes then).
    std::function<void()> started;
    // Called when the mode's window goes back or closes (the main dialog shows again).
    std::function<void()> finished;
    // Where removable disks are looked up in sysfs; empty lists none (tests, or images only).
    std::string sysfsRoot = "/sys";
    // The main dialog's About and Help dialogs, shown over the given window.
    std::function<void(QWidget*)> showAbout;
    std::function<void(QWidget*)> showHelp;
    // A log load of the mode started (true) or ended (false): Go waits for its end, and the main
    // dialog stays disabled if the mode's window goes back while it runs.
    std::function<void(bool)> logLoadRunning;
    // The close box's "Yes": clean up and end the program (by default the event loop ends with 0).
    std::function<void()> exitProgram;
    // Tests only: how media are tried for reading (empty: opening them), and the address of the
    // bus UDisks2 is asked on (empty: the system bus).
    std::function<OpenCheck(const std::string& path)> openCheck;
    QString udisksBusAddress;
};

// Opens the mode's window over (and instead of) the main dialog and returns it without waiting;
// nullptr when the mode has no window yet. The window deletes itself when it closes.
QWidget* launchMode(Mode mode, QWidget* mainDialog, const LaunchOptions& options);

} // namespace snapmend::ui
