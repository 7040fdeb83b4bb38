// Deep Search end to end: the file-system choice and the sector range follow the selection, the
// "Unknown" refusal, a scan and its results, Stop, the partition search finding a lost partition
// (drawn green), and the logical drive search's "Recognised" items.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "tests/ui/support/mode_test.h"
#include "ui/controls/range_controls.h"
#include "ui/controls/range_slider.h"
#include "ui/deep_search_dialog.h"
#include "ui/drive_tree_view.h"

using namespace snapmend;
using namespace snapmend::ui;
using namespace snapmend::test;

namespace {

// A disk whose partition table is gone: sector 0 is empty and a FAT16 volume starts at sector 63,
// where the cylinder probe looks first.
bool makeLostPartitionDisk(const std::filesystem::path& disk, QString* why) {
    // The script makes a 64 MiB disk of zeros and formats a FAT16 volume labelled LOST. The volume
    // is sized to fill the disk from sector 63 on (67108864 − 63 × 512 = 67076608 bytes) and is
    // written there. conv=notrunc keeps the disk at 64 MiB with sector 0 still empty. set -e ends
    // the script at the first failing step.
    const QString d = QString::fromStdString(disk.string());
    return shell(QStringLiteral("set -e; truncate -s 64M '%1'; truncate -s %2 '%1.vol'; "
                                "mkfs.fat -F 16 -n LOST '%1.vol' >/dev/null; "
                                "dd if='%1.vol' of='%1' bs=512 seek=63 conv=notrunc status=none; rm '%1.vol'")
                     .arg(d)
                     .arg((64 * 1024 * 1024) - 63 * 512),
                 why);
}

} // namespace

// The demo card is built once in initTestCase and shared by the tests. Images that single tests
// make also go into m_dir.
class DeepSearchTest : public QObject {
    Q_OBJECT
    TempDir m_dir;
    std::filesystem::path m_card;

private Q_SLOTS:
    void initTestCase() {
        m_card = m_dir / "card.img";
        QString why;
        // A skip in initTestCase skips the whole class.
        if (!makeDemoCard(m_card, &why)) QSKIP(qPrintable(why));
    }

    // Selecting a node sets the file-system choice and the sector fields. The partition gives
    // 2048..262144 and the whole disk gives 0..262144, and the range controls' Min and Max follow
    // the same limits.
    void choiceAndRangeFollowTheSelection() {
        ModeWindow<CDeepSearch> w({m_card.string()});
        QVERIFY(w.listed());
        w.select(QStringLiteral("Partition - 1 ( FAT32 )"));
        QCOMPARE(w->fileSystemChoice()->currentText(), QStringLiteral("FAT32"));
        QCOMPARE(w->startSectorEdit()->text(), QStringLiteral("2048"));
        QCOMPARE(w->endSectorEdit()->text(), QStringLiteral("262144"));
        QCOMPARE(w->rangeSlider()->edges(), (std::pair<std::int64_t, std::int64_t>{2048, 262144}));
        // Typed edges are kept inside these limits (the range controls' own test).
        QCOMPARE(w->rangeControls()->minEdit()->text(), QStringLiteral("2048"));
        QCOMPARE(w->rangeControls()->maxEdit()->text(), QStringLiteral("262144"));

        w.select(QStringLiteral("Removable Media (Disk0 - 125.51 MB)"));
        QCOMPARE(w->fileSystemChoice()->currentText(), QStringLiteral("FAT32"));
        QCOMPARE(w->startSectorEdit()->text(), QStringLiteral("0"));
        QCOMPARE(w->endSectorEdit()->text(), QStringLiteral("262144"));
        QCOMPARE(w->rangeControls()->minEdit()->text(), QStringLiteral("0"));
        QCOMPARE(w->rangeControls()->maxEdit()->text(), QStringLiteral("262144"));
    }

