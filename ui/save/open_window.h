// The window shown while Open extracts a file to the temporary folder.
#pragma once

#include <QDialog>

namespace snapmend::ui {

class OpenProgressWindow : public QDialog {
    Q_OBJECT
public:
    // sizeText is the file's size as the drive lists format it.
    OpenProgressWindow(const QString& name, const QString& sizeText, QWidget* parent = nullptr);

Q_SIGNALS:
    void stopClicked();
};

} // namespace snapmend::ui
