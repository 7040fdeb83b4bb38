/*
 * Carries engine sink callbacks, which may come from a worker thread, over to the sink's own
 * thread. Progress, status, field and message calls are copied into lambdas and queued with
 * QMetaObject::invokeMethod, where they emit signals. Questions are answered on the sink's thread
 * too: a worker waits on a future, checking the stop token every 50 ms, and gives up with No or
 * Cancel once a stop is requested. The handlers and stop token are set under one mutex and copied
 * out before use, so no dialog runs while the lock is held.
 */
#include "ui/qt_sink.h"

#include "ui/message_box.h"

#include <QMetaObject>
#include <QThread>
#include <chrono>
#include <future>
#include <memory>

namespace snapmend::ui {

namespace {

// The explicit length is needed because a string_view need not end in a null.
QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// How often a waiting question looks at the stop token.
constexpr std::chrono::milliseconds kAnswerPoll{50};

} // namespace

QtSink::QtSink(QWidget* dialogParent, QObject* parent) : QObject(parent), m_dialogParent(dialogParent) {
    // Registered so these types can be passed through queued connections.
    qRegisterMetaType<snapmend::MessageKind>();
    qRegisterMetaType<snapmend::Field>();
}

void QtSink::setStopToken(std::stop_token token) {
    std::lock_guard lock(m_mutex);
    m_stop = std::move(token);
}

void QtSink::setMessageHandler(MessageHandler handler) {
    std::lock_guard lock(m_mutex);
    m_messageHandler = std::move(handler);
}

void QtSink::setQuestionHandler(QuestionHandler handler) {
    std::lock_guard lock(m_mutex);
    m_questionHandler = std::move(handler);
}

void QtSink::post(std::function<void()> fn) { QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection); }

void QtSink::progress(std::uint64_t done, std::uint64_t total) {
    post([this, done, total] { Q_EMIT progressChanged(done, total); });
}

void QtSink::status(std::string_view text) {
    // Text is copied on the calling thread, since the view may not outlive the call.
    post([this, t = fromUtf8(text)] { Q_EMIT statusChanged(t); });
}

void QtSink::field(Field which, std::string_view text) {
    post([this, which, t = fromUtf8(text)] { Q_EMIT fieldChanged(which, t); });
}

void QtSink::message(MessageKind kind, std::string_view text) {
    post([this, kind, t = fromUtf8(text)] { deliverMessage(kind, t); });
}

void QtSink::deliverMessage(MessageKind kind, const QString& text) {
    Q_EMIT messageShown(kind, text);
    MessageHandler handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_messageHandler;
    }
    // A set handler replaces the message box; the signal goes out either way.
    if (handler)
        handler(kind, text);
    else
        ui::showMessage(m_dialogParent, kind, text);
}

Answer QtSink::answer(const QString& question) {
    Q_EMIT questionAsked(question);
    QuestionHandler handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_questionHandler;
    }
    return handler ? handler(question) : askYesNo(m_dialogParent, question);
}

Answer QtSink::ask(std::string_view question) {
    const QString q = fromUtf8(question);
    // On the GUI thread itself, waiting for a queued answer would never end.
    if (QThread::currentThread() == thread()) return answer(q);

    std::stop_token stop;
    {
        std::lock_guard lock(m_mutex);
        stop = m_stop;
    }
    // Shared, so a late answer after the worker gave up still has somewhere to go.
    auto promise = std::make_shared<std::promise<Answer>>();
    std::future<Answer> future = promise->get_future();
    // The answer, and any dialog it opens, runs on the sink's thread.
    post([this, promise, q] { promise->set_value(answer(q)); });
    while (future.wait_for(kAnswerPoll) != std::future_status::ready) {
        // The lambda still holds the promise, so an answer arriving later is simply dropped.
        if (stop.stop_requested()) return Answer::No;
    }
    try {
        return future.get();
    } catch (const std::future_error&) {
        return Answer::No;  // the sink went away with the question unanswered
    }
}

void QtSink::setMediaRemovedHandler(MediaRemovedHandler handler) {
    std::lock_guard lock(m_mutex);
    m_mediaRemovedHandler = std::move(handler);
}

MediaRemovedAnswer QtSink::askMediaRemoved(std::string_view question, std::string_view untilDoneQuestion) {
    MediaRemovedHandler handler;
    std::stop_token stop;
    {
        std::lock_guard lock(m_mutex);
        handler = m_mediaRemovedHandler;
        stop = m_stop;
    }
    // With no handler, the base class answers.
    if (!handler) return EngineSink::askMediaRemoved(question, untilDoneQuestion);
    const QString q = fromUtf8(question);
    const QString u = fromUtf8(untilDoneQuestion);
    if (QThread::currentThread() == thread()) return handler(q, u);
    auto promise = std::make_shared<std::promise<MediaRemovedAnswer>>();
    std::future<MediaRemovedAnswer> future = promise->get_future();
    // The handler is copied into the lambda, so a later setMediaRemovedHandler() does not change
    // this question.
    post([promise, handler, q, u] { promise->set_value(handler(q, u)); });
    while (future.wait_for(kAnswerPoll) != std::future_status::ready) {
        if (stop.stop_requested()) return MediaRemovedAnswer::Cancel;
    }
    try {
        return future.get();
    } catch (const std::future_error&) {
        return MediaRemovedAnswer::Cancel;
    }
}

} // namespace snapmend::ui
