// snapmend-gui: the desktop program.
#include <QApplication>

#include "ui/main_dialog.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    snapmend::ui::MainDialog dialog;
    dialog.show();
    return app.exec();
}
