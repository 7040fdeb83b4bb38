// The engine sink of the desktop program: a worker's reports become queued signals on the GUI
// thread, and its questions are answered there while the worker waits (never with a blocking
// queued call, which would deadlock while the GUI thread joins that worker).
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <mutex>
#include <stop_token>

#include "common/engine_sink.h"

namespace snapmend::ui {

class QtSink final : public QObject, public EngineSink {
    Q_OBJECT
public:
    using MessageHandler = std::function<void(MessageKind, const QString&)>;
    using QuestionHandler = std::function<Answer(const QString&)>;
    using MediaRemovedHandler = std::function<MediaRemovedAnswer(const QString& question, const QString& untilDone)>;

    // Messages and questions go to the program's message boxes over dialogParent.
    explicit QtSink(QWidget* dialogParent = nullptr, QObject* parent = nullptr);

    // A question waits for its answer only until this token asks to stop; set it before the
    // worker starts (the worker's own token).
    void setStopToken(std::stop_token token);
    // Replace the message boxes, e.g. to show messages inside a window or to script a test.
    void setMessageHandler(MessageHandler handler);
    void setQuestionHandler(QuestionHandler handler);
    // The media-removed prompt as one three-answer dialog; without it, two Yes/No questions.
    void setMediaRemovedHandler(MediaRemovedHandler handler);

    // EngineSink, called on any thread.
    void progress(std::uint64_t done, std::uint64_t total) override;
    void status(std::string_view text) override;
    // Every named field arrives as fieldChanged, never as a status text.
    void field(Field which, std::string_view text) override;
    void message(MessageKind kind, std::string_view text) override;
    Answer ask(std::string_view question) override;
    MediaRemovedAnswer askMediaRemoved(std::string_view question, std::string_view untilDoneQuestion) override;

    // Runs fn on the GUI thread after the events already queued (for a worker's final result).
    void post(std::function<void()> fn);

Q_SIGNALS:
    void progressChanged(quint64 done, quint64 total);
    void statusChanged(const QString& text);
    void fieldChanged(snapmend::Field which, const QString& text);
    void messageShown(snapmend::MessageKind kind, const QString& text);
    void questionAsked(const QString& question);

private:
    void deliverMessage(MessageKind kind, const QString& text);
    Answer answer(const QString& question);

    QWidget* m_dialogParent;
    std::mutex m_mutex;  // guards the token and the handlers, which a worker reads
    std::stop_token m_stop;
    MessageHandler m_messageHandler;
    QuestionHandler m_questionHandler;
    MediaRemovedHandler m_mediaRemovedHandler;
};

} // namespace snapmend::ui

Q_DECLARE_METATYPE(snapmend::MessageKind)
Q_DECLARE_METATYPE(snapmend::Field)
