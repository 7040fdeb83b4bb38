// Photo Search end to end on the demo card: the page rules and their messages, a scan whose
// carved files match the command-line program's byte for byte, Back refused while it runs, and
// Stop during the first pass skipping the Thorough pass.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QUrl>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include "carving/signature_db.h"
#include "tests/ui/support/carving_window.h"
#include "tests/ui/support/mode_test.h"
#include "ui/carve/photo_search_dialog.h"
#include "ui/carve/system_image_list.h"
#include "ui/carve/thumbs_list.h"
#include "ui/carve/listed_counts.h"
#include "ui/controls/range_controls.h"

using namespace snapmend;
using namespace snapmend::ui;
using namespace snapmend::test;

namespace {
const QString kDisk = QStringLiteral("Removable Media (Disk0 - 125.51 MB)");
}

class PhotoSearchTest : public QObject {
    Q_OBJECT
    TempDir m_dir;
    std::filesystem::path m_card;
    QString m_sum;
    // Path of the file the fake opener appends to; it does not exist until the opener has run
    // once.
    QString m_opened;

private Q_SLOTS:
    void initTestCase() {
        // Points the signature folder variable at the program's folder, so every window and the
        // command-line run read their signatures from the same place.
        qputenv(carving::kSignatureFolderVariable, QByteArray::fromStdString(programDir().string()));
        m_card = m_dir / "card.img";
        QString why;
        // Every later case needs the demo card, so if it cannot be made the whole run is skipped
        // and the reason is shown.
        if (!makeDemoCard(m_card, &why)) QSKIP(qPrintable(why));
        // Stores the card's MD5 next to it; carvesAsTheCommandLineDoes checks it again after both
        // scans, which proves neither the window nor the command line wrote to the card.
        QVERIFY(shell(QStringLiteral("md5sum '%1' > '%1.md5'").arg(QString::fromStdString(m_card.string()))));
        // A desktop opener that only writes down what it was asked to open.
        const QString bin = QString::fromStdString((m_dir / "bin").string());
        m_opened = QString::fromStdString((m_dir / "opened.txt").string());
        QVERIFY(QDir().mkpath(bin));
        QFile opener(bin + QStringLiteral("/xdg-open"));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        // The script appends its first argument, one line per call, so the test can read back
        // exactly what Open Containing Folder passed to the desktop opener.
        opener.write(QStringLiteral("#!/bin/sh\necho \"$1\" >> '%1'\n").arg(m_opened).toUtf8());
        opener.close();
        QVERIFY(opener.setPermissions(opener.permissions() | QFileDevice::ExeOwner));
        // Putting the folder first on PATH makes this script win over any real xdg-open installed
        // on the machine.
        qputenv("PATH", (bin + QLatin1Char(':')).toUtf8() + qgetenv("PATH"));
    }

