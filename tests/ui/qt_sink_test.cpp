// The Qt sink: a worker's reports arrive on the GUI thread in order, and a question neither
// blocks the GUI thread nor outlives a stop request.
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <atomic>
#include <thread>

#include "tests/ui/support/ui_test.h"
#include "ui/qt_sink.h"

using namespace snapmend;
using namespace snapmend::ui;

class QtSinkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void reportsArriveOnGuiThreadInOrder() {
        QtSink sink;
        QStringList seen;
        bool allOnGui = true;
        connect(&sink, &QtSink::statusChanged, this, [&](const QString& s) {
            allOnGui = allOnGui && QThread::currentThread() == thread();
            seen << s;
        });
        QSignalSpy progress(&sink, &QtSink::progressChanged);
        {
            std::jthread worker([&] {
                sink.status("first");
                sink.progress(5, 10);
                sink.status("second");
            });
        }
        QTRY_COMPARE(seen, (QStringList{"first", "second"}));
        QVERIFY(allOnGui);
        QCOMPARE(progress.count(), 1);
        QCOMPARE(progress.at(0).at(0).toULongLong(), 5ULL);
        QCOMPARE(progress.at(0).at(1).toULongLong(), 10ULL);
    }

    void messagesGoThroughTheProgramsMessageBox() {
        test::MessageBoxScript boxes;
        QtSink sink;
        {
            std::jthread worker([&] { sink.message(MessageKind::Information, "Scan complete"); });
        }
        QTRY_COMPARE(boxes.texts(), QStringList{"Scan complete"});
        QCOMPARE(boxes.calls[0].type, ui::MessageBoxCall::Type::Notice);
    }

    void workerWaitsForTheGuiAnswer() {
        QtSink sink;
        sink.setQuestionHandler([](const QString& q) { return q == "Continue?" ? Answer::Yes : Answer::No; });
        std::atomic<int> answer{-1};
        std::jthread worker([&] { answer = static_cast<int>(sink.ask("Continue?")); });
        QTRY_COMPARE(answer.load(), static_cast<int>(Answer::Yes));
    }

    void questionOnTheGuiThreadIsAnsweredDirectly() {
        QtSink sink;
        sink.setQuestionHandler([](const QString&) { return Answer::Yes; });
        QCOMPARE(sink.ask("Now?"), Answer::Yes);
    }

    // The GUI thread joining a worker that waits for an answer must not deadlock: stopping the
    // worker's token makes its question answer No.
    void stopEndsAWaitingQuestion() {
        QtSink sink;
        sink.setQuestionHandler([](const QString&) { return Answer::Yes; });
        std::atomic<int> answer{-1};
        {
            std::jthread worker([&](std::stop_token stop) {
                sink.setStopToken(stop);
                answer = static_cast<int>(sink.ask("Retry?"));
            });
            QThread::msleep(100);
            // leaving the scope requests stop and joins without running the event loop
        }
        QCOMPARE(answer.load(), static_cast<int>(Answer::No));
    }
};

QTEST_MAIN(QtSinkTest)
#include "qt_sink_test.moc"