    // The box script is made before the clicks, so texts() holds each message in the order shown.
    // Index 0 refuses choice 3, and index 1 refuses an end sector equal to the start sector, 2048.
    // Neither click starts a scan.
    void unknownFileSystemAndEmptyRangeAreRefused() {
        ModeWindow<CDeepSearch> w({m_card.string()});
        QVERIFY(w.listed());
        MessageBoxScript boxes;
        w.select(QStringLiteral("Partition - 1 ( FAT32 )"));
        w->fileSystemChoice()->setCurrentIndex(3);
        w->nextButton()->click();
        QCOMPARE(boxes.texts().value(0), QStringLiteral("Select file system type for recovery of selected drive."));
        QCOMPARE(w->startedScans(), 0);

        w->fileSystemChoice()->setCurrentIndex(1);
        w->endSectorEdit()->setText(QStringLiteral("2048"));
        w->nextButton()->click();
        QCOMPARE(boxes.texts().value(1), QString::fromUtf8("The value of \u2018End Sector\u2019 cannot be less than or "
                                                          "equal to the \u2018Start Sector\u2019 of the Drive."));
        QCOMPARE(w->startedScans(), 0);
    }

    // After Back, scanning the same partition again must give exactly the same tree. A second scan
    // therefore replaces the first one's results rather than adding to them.
    void scanOfThePartitionRebuildsItsFolders() {
        UnchangedGuard unchanged(m_card);
        ModeWindow<CDeepSearch> w({m_card.string()});
        QVERIFY(w.listed());
        w.select(QStringLiteral("Partition - 1 ( FAT32 )"));
        QVERIFY(w.runNext());
        const QStringList tree = treeLabels(*w->recoveredTree());
        // The expected label includes four leading spaces, and the whole tree is printed if the
        // check fails.
        QVERIFY2(tree.contains(QStringLiteral("    100CANON")), qPrintable(tree.join('\n')));
        QVERIFY(columnTexts(*w->itemList(), 0).contains(QStringLiteral("PICT0001.JPG")));
        w.shot("deep-results");

        w->backButton()->click();
        QVERIFY(w->fileSystemChoice()->isVisible());
        w.select(QStringLiteral("Partition - 1 ( FAT32 )"));
        QVERIFY(w.runNext());
        QCOMPARE(treeLabels(*w->recoveredTree()), tree);
    }

    // The box script is made only after Next, so its index 0 is Back's refusal while the scan
    // runs. After stop() the window must be idle, titled "Deep Search" again, with Stop hidden and
    // the results found so far under Root.
    void stopEndsTheScanWithWhatWasFound() {
        UnchangedGuard unchanged(m_card);
        ModeWindow<CDeepSearch> w({m_card.string()});
        QVERIFY(w.listed());
        w.select(QStringLiteral("Removable Media (Disk0 - 125.51 MB)"));
        w->nextButton()->click();
        QVERIFY(w->scanRunning());
        MessageBoxScript boxes;
        w->backButton()->click();  // refused while the scan runs
        QVERIFY(boxes.texts().value(0).startsWith(QStringLiteral("Disk scanning process is still going on.")));
        w->stop();
        QVERIFY(w.idle());
        QCOMPARE(w->windowTitle(), QStringLiteral("Deep Search"));
        QVERIFY(!w->stopButton()->isVisible());
        QCOMPARE(treeLabels(*w->recoveredTree()).value(0), QStringLiteral("Root"));
    }

    // Opening a window on the lost-partition disk runs the search at once, and the exact message
    // list shows it is the only box. The found partition is drawn in RGB 0, 128, 0, selected,
    // treated as a partition, and given FAT16 with start sector 63, where the volume was written.
    void partitionSearchFindsALostPartitionInGreen() {
        const auto disk = m_dir / "lost.img";
        QString why;
        if (!makeLostPartitionDisk(disk, &why)) QSKIP(qPrintable(why));
        UnchangedGuard unchanged(disk);
        MessageBoxScript boxes;
        // A removable disk without partitions is searched as soon as the window opens.
        ModeWindow<CDeepSearch> w({disk.string()});
        QVERIFY(w.listed());
        QCOMPARE(boxes.texts(), QStringList{QStringLiteral("Found 1 more partitions in selected Disk ( Disk - 0 )")});
        const QModelIndex found = findLabel(*w->driveTree()->model(), QStringLiteral("Partition - 1 ( FAT16 )"));
        QVERIFY(found.isValid());
        QCOMPARE(found.data(Qt::ForegroundRole).value<QColor>(), QColor(0, 128, 0));
        QCOMPARE(w->driveTree()->currentIndex(), found);
        QCOMPARE(w->targetKind(), device::TargetKind::Partition);
        QCOMPARE(w->fileSystemChoice()->currentText(), QStringLiteral("FAT16"));
        QCOMPARE(w->startSectorEdit()->text(), QStringLiteral("63"));
        w.shot("deep-partition-found");

        // Searching the same disk again finds nothing new.
        w.select(QStringLiteral("Removable Media (Disk0 - 62.75 MB)"));
        // While the second search runs, the button reads "Stop Searching Partitions". Once the
        // window is idle, it shows the second box and the button returns to its normal text.
        w->searchButton()->click();
        QVERIFY(w->partitionSearchRunning());
        QCOMPARE(w->searchButton()->text(), QStringLiteral("Stop Searching Partitions"));
        QVERIFY(w.idle());
        QCOMPARE(boxes.texts().value(1), QStringLiteral("No more partitions found in selected Disk ( Disk - 0 )"));
        QCOMPARE(w->searchButton()->text(), QStringLiteral("Search More Partitions"));
    }