    void pageRules() {
        MessageBoxScript boxes;
        ModeWindow<CRawSearch> w({m_card.string()});
        QVERIFY(w.listed());
        w->nextButton()->click();
        // Next with no drive selected must leave the window on page 0, and it raises the first of
        // the two expected message boxes.
        QCOMPARE(w->page(), 0);
        w.select(kDisk);
        // A typed range stays inside the item's limits, which the Min and Max fields show.
        QCOMPARE(w->rangeControls()->minEdit()->text(), QStringLiteral("0"));
        const QString max = w->rangeControls()->maxEdit()->text();
        QVERIFY(max.toULongLong() > 1000);
        // Appending a digit makes the typed end ten times the maximum. On editingFinished the
        // field must fall back to the Max value shown.
        w->endSectorEdit()->setText(max + QStringLiteral("0"));
        Q_EMIT w->endSectorEdit()->editingFinished();
        QCOMPARE(w->endSectorEdit()->text(), max);
        // An end equal to the start is refused with the second expected box, so Next stays on page
        // 0.
        w->endSectorEdit()->setText(w->startSectorEdit()->text());
        w->nextButton()->click();
        QCOMPARE(w->page(), 0);
        w->endSectorEdit()->setText(QStringLiteral("1000"));
        w->nextButton()->click();
        QCOMPARE(w->page(), 1);
        // Thorough starts ticked on the options page.
        QVERIFY(w->thoroughBox()->isChecked());
        QCOMPARE(w->summaryList()->topLevelItem(0)->text(1), QStringLiteral("Photo Search"));
        // The hidden per-extension table: each extension once, without its dot, counted from 0.
        QVERIFY(w->extensionTable()->isHidden());
        QVERIFY(w->extensionTable()->topLevelItemCount() > 0);
        QSet<QString> extensions;
        for (int i = 0; i < w->extensionTable()->topLevelItemCount(); ++i) {
            const auto* row = w->extensionTable()->topLevelItem(i);
            QVERIFY(!row->text(0).startsWith(QLatin1Char('.')));
            QCOMPARE(row->text(1), QStringLiteral("0"));
            QCOMPARE(row->text(2), row->text(0));
            extensions.insert(row->text(0).toLower());
        }
        // Extensions were lowercased before going into the set. A set the same size as the table
        // means no extension appears twice, even when only the letter case differs.
        QCOMPARE(extensions.size(), w->extensionTable()->topLevelItemCount());
        // The summary's third row shows the 1000 typed as the end sector.
        QCOMPARE(w->summaryList()->topLevelItem(2)->text(1), QStringLiteral("1000"));
        w.shot("photo-search-options");
        // The boxes must be exactly these two, in this order. Any extra message during the page
        // changes fails the case.
        QCOMPARE(boxes.texts(), QStringList({QString::fromUtf8(kSelectDriveFirst),
                                             QString::fromUtf8(device::kEndSectorRefused.data())}));
        w->backButton()->click();
        QCOMPARE(w->page(), 0);
    }

