// The "Save As" window: where recovered files go. OK accepts only a folder that exists or can be
// made, and that can be written to.
#pragma once

#include <QDialog>

class QLineEdit;

namespace snapmend::ui {

class DestinationDialog : public QDialog {
    Q_OBJECT
public:
    explicit DestinationDialog(const QString& initial, QWidget* parent = nullptr);

    QString destination() const;
    QLineEdit* pathEdit() const { return m_path; }

    // The folder browser, titled as the Save As window asks; empty on Cancel.
    static QString browse(QWidget* parent, const QString& start);
    // Empty when path can take the recovered data, otherwise the message to show. May create
    // the folder.
    static QString validate(const QString& path);

    // The Save As window run modally; the chosen folder, or empty on Cancel. Remembers the last
    // choice for the next save.
    static QString ask(QWidget* parent);

private:
    void tryAccept();

    QLineEdit* m_path = nullptr;
};

} // namespace snapmend::ui