    // The volume image is passed as a logical drive, listed as E:. Searching it adds a
    // "Recognised" node that becomes current, with one found-systems row whose column 1 names
    // FAT16. A scan of that node then gives a tree under Root.
    void logicalDriveSearchListsRecognisedFileSystems() {
        const auto vol = m_dir / "vol16.img";
        QString why;
        if (!shell(QStringLiteral("truncate -s 32M '%1' && mkfs.fat -F 16 -n OLD '%1' >/dev/null")
                       .arg(QString::fromStdString(vol.string())),
                   &why))
            QSKIP(qPrintable(why));
        UnchangedGuard unchanged(vol);
        ModeWindow<CDeepSearch> w({}, {vol.string()});
        QVERIFY(w.listed());
        MessageBoxScript boxes;
        const QModelIndex drive = findLabel(*w->driveTree()->model(), QStringLiteral("E:\\ (32.00 MB - OLD - FAT16)"));
        QVERIFY2(drive.isValid(), qPrintable(treeLabels(*w->driveTree()).join('\n')));
        w->driveTree()->setCurrentIndex(drive);
        w->searchButton()->click();
        QVERIFY(w.idle());
        QCOMPARE(boxes.texts().value(0), QStringLiteral("Found 1 more partitions in selected Drive ( Drive - E: )"));
        QCOMPARE(w->driveTree()->currentIndex().data().toString(), QStringLiteral("Recognised1 - 32 MB - FAT16"));
        QCOMPARE(w->targetKind(), device::TargetKind::Recognised);
        QCOMPARE(w->foundFsView()->topLevelItemCount(), 1);
        QCOMPARE(w->foundFsView()->topLevelItem(0)->text(1), QStringLiteral("FAT16"));
        QCOMPARE(w->fileSystemChoice()->currentText(), QStringLiteral("FAT16"));
        QVERIFY(w.runNext());
        QCOMPARE(treeLabels(*w->recoveredTree()).value(0), QStringLiteral("Root"));
    }

    // The search on a 1 GiB volume is expected still to be running when the window is destroyed,
    // and closing must not show any message box.
    void closingDuringALogicalDriveSearchWaitsForIt() {
        const auto vol = m_dir / "big16.img";
        QString why;
        if (!shell(QStringLiteral("truncate -s 1G '%1' && mkfs.fat -F 16 -n BIG '%1' >/dev/null")
                       .arg(QString::fromStdString(vol.string())),
                   &why))
            QSKIP(qPrintable(why));
        UnchangedGuard unchanged(vol);
        // The window is held in a unique_ptr so that reset() can destroy it at a chosen point.
        auto w = std::make_unique<ModeWindow<CDeepSearch>>(std::vector<std::string>{},
                                                           std::vector<std::string>{vol.string()});
        QVERIFY(w->listed());
        MessageBoxScript boxes;
        const QModelIndex drive = findLabel(*(*w)->driveTree()->model(), QStringLiteral("E:\\ (1.00 GB - BIG - FAT16)"));
        QVERIFY2(drive.isValid(), qPrintable(treeLabels(*(*w)->driveTree()).join('\n')));
        (*w)->driveTree()->setCurrentIndex(drive);
        (*w)->searchButton()->click();
        QVERIFY((*w)->partitionSearchRunning());
        w.reset();  // the window stops the search and waits for it before its lists go
        QVERIFY(boxes.texts().isEmpty());
    }
};

// QTEST_MAIN runs each private slot as a test. The .moc include builds the meta-object code for
// the class declared in this file.
QTEST_MAIN(DeepSearchTest)
#include "deep_search_test.moc"
