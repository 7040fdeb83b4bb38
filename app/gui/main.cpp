// snapmend-gui: the desktop program.
#include <QApplication>
#include <QIcon>
#include <cstdio>

#include "ui/application.h"

namespace {

// Printed only when --help or -h is the sole argument.
constexpr const char* kUsage =
    "usage: snapmend-gui [--disk PATH]... [--volume PATH]... [--media FILE] [LOG.QSL]\n"
    "  Recovers deleted and lost photos, videos and files from memory cards and other removable\n"
    "  media. The removable disks of this machine are listed; images and devices can be added:\n"
    "  --disk PATH     attach an image or block device as the next physical disk\n"
    "  --volume PATH   attach a volume image as the next drive letter, from E:\n"
    "  --media FILE    a JSON media description, as 'snapmend drives --media' takes it\n"
    "  LOG.QSL         open a recovery log in the search mode it was saved from\n"
    "  --quit-after MS close after MS milliseconds (checks of an installation)\n";

} // namespace

int main(int argc, char** argv) {
    // Created first, since the argument list below can only be read from a live application.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Snapmend"));
    // Ties the windows to the installed desktop entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("snapmend-gui"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("snapmend")));
    QStringList arguments = QApplication::arguments();
    // Drops the program's own name, so the comparison and runApplication see only the user's
    // arguments.
    arguments.removeFirst();
    // Exact list comparison: "--help" beside any other argument is not caught here and goes on to
    // runApplication with the rest.
    if (arguments == QStringList{QStringLiteral("--help")} || arguments == QStringList{QStringLiteral("-h")}) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // The program's exit code is whatever runApplication returns.
    return snapmend::ui::runApplication(arguments);
}