    void carvesAsTheCommandLineDoes() {
        const QString gui = QString::fromStdString((m_dir / "gui").string());
        const QString cli = QString::fromStdString((m_dir / "cli").string());
        const QString card = QString::fromStdString(m_card.string());
        {
            MessageBoxScript boxes;
            ModeWindow<CRawSearch> w({m_card.string()});
            QVERIFY(w.listed());
            w.select(kDisk);
            w->nextButton()->click();
            QCOMPARE(w->page(), 1);
            // Trim is ticked here because the command-line run below is given --trim; both runs
            // must use the same options for diff to match.
            w->trimBox()->setChecked(true);
            w->destinationEdit()->setText(gui);
            QSignalSpy finished(w.get(), &CRawSearch::scanFinished);
            w->nextButton()->click();
            QCOMPARE(w->page(), 2);
            // Back while the scan runs must be ignored, so the page stays at 2.
            w->backButton()->click();  // refused while scanning
            QCOMPARE(w->page(), 2);
            QVERIFY(finished.wait(120000));
            QVERIFY(w->openFolderButton()->isVisible());
            QVERIFY(w->report().thoroughRan);
            w->openFolderButton()->click();
            // The opener runs as a separate process, so this polls until its file appears instead
            // of reading it at once.
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_opened), 10000);
            QFile opened(m_opened);
            QVERIFY(opened.open(QIODevice::ReadOnly));
            // trimmed drops the newline that echo wrote, and toLocalFile turns the URL the window
            // passed into a plain path for comparison.
            const QString asked = QUrl(QString::fromUtf8(opened.readAll()).trimmed()).toLocalFile();
            QCOMPARE(asked, QString::fromStdString(w->report().containingFolder));
            QVERIFY(asked.startsWith(gui));
            // Thumbnails load after the scan ends, so this waits until none are pending before it
            // compares the shown total with both passes' counts.
            QTRY_COMPARE_WITH_TIMEOUT(w->thumbsView()->pending(), 0, 30000);
            QCOMPARE(std::uint64_t(w->thumbsView()->shownTotal()), w->report().generalCount + w->report().thoroughCount);
            QVERIFY(w->thumbsView()->count() > 0);
            // The end text is in the hint line only; the status line keeps the pass's line.
            QCOMPARE(w->hintLine()->text(), QString::fromUtf8(carving::kCarveFinishedText.data()));
            QVERIFY(!w->statusLine()->text().contains(QStringLiteral("Open Containing Folder")));
            QVERIFY(w->findChild<QLabel*>(QStringLiteral("busyText"))->text().isEmpty());
            // The per-extension table was reset for the Thorough pass and counts what it found.
            std::uint64_t counted = 0;
            for (int i = 0; i < w->extensionTable()->topLevelItemCount(); ++i) {
                const auto* row = w->extensionTable()->topLevelItem(i);
                QCOMPARE(row->text(2), row->text(0));
                counted += row->text(1).toULongLong();
            }
            // Only the Thorough count is compared, because the table was emptied when the Thorough
            // pass began.
            QCOMPARE(counted, w->report().thoroughCount);
            w.shot("photo-search-results");
        }
        QString why;
        QVERIFY2(shell(QStringLiteral("'%1' photo '%2' --trim --yes --out '%3' >/dev/null").arg(SNAPMEND_CLI, card, cli),
                       &why),
                 qPrintable(why));
        // diff -r succeeds only if both trees have the same files with the same bytes.
        QVERIFY2(shell(QStringLiteral("diff -r '%1' '%2'").arg(gui, cli), &why), qPrintable(why));
        QVERIFY(shell(QStringLiteral("md5sum -c --quiet '%1.md5'").arg(card)));
    }

    // Video and Raw Search: a search with no type ticked is refused; then the same files as the
    // command line, each with its type's icon, the theme asked once per extension.
    void signatureSearches_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("command");
        QTest::newRow("video") << int(carving::CarveMode::Video) << QStringLiteral("video");
        QTest::newRow("raw") << int(carving::CarveMode::Raw) << QStringLiteral("raw");
    }
    void signatureSearches() {
        QFETCH(int, mode);
        QFETCH(QString, command);
        const QString gui = QString::fromStdString((m_dir / ("gui-" + command.toStdString())).string());
        const QString cli = QString::fromStdString((m_dir / ("cli-" + command.toStdString())).string());
        MessageBoxScript boxes;
        {
            LaunchOptions o;
            // Only the demo card is offered as a disk image.
            o.diskImages = {m_card.string()};
            o.sysfsRoot.clear();
            QPointer<CRawSearch> w = openCarvingWindow(o, carving::CarveMode(mode));
            QVERIFY(w);
            const QModelIndex disk = findLabel(*w->driveTree()->model(), kDisk);
            QVERIFY(disk.isValid());
            w->driveTree()->setCurrentIndex(disk);
            w->nextButton()->click();
            QCOMPARE(w->page(), 1);
            QVERIFY(w->extensionList()->topLevelItemCount() > 0);
            // With every type unticked, Next must refuse with kNoExtensionTicked and leave the
            // window on page 1.
            w->findChild<QPushButton*>(QStringLiteral("uncheckAll"))->click();
            w->destinationEdit()->setText(gui);
            w->nextButton()->click();
            QCOMPARE(w->page(), 1);
            QCOMPARE(boxes.texts().last(), QString::fromUtf8(carving::kNoExtensionTicked.data()));
            w->findChild<QPushButton*>(QStringLiteral("checkAll"))->click();
            for (int i = 0; i < w->extensionList()->topLevelItemCount(); ++i)
                QCOMPARE(w->extensionList()->topLevelItem(i)->checkState(0), Qt::Checked);
            QSignalSpy finished(w.data(), &CRawSearch::scanFinished);
            w->nextButton()->click();
            QCOMPARE(w->page(), 2);
            QVERIFY(finished.wait(120000));
            // Runs pending events before the result and summary lists are read.
            QCoreApplication::processEvents();
            const auto& r = w->report();
            QCOMPARE(std::uint64_t(w->resultList()->count()), r.generalCount + r.thoroughCount);
            QSet<QString> exts;
            for (int i = 0; i < w->resultList()->count(); ++i)
                exts.insert(w->resultList()->item(i)->text().section(QLatin1Char('.'), -1).toLower());
            // The icon list must ask the theme once per distinct extension. For example, three
            // .mp4 files and one .MOV give two queries.
            QCOMPARE(w->icons().queries(), exts.size());
            // One summary row per ticked type; the found counts add up to the list.
            QCOMPARE(w->typeSummary()->topLevelItemCount(), w->extensionList()->topLevelItemCount());
            std::uint64_t found = 0;
            for (int i = 0; i < w->typeSummary()->topLevelItemCount(); ++i) {
                const auto* row = w->typeSummary()->topLevelItem(i);
                // Type names in the summary are upper case.
                QCOMPARE(row->text(0), row->text(0).toUpper());
                found += row->text(1).toULongLong();
                // Column 7 is empty exactly when the type's found count is "0".
                QCOMPARE(row->text(7).isEmpty(), row->text(1) == QStringLiteral("0"));
            }
            QCOMPARE(found, r.generalCount + r.thoroughCount);
            QCOMPARE(w->listedCounts().general, r.generalCount);
            QCOMPARE(w->listedCounts().thorough, r.thoroughCount);
            // Only the type and found columns stay visible in this summary.
            for (int c = 2; c < 8; ++c) QVERIFY(w->typeSummary()->isColumnHidden(c));
            // Back empties the lists and the pass line; Back again empties the type list too, and
            // the drive page names no range.
            const QLabel* statusLine = w->statusLine();
            const auto* rangeText = w->findChild<QLabel*>(QStringLiteral("rangeText"));
            QVERIFY(!statusLine->text().isEmpty());
            w->backButton()->click();
            QCOMPARE(w->page(), 1);
            QCOMPARE(w->typeSummary()->topLevelItemCount(), 0);
            QCOMPARE(w->resultList()->count(), 0);
            QCOMPARE(statusLine->text(), QString());
            QVERIFY(!rangeText->text().isEmpty());
            w->backButton()->click();
            QCOMPARE(w->page(), 0);
            QCOMPARE(w->extensionList()->topLevelItemCount(), 0);
            QCOMPARE(rangeText->text(), QString());
            // QPointer does not own the window, so it is deleted here; the deletion clears w as
            // well.
            delete w.data();
        }
        QString why;
        // mkdir -p makes sure both folders exist even when a run carved nothing, because diff -r
        // fails on a missing folder.
        QVERIFY2(shell(QStringLiteral("'%1' %4 '%2' --yes --out '%3' >/dev/null; mkdir -p '%3' '%5'")
                           .arg(SNAPMEND_CLI, QString::fromStdString(m_card.string()), cli, command, gui),
                       &why),
                 qPrintable(why));
        QVERIFY2(shell(QStringLiteral("diff -r '%1' '%2'").arg(gui, cli), &why), qPrintable(why));
    }

    // The count arithmetic of the result list's 2000 rule.
    void listedCountsWhenCleared_data() {
        QTest::addColumn<quint64>("general");
        QTest::addColumn<quint64>("thorough");
        QTest::addColumn<int>("pass");
        QTest::addColumn<quint64>("removed");
        QTest::addColumn<quint64>("generalAfter");
        QTest::addColumn<quint64>("thoroughAfter");
        using carving::CarvePass;
        // With 2001 General rows and 2000 removed, one General row is left and Thorough stays 0.
        QTest::newRow("2001st General") << 2001ULL << 0ULL << int(CarvePass::General) << 2000ULL << 1ULL << 0ULL;
        QTest::newRow("Thorough after an earlier clearing") << 0ULL << 2001ULL << int(CarvePass::Thorough) << 2000ULL
                                                            << 0ULL << 1ULL;
        // When 2000 rows are cleared during the Thorough pass, all 1500 General rows go first and
        // then 500 Thorough rows, so 0 and 1 are left.
        QTest::newRow("Thorough clearing General rows") << 1500ULL << 501ULL << int(CarvePass::Thorough) << 2000ULL
                                                        << 0ULL << 1ULL;
        QTest::newRow("Thorough, all rows General") << 2000ULL << 1ULL << int(CarvePass::Thorough) << 2000ULL << 0ULL
                                                    << 1ULL;
    }
    void listedCountsWhenCleared() {
        QFETCH(quint64, general);
        QFETCH(quint64, thorough);
        QFETCH(int, pass);
        QFETCH(quint64, removed);
        // The counts are set straight from the row, without any window.
        ListedCounts c{general, thorough};
        c.cleared(carving::CarvePass(pass), removed);
        QTEST(quint64(c.general), "generalAfter");
        QTEST(quint64(c.thorough), "thoroughAfter");
    }

    // Files listed into a Raw window: the list is emptied when the 2001st arrives, and a file
    // closed after Stop does not empty a full list.
    void resultListClearedAfter2000_data() {
        QTest::addColumn<int>("generalFiles");
        QTest::addColumn<int>("thoroughFiles");
        QTest::addColumn<bool>("stopBeforeLast");
        QTest::addColumn<int>("listed");
        QTest::addColumn<quint64>("generalAfter");
        QTest::addColumn<quint64>("thoroughAfter");
        QTest::newRow("2000 fit") << 2000 << 0 << false << 2000 << 2000ULL << 0ULL;
        // The 2001st file empties the list and is then listed alone, so one item remains.
        QTest::newRow("2001st General") << 2001 << 0 << false << 1 << 1ULL << 0ULL;
        QTest::newRow("Thorough clears a mixed list") << 1500 << 501 << false << 1 << 0ULL << 1ULL;
        // The list is cleared at file 2001 (1500 General plus 501 Thorough), leaving 1. Files 2002
        // to 4001 bring it to 2001 again and clear it, leaving 1. Files 4002 and 4003 make 3, all
        // Thorough.
        QTest::newRow("cleared twice") << 1500 << 2503 << false << 3 << 0ULL << 3ULL;
        // Stop comes before the 2001st file, so the list keeps its 2000 rows and the late file is
        // not added.
        QTest::newRow("stopping with a full list") << 2001 << 0 << true << 2000 << 2000ULL << 0ULL;
    }
    void resultListClearedAfter2000() {
        QFETCH(int, generalFiles);
        QFETCH(int, thoroughFiles);
        QFETCH(bool, stopBeforeLast);
        LaunchOptions o;
        o.sysfsRoot.clear();
        // The window is built directly, without a scan; the loop feeds it files through
        // listCarvedFile alone.
        CRawSearch w(nullptr, o, carving::CarveMode::Raw);
        // Seeds the one summary row that the listed CR2 files are counted into, with its counts
        // starting at "0".
        w.typeSummary()->addTopLevelItem(new QTreeWidgetItem({"CR2", "0", "", "", "0", "0", "CR2", ""}));
        const int total = generalFiles + thoroughFiles;
        for (int i = 1; i <= total; ++i) {
            // stopScan runs just before the last file is listed, so only that file arrives after
            // Stop.
            if (stopBeforeLast && i == total) w.stopScan();
            const auto pass = i <= generalFiles ? carving::CarvePass::General : carving::CarvePass::Thorough;
            // Numbers are zero-padded to five digits; i=7 gives CR200007.CR2.
            const QString name = QStringLiteral("CR2%1.CR2").arg(i, 5, 10, QLatin1Char('0'));
            w.listCarvedFile(name, QStringLiteral("/out/") + name, pass);
        }
        QTEST(w.resultList()->count(), "listed");
        QTEST(quint64(w.listedCounts().general), "generalAfter");
        QTEST(quint64(w.listedCounts().thorough), "thoroughAfter");
        // The cleared notice shows only once the list has been emptied, that is, when more than
        // 2000 files were listed.
        QCOMPARE(w.clearedLabel()->isHidden(), total <= 2000);
        QCOMPARE(w.clearedLabel()->text(), QString::fromUtf8(kFilesClearedText));
        // The newest listed file is the last item; the row keeps its name, number and icon.
        const int shown = stopBeforeLast ? total - 1 : total;
        const auto* row = w.typeSummary()->topLevelItem(0);
        QCOMPARE(w.resultList()->item(w.resultList()->count() - 1)->text(), row->text(2));
        QCOMPARE(row->text(1), QString::number(shown));
        QCOMPARE(row->text(4), QString::number(shown));
        QCOMPARE(row->text(7), QStringLiteral("0"));
        // Every name shares the CR2 extension, so the theme is asked only once.
        QCOMPARE(w.icons().queries(), 1);
    }

    // Every carving window names a medium that cannot be opened and why, as the file-system
    // searches do, instead of asking for a drive to be selected.
    void aMediumThatCannotBeOpenedSaysSo_data() { addCarveModeRows(); }
    void aMediumThatCannotBeOpenedSaysSo() {
        QFETCH(int, mode);
        // This path is never created, so its image cannot be opened.
        const std::string missing = (m_dir / "gone.img").string();
        MessageBoxScript boxes;
        LaunchOptions o;
        o.diskImages = {m_card.string(), missing};
        o.sysfsRoot.clear();
        QPointer<CRawSearch> w = openCarvingWindow(o, carving::CarveMode(mode));
        QVERIFY(w);
        // The missing image is listed under its own label rather than left out of the tree.
        const QModelIndex gone = findLabel(*w->driveTree()->model(), QStringLiteral("Unreadable Media (gone.img)"));
        QVERIFY(gone.isValid());
        w->driveTree()->setCurrentIndex(gone);
        w->nextButton()->click();
        QCOMPARE(w->page(), 0);
        // Exactly one box appears; it names the path and the reason, and is not a plain request to
        // select a drive.
        QCOMPARE(boxes.texts().size(), 1);
        QVERIFY2(boxes.texts().value(0).contains(QString::fromStdString(missing)), qPrintable(boxes.texts().value(0)));
        QVERIFY(boxes.texts().value(0).contains(QStringLiteral("cannot be opened for reading")));
        delete w.data();
    }

    // One theme query per extension; every type gets an icon, and asking leaves the program's
    // theme (which the drive tree's icons come from) as it was.
    void iconsOncePerExtension() {
        const QString theme = QIcon::themeName();
        CSystemImageList icons;
        // Six names give four queries: the three .mp4 names share one, .MOV and .cr2 get one each,
        // and the name without an extension gets one.
        for (const char* name : {"VID00001.mp4", "VID00002.mp4", "CLIP.MOV", "x.mp4", "RAW00001.cr2", "noext"}) {
            const QIcon icon = icons.iconFor(QString::fromLatin1(name));
            QVERIFY2(!icon.pixmap(32, 32).isNull(), name);
        }
        QCOMPARE(icons.queries(), 4);
        // Looking up icons must not leave a different theme set.
        QCOMPARE(QIcon::themeName(), theme);
    }

    void stopSkipsThorough() {
        MessageBoxScript boxes;
        ModeWindow<CRawSearch> w({m_card.string()});
        QVERIFY(w.listed());
        w.select(kDisk);
        w->nextButton()->click();
        w->destinationEdit()->setText(QString::fromStdString((m_dir / "stopped").string()));
        QSignalSpy finished(w.get(), &CRawSearch::scanFinished);
        w->nextButton()->click();
        // Stop is clicked right after the scan starts, while the first pass runs.
        w->stopButton()->click();
        QVERIFY(finished.wait(60000));
        QVERIFY(w->report().stopped);
        // A stopped run reports that it stopped and never starts the Thorough pass.
        QVERIFY(!w->report().thoroughRan);
    }
};

// QTEST_MAIN provides main, which creates the application and runs the private slots in their
// declared order, with initTestCase first.
QTEST_MAIN(PhotoSearchTest)
#include "photo_search_test.moc"
