// The message boxes of the program: every notice, refusal and question has the caption
// "Message". Tests (and a scripted run) can take the boxes over instead of clicking them.
#pragma once

#include <QString>
#include <functional>

#include "common/engine_sink.h"

class QWidget;

namespace snapmend::ui {

// A notice or refusal: information icon unless kind says otherwise.
void showMessage(QWidget* parent, MessageKind kind, const QString& text);
inline void showMessage(QWidget* parent, const QString& text) { showMessage(parent, MessageKind::Information, text); }
// A Yes/No question with the question icon and No as the default button.
Answer askYesNo(QWidget* parent, const QString& question);
// A prompt with two named buttons (information icon); Yes for the first, No for the second, which
// is also the default and the escape button. Intercepted as a question.
Answer askChoice(QWidget* parent, const QString& text, const QString& yesText, const QString& noText);

// While an interceptor is set, the functions above call it instead of showing a box; the
// question's answer is the interceptor's return value (ignored for notices).
struct MessageBoxCall {
    enum class Type { Notice, Question } type;
    MessageKind kind;
    QString text;
};
// Windows of their own that say what a message box would (the nothing-found notices): true when an
// interceptor took the text as a notice, so the window is not shown.
bool interceptNotice(const QString& text);
using MessageBoxInterceptor = std::function<Answer(const MessageBoxCall&)>;
void setMessageBoxInterceptor(MessageBoxInterceptor interceptor);

} // namespace snapmend::ui
