// Stop and the close box while the card has stopped answering: every read of it hangs for
// seconds (a library preloaded by ctest makes them), and neither may freeze the window.
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include "tests/ui/support/mode_test.h"
#include "ui/deep_search_dialog.h"

using namespace snapmend;
using namespace snapmend::ui;
using namespace snapmend::test;

class StuckReadTest : public QObject {
    Q_OBJECT
    const std::filesystem::path m_card = SNAPMEND_STUCK_CARD;
    const QString m_stallFlag = QStringLiteral(SNAPMEND_STUCK_FLAG);

private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariable("SNAPMEND_FAIL_FILE").isEmpty()) QSKIP("runs under ctest, with the failing reads preloaded");
        std::filesystem::create_directories(m_card.parent_path());
        QFile::remove(m_stallFlag);
        QString why;
        if (!makeDemoCard(m_card, &why)) QSKIP(qPrintable(why));
    }
    void cleanup() { QFile::remove(m_stallFlag); }

    void stopAndCloseReturnAtOnceWhileAReadHangs() {
        ModeWindow<CDeepSearch> w({m_card.string()});
        QVERIFY(w.listed());
        w.select(QStringLiteral("Removable Media (Disk0 - 125.51 MB)"));
        QFile flag(m_stallFlag);
        QVERIFY(flag.open(QIODevice::WriteOnly));  // from now on every read of the card hangs 3 s
        flag.close();
        w->nextButton()->click();
        QVERIFY(w->scanRunning());
        QTest::qWait(300);  // the worker is inside a read now

        QElapsedTimer clock;
        clock.start();
        w->stopButton()->click();
        QVERIFY2(clock.elapsed() < 1000, "Stop waited for the read");

        MessageBoxScript boxes;
        boxes.answers = {Answer::Yes};
        clock.restart();
        w->close();
        QVERIFY2(clock.elapsed() < 1000, "the close box waited for the read");
        QVERIFY(w.exited);
        QVERIFY(!w->isVisible());

        QFile::remove(m_stallFlag);
        QVERIFY(w.idle());  // the worker ends once its read returns, and is joined then
    }
};

QTEST_MAIN(StuckReadTest)
#include "stuck_read_test.moc"
