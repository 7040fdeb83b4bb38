/*
 * Shows the program's message boxes with the shared caption, or hands each call to a process-wide
 * interceptor when one is set. Every entry point checks the interceptor first and returns its
 * answer, so no dialog is created while it is set.
 */
#include "ui/message_box.h"

#include <QMessageBox>
#include <QPushButton>

namespace snapmend::ui {

namespace {

MessageBoxInterceptor& interceptor() {
    // Built on first use; an empty std::function means no interceptor, so real boxes are shown.
    static MessageBoxInterceptor hook;
    return hook;
}

QString caption() { return QString::fromUtf8(kMessageCaption.data(), static_cast<qsizetype>(kMessageCaption.size())); }

} // namespace

void setMessageBoxInterceptor(MessageBoxInterceptor hook) { interceptor() = std::move(hook); }

bool interceptNotice(const QString& text) {
    if (!interceptor()) return false;
    // The interceptor's return value is ignored for notices.
    interceptor()({MessageBoxCall::Type::Notice, MessageKind::Information, text});
    return true;
}

void showMessage(QWidget* parent, MessageKind kind, const QString& text) {
    if (interceptor()) {
        interceptor()({MessageBoxCall::Type::Notice, kind, text});
        return;
    }
    const QMessageBox::Icon icon = kind == MessageKind::Error     ? QMessageBox::Critical
                                   : kind == MessageKind::Warning ? QMessageBox::Warning
                                                                  : QMessageBox::Information;
    QMessageBox box(icon, caption(), text, QMessageBox::Ok, parent);
    box.exec();
}

Answer askYesNo(QWidget* parent, const QString& question) {
    if (interceptor()) return interceptor()({MessageBoxCall::Type::Question, MessageKind::Information, question});
    QMessageBox box(QMessageBox::Question, caption(), question, QMessageBox::Yes | QMessageBox::No, parent);
    // No is the default, so pressing Enter without choosing answers No.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

Answer askChoice(QWidget* parent, const QString& text, const QString& yesText, const QString& noText) {
    // The interceptor sees only the text, not the two button labels.
    if (interceptor()) return interceptor()({MessageBoxCall::Type::Question, MessageKind::Information, text});
    QMessageBox box(QMessageBox::Information, caption(), text, QMessageBox::NoButton, parent);
    QPushButton* yes = box.addButton(yesText, QMessageBox::AcceptRole);
    QPushButton* no = box.addButton(noText, QMessageBox::RejectRole);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    // Any close other than clicking the first button, Escape included, answers No.
    return box.clickedButton() == yes ? Answer::Yes : Answer::No;
}

} // namespace snapmend::ui
