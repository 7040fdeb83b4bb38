// The frame shared by the mode windows: the close box's questions, Back without results, Refresh
// refused after a scan, the no-device window, and media that cannot be opened.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "tests/ui/support/mode_test.h"
#include "ui/basic_search_dialog.h"
#include "ui/deep_search_dialog.h"
#include "ui/small_windows.h"

using namespace snapmend;
using namespace snapmend::ui;
using namespace snapmend::test;

namespace {

// The exact texts the close box is expected to show; they are compared whole, so any wording
// change in the windows must be made here too.
const QString kSaveLogQuestion = QStringLiteral(
    "Do you want to save the Recovery scanning Log (index of recovered files and folders) file?\n\nIf you have "
    "previously saved Log file of Kestrevan Recovery, you can directly load the recovery results from Log instead of "
    "scanning the drive again.");
const QString kExit = QStringLiteral("Do you want to exit from Snapmend?");

} // namespace

// initTestCase builds one demo card image in the class's temp directory, and every test opens its
// mode window over that same card.
class ModeFrameTest : public QObject {
    Q_OBJECT
    TempDir m_dir;
    std::filesystem::path m_card;

private Q_SLOTS:
    void initTestCase() {
        m_card = m_dir / "card.img";
        QString why;
        // The whole class is skipped, with the reason passed on, when the demo card cannot be
        // made.
        if (!makeDemoCard(m_card, &why)) QSKIP(qPrintable(why));
    }

    // Each engine field lands in its own control; none is guessed from its text.
    void fieldsGoToTheirControls_data() {
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("text");
        QTest::newRow("counter") << int(Field::SectorCounter) << "sectorCounter" << "42";
        // FirstSector writes to the same sectorCounter label as SectorCounter.
        QTest::newRow("first sector") << int(Field::FirstSector) << "sectorCounter" << "2048";
        QTest::newRow("of total") << int(Field::OfTotal) << "ofTotal" << "sectors scanned of total 9";
        QTest::newRow("status line") << int(Field::StatusLine) << "statusLine" << "3 Folders, 4 Files";
        // A plain number in the status line and count-like busy text still reach only their own
        // label.
        QTest::newRow("a status line that is a number") << int(Field::StatusLine) << "statusLine" << "17";
        QTest::newRow("busy text") << int(Field::BusyText) << "busyText" << "Storing Directory Information.";
        QTest::newRow("busy text that looks like counts") << int(Field::BusyText) << "busyText" << "1 Folders, 2 Files";
        QTest::newRow("hint") << int(Field::HintLine) << "hintLine" << "To Stop recovery, click on 'Stop'";
        QTest::newRow("range") << int(Field::SearchRange) << "rangeText" << "Search Range : 0 to 9";
        QTest::newRow("params counter") << int(Field::ParamsCounter) << "paramsCounter" << "512";
        QTest::newRow("params total") << int(Field::ParamsTotal) << "paramsTotal" << "/ 4096";
    }
    void fieldsGoToTheirControls() {
        QFETCH(int, field);
        QFETCH(QString, control);
        QFETCH(QString, text);
        ModeWindow<CBasicSearch> w({m_card.string()});
        // Each test waits on listed() before it touches the drive tree or the window's fields.
        QVERIFY(w.listed());
        const QStringList labels{"sectorCounter", "ofTotal", "statusLine", "busyText", "hintLine", "rangeText",
                                 "paramsCounter", "paramsTotal"};
        // Every label's text is recorded first, so each label other than the target can be checked
        // as unchanged.
        QMap<QString, QString> before;
        for (const QString& name : labels) before[name] = w->findChild<QLabel*>(name)->text();
        w->showField(Field(field), text);
        for (const QString& name : labels) {
            const QString now = w->findChild<QLabel*>(name)->text();
            if (name == control) QCOMPARE(now, text);
            else QCOMPARE(now, before[name]);
        }
    }

    // A Title field replaces the caption, showProgress(1, 4) appends 25% to that text, and an
    // empty Title brings back the original caption.
    void titleShowsProgressThenComesBack() {
        ModeWindow<CDeepSearch> w({m_card.string()});
        QVERIFY(w.listed());
        const QString caption = w->windowTitle();
        w->showField(Field::Title, QStringLiteral("Completed "));
        QCOMPARE(w->windowTitle(), QStringLiteral("Completed "));
        w->showProgress(1, 4);
        QCOMPARE(w->windowTitle(), QStringLiteral("Completed 25%"));
        w->showField(Field::Title, QString());
        QCOMPARE(w->windowTitle(), caption);
    }

