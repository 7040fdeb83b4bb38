// The media-removed prompt: each button with and without the "until done" box gives the answer
// the engine expects, also when a worker asks through the sink.
#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <thread>

#include "ui/carve/media_removed.h"
#include "ui/qt_sink.h"

using namespace snapmend;
using namespace snapmend::ui;

// Registers the answer enum with Qt's meta-type system so QTest data columns and QCOMPARE can
// carry it.
Q_DECLARE_METATYPE(snapmend::MediaRemovedAnswer)

class MediaRemovedTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Retry with the box ticked gives RetryUntilDone. Cancel gives Cancel whether the box is
    // ticked or not, so the box only changes Retry.
    void answers_data() {
        QTest::addColumn<bool>("retry");
        QTest::addColumn<bool>("untilDone");
        QTest::addColumn<MediaRemovedAnswer>("expected");
        QTest::newRow("retry") << true << false << MediaRemovedAnswer::Retry;
        QTest::newRow("retry until done") << true << true << MediaRemovedAnswer::RetryUntilDone;
        QTest::newRow("cancel") << false << false << MediaRemovedAnswer::Cancel;
        QTest::newRow("cancel, box ticked") << false << true << MediaRemovedAnswer::Cancel;
    }
    void answers() {
        QFETCH(bool, retry);
        QFETCH(bool, untilDone);
        QFETCH(MediaRemovedAnswer, expected);
        CMediaRemoved prompt(QStringLiteral("The selected storage device is no longer available.\n\nYes: Retry"),
                             QStringLiteral("Apply this action until the searching completes"));
        prompt.untilDoneBox()->setChecked(untilDone);
        (retry ? prompt.retryButton() : prompt.cancelButton())->click();
        QCOMPARE(prompt.answer(), expected);
    }

    void workerGetsTheAnswer() {
        QtSink sink;
        QString asked;
        sink.setMediaRemovedHandler([&](const QString& q, const QString&) {
            asked = q;
            return MediaRemovedAnswer::RetryUntilDone;
        });
        // got starts as Cancel, so a worker that never receives the handler's RetryUntilDone fails
        // the last compare.
        MediaRemovedAnswer got = MediaRemovedAnswer::Cancel;
        std::jthread worker([&] { got = sink.askMediaRemoved("gone", "until done"); });
        // The worker asks from its own thread; QTRY_COMPARE keeps the GUI event loop turning until
        // the handler has seen the question, and only then does the test join.
        QTRY_COMPARE(asked, QStringLiteral("gone"));
        worker.join();
        QCOMPARE(got, MediaRemovedAnswer::RetryUntilDone);
    }
};

QTEST_MAIN(MediaRemovedTest)
#include "media_removed_test.moc"
