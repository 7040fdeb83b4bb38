// Start-up of the desktop program, in its order: shared fonts, the ".QSL" file type for the
// user's desktop, a log path from the command line with its splash, the signature-database
// check, then the main dialog.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

class QTimer;

namespace snapmend::ui {

class MainDialog;

struct CommandLine {
    QString logPath;                        // see logPathFromArguments
    std::vector<std::string> diskImages;    // --disk PATH
    std::vector<std::string> volumeImages;  // --volume PATH
    std::string mediaDescription;           // --media FILE
    int quitAfterMs = -1;                   // --quit-after MS: close by itself (checks of an installation)
};

// The arguments after the program name. The media options are taken out; what remains is the
// log path, taken whole (several words are one path), blanks trimmed, and one leading and one
// trailing double quote removed.
CommandLine parseCommandLine(const QStringList& arguments);
QString trimLogPath(const QString& text);

// The ".QSL" type for this user: a desktop entry that opens such files with programPath and a
// shared-mime-info package, under dataHome ($XDG_DATA_HOME). Files already there with the same
// content are left alone. False when a file cannot be written.
bool registerLogFileType(const QString& programPath, const QString& dataHome);
// $XDG_DATA_HOME, or ~/.local/share when it is not set.
QString userDataHome();
// The shared-mime-info package, as `cmake --install` also installs it.
extern const char* const kLogMimePackage;
inline constexpr const char* kRegistrationFailed = "Could not create or open a registrty key.";

// The small window of a start with a log: it closes itself once the mode has begun loading.
class CSplash : public QDialog {
    Q_OBJECT
public:
    explicit CSplash(MainDialog* mainDialog);

private:
    void tick();

    MainDialog* m_main;
    QTimer* m_timer;
};

// Runs start-up and the main dialog; returns the process's exit code: always 0, except that a run
// with --quit-after that did not get as far as the main dialog returns 1.
int runApplication(const QStringList& arguments);

} // namespace snapmend::ui