    void closeBoxAsksToSaveTheLogThenToExit() {
        ModeWindow<CBasicSearch> w({m_card.string()});
        QVERIFY(w.listed());
        w.select(QStringLiteral("Partition - 1 ( FAT32 )"));
        QVERIFY(w.runNext());
        // boxes is created after the search, so its first text is the refresh refusal, and the
        // later checks take slices after that box.
        MessageBoxScript boxes;
        w->refreshTree();
        QCOMPARE(boxes.texts().value(0), QString::fromUtf8(kRefreshRefused));

        boxes.answers = {Answer::No, Answer::No};
        w->close();
        // mid(1) skips the refusal: the close box asks to save the log, then to exit, and No to
        // both keeps the window shown and the program running.
        QCOMPARE(boxes.texts().mid(1), (QStringList{kSaveLogQuestion, kExit}));
        QVERIFY(w->isVisible());
        QVERIFY(!w.exited);

        // Once the log is saved only the exit question remains; Yes ends the program.
        w->setLogSaved(true);
        boxes.answers = {Answer::Yes};
        w->close();
        // mid(3) skips the refusal and the two earlier questions, so exactly one new box, the exit
        // question, was shown.
        QCOMPARE(boxes.texts().mid(3), QStringList{kExit});
        QVERIFY(w.exited);
    }

    // Closing while a scan runs shows only the exit question, with no save-log question, and the
    // window is expected to be idle afterwards.
    void closeBoxDuringAScanAsksOnlyToExit() {
        ModeWindow<CDeepSearch> w({m_card.string()});
        QVERIFY(w.listed());
        w.select(QStringLiteral("Removable Media (Disk0 - 125.51 MB)"));
        w->nextButton()->click();
        QVERIFY(w->scanRunning());
        MessageBoxScript boxes;
        w->close();
        QCOMPARE(boxes.texts(), QStringList{kExit});
        QVERIFY(w.idle());
    }

    // Back before any results leaves the mode: the window hides at once and is deleted later, so
    // the QPointer is polled until it becomes null.
    void backWithoutResultsLeavesTheMode() {
        ModeWindow<CBasicSearch> w({m_card.string()});
        QVERIFY(w.listed());
        QPointer<CBasicSearch> window = w.get();
        w->backButton()->click();
        QVERIFY(!window->isVisible());
        QTRY_VERIFY(window.isNull());
    }

    void noDeviceWindowRetriesAndExits() {
        QStringList seen;
        // The window is modal: answer it from the event loop it runs.
        QTimer::singleShot(200, [&] {
            auto* nd = qobject_cast<CNoDevice*>(QApplication::activeModalWidget());
            if (!nd) return;
            // Every button text is gathered before any click, since clicking Exit ends the window.
            for (auto* b : nd->findChildren<QPushButton*>()) seen << b->text();
            for (auto* b : nd->findChildren<QPushButton*>())
                if (b->text() == QStringLiteral("Exit")) b->click();
        });
        // An empty media list brings up the no-device window; clicking its Exit must delete the
        // mode window.
        ModeWindow<CBasicSearch> w({});
        QPointer<CBasicSearch> window = w.get();
        QTRY_VERIFY(window.isNull());
        QVERIFY(seen.contains(QStringLiteral("Retry")));
        QVERIFY(seen.contains(QStringLiteral("Exit")));
    }

    void attachedImagesJoinTheDriveTree() {
        ModeWindow<CBasicSearch> w({m_card.string()});
        QVERIFY(w.listed());
        // Attaching the card file as an image must add its disk entry and a drive-letter entry to
        // the tree; the tree is checked as listed again afterwards.
        w->attachImage(QString::fromStdString(m_card.string()), true);
        QVERIFY(w.listed());
        const QStringList labels = treeLabels(*w->driveTree());
        QVERIFY2(labels.contains(QStringLiteral("    Removable Media (Disk0 - 125.51 MB)")), qPrintable(labels.join('\n')));
        bool drive = false;
        // Only the drive-letter prefix is fixed; the text after the opening parenthesis is not
        // compared.
        for (const QString& l : labels) drive = drive || l.startsWith(QStringLiteral("    E:\\ ("));
        QVERIFY2(drive, qPrintable(labels.join('\n')));
    }

    // A missing image file is still listed as unreadable media, with its open error as status.
    // Next and a partition search each show a box, and no scan starts.
    void aMediumThatCannotBeOpenedSaysSo() {
        const std::string missing = (m_dir / "gone.img").string();
        ModeWindow<CBasicSearch> w({m_card.string(), missing});
        QVERIFY(w.listed());
        MessageBoxScript boxes;
        w.select(QStringLiteral("Unreadable Media (gone.img)"));
        QVERIFY(propertyValue(*w->propertyList(), QStringLiteral("3. Status :"))
                    .startsWith(QStringLiteral("Cannot be opened for reading: No such file")));
        w->nextButton()->click();
        // The first box names the path of the missing file.
        QVERIFY(boxes.texts().value(0).contains(QString::fromStdString(missing)));
        w->startPartitionSearch();
        // The partition search adds exactly one more box, and startedScans stays 0.
        QCOMPARE(boxes.texts().size(), 2);
        QCOMPARE(w->startedScans(), 0);
        // The card beside it is listed as usual.
        QVERIFY(findLabel(*w->driveTree()->model(), QStringLiteral("Partition - 1 ( FAT32 )")).isValid());
    }
};

QTEST_MAIN(ModeFrameTest)
#include "mode_frame_test.moc"
