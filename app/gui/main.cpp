// snapmend-gui: the desktop program.
#include <QApplication>

#include "ui/application.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Snapmend"));
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    return snapmend::ui::runApplication(arguments);
}
