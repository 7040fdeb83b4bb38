// Basic Search end to end on the demo card: the drive tree with its property lists, Next, the
// recovered tree and its listing, check boxes, Back and Next again, Stop, and the guard messages.
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>

#include "tests/ui/support/mode_test.h"
#include "ui/basic_search_dialog.h"
#include "ui/check_tree.h"
#include "ui/drive_tree_view.h"

using namespace snapmend;
using namespace snapmend::ui;
using namespace snapmend::test;

// The demo card image is built once in initTestCase and shared by every test; m_dir removes it
// when the test object is destroyed.
class BasicSearchTest : public QObject {
    Q_OBJECT
    TempDir m_dir;
    std::filesystem::path m_card;

private Q_SLOTS:
    void initTestCase() {
        m_card = m_dir / "card.img";
        QString why;
        // Without a demo card every test in this class is skipped, with makeDemoCard's reason.
        if (!makeDemoCard(m_card, &why)) QSKIP(qPrintable(why));
    }

    void driveTreeListsTheCardWithPropertyLists() {
        // The guard checks at the end of the scope that listing and selecting did not write to the
        // card.
        UnchangedGuard unchanged(m_card);
        ModeWindow<CBasicSearch> w({m_card.string()});
        QVERIFY(w.listed());
        // Labels carry two spaces of indent per level of depth, so the nested items are matched
        // with their indent.
        const auto labels = treeLabels(*w->driveTree());
        QCOMPARE(labels.value(0), QStringLiteral("My Computer"));
        QVERIFY(labels.contains(QStringLiteral("  Physical Drives")));
        QVERIFY(labels.contains(QStringLiteral("    Removable Media (Disk0 - 125.51 MB)")));
        QVERIFY(labels.contains(QStringLiteral("      Partition - 1 ( FAT32 )")));
        QCOMPARE(w->hintLine()->text(), QString::fromUtf8(kHintChooseDrive));

        // The whole disk selects a HardDisk target; the partition below it selects a Partition
        // target starting at sector 2048.
        w.select(QStringLiteral("Removable Media (Disk0 - 125.51 MB)"));
        QCOMPARE(propertyValue(*w->propertyList(), "4. Capacity(size) :"), QStringLiteral("125.51 MB"));
        QCOMPARE(w->targetKind(), device::TargetKind::HardDisk);

        w.select(QStringLiteral("Partition - 1 ( FAT32 )"));
        QCOMPARE(propertyValue(*w->propertyList(), "1. Disk Number : "), QStringLiteral("0"));
        QCOMPARE(propertyValue(*w->propertyList(), "3. Partition Type : "), QStringLiteral("FAT32"));
        QCOMPARE(propertyValue(*w->propertyList(), "4. Search Mode : "), QStringLiteral("Basic Search"));
        QCOMPARE(propertyValue(*w->propertyList(), "5. Start Sector : "), QStringLiteral("2048"));
        QCOMPARE(w->targetKind(), device::TargetKind::Partition);
        w.shot("basic-drive-tree");
    }

    void nextListsTheCardAndBackThenNextGivesTheSameResults() {
        UnchangedGuard unchanged(m_card);
        ModeWindow<CBasicSearch> w({m_card.string()});
        QVERIFY(w.listed());
        w.select(QStringLiteral("Partition - 1 ( FAT32 )"));
        // runNext presses Next and returns whether the recovered tree was listed.
        QVERIFY(w.runNext());
        QCOMPARE(w->hintLine()->text(), QString::fromUtf8(kHintResults));
        const QStringList first = treeLabels(*w->recoveredTree());
        QVERIFY2(first.contains(QStringLiteral("  DCIM")), qPrintable(first.join('\n')));
        QVERIFY(first.contains(QStringLiteral("    100CANON")));
        const QStringList rootFiles = columnTexts(*w->itemList(), 0);
        QVERIFY2(rootFiles.contains(QStringLiteral("PICT0001.JPG")), qPrintable(rootFiles.join(',')));
        QVERIFY(w->statusLine()->text().contains(QStringLiteral(" Folders, ")));

        w.selectRecovered(QStringLiteral("100CANON"));
        QVERIFY(columnTexts(*w->itemList(), 0).contains(QStringLiteral("Holiday at the lake.jpg")));
        w.shot("basic-results");

        // Back must return to choosing a drive with no scan started; the second Next must then
        // give the same tree and listing as the first.
        w->backButton()->click();
        QCOMPARE(w->startedScans(), 0);
        QCOMPARE(w->hintLine()->text(), QString::fromUtf8(kHintChooseDrive));
        w.select(QStringLiteral("Partition - 1 ( FAT32 )"));
        QVERIFY(w.runNext());
        QCOMPARE(treeLabels(*w->recoveredTree()), first);
        QCOMPARE(columnTexts(*w->itemList(), 0), rootFiles);
    }

    void checkBoxesPropagateAndReachTheCoreTree() {
        ModeWindow<CBasicSearch> w({m_card.string()});
        QVERIFY(w.listed());
        w.select(QStringLiteral("Partition - 1 ( FAT32 )"));
        QVERIFY(w.runNext());
        // This is the session's own tree, so check states are read from the model behind the
        // widget.
        auto& tree = w->session().recovered.tree;
        const ItemId canon = tree.findLabel("100CANON");
        const ItemId dcim = tree.parent(canon);
        QVERIFY(canon != kNoItem);
        Q_EMIT w->recoveredTree()->checkClicked(canon);
        QCOMPARE(tree.item(canon).stateImage, kChecked);
        // The folder above becomes fully checked only when 100CANON is its only child, otherwise
        // partly checked.
        const bool onlyChild = tree.children(dcim).size() == 1;
        QCOMPARE(tree.item(dcim).stateImage, onlyChild ? kChecked : kPartlyChecked);
        QCOMPARE(w->recoveredTree()->indexFor(canon).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        // Checked or partly checked: the click unchecks the folder and everything below it.
        Q_EMIT w->recoveredTree()->checkClicked(dcim);
        QCOMPARE(tree.item(canon).stateImage, kUnchecked);
        QCOMPARE(tree.item(dcim).stateImage, kUnchecked);
        QCOMPARE(tree.item(tree.firstItem()).stateImage, kUnchecked);
        // A click on the now unchecked folder checks every child below it.
        Q_EMIT w->recoveredTree()->checkClicked(dcim);
        for (const ItemId c : tree.children(dcim)) QCOMPARE(tree.item(c).stateImage, kChecked);
        QCOMPARE(w->recoveredTree()->indexFor(canon).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    }

    void guardsAnswerWithTheirMessages() {
        ModeWindow<CBasicSearch> w({m_card.string()});
        QVERIFY(w.listed());
        MessageBoxScript boxes;
        // Saving a log before any scan shows message 0 instead of saving.
        w->saveLog();
        QCOMPARE(boxes.texts().value(0),
                 QStringLiteral("To save the Log (index of recovered files and folders) of recovery, first you need to "
                                "scan the drive and recover the lost data."));
        w.select(QStringLiteral("Partition - 1 ( FAT32 )"));
        // Asking for a partition search with a partition selected shows message 1 and moves the
        // current item to the Physical Drives group.
        w->startPartitionSearch();
        QCOMPARE(boxes.texts().value(1),
                 QStringLiteral("Select the Physical Disk (in which you want to search Partitions) from the list of "
                                "available Physical Drives in left Panel in order to search deleted or missing "
                                "Partitions."));
        QCOMPARE(w->driveTree()->currentIndex().data().toString(), QStringLiteral("Physical Drives"));
        w.select(QStringLiteral("Removable Media (Disk0 - 125.51 MB)"));
        w->nextButton()->click();  // a whole disk asks first; No goes back
        QCOMPARE(boxes.calls.back().type, MessageBoxCall::Type::Question);
        QVERIFY(boxes.texts().back().startsWith(QStringLiteral("Please select the Partition to start searching")));
        // Answering No to the question leaves no scan started.
        QCOMPARE(w->startedScans(), 0);
    }

    // A card whose partition search was stopped before it reached it keeps no partition items.
    // Basic Search on that whole disk finds its NTFS boot sectors missing, searches the disk, and
    // scans the partition found first; the drive tree is not changed by that search.
    void wholeDiskWithoutTableIsSearchedForItsPartition() {
        TempDir dir;
        const auto slow = dir / "empty.img";  // long enough to probe that the stop lands on it
        const auto bare = dir / "bare.img";
        const auto zip = sourceDir() / "tests/data/dftt/7-undel-ntfs.zip";
        // shell fills why when a command fails, which turns into the skip reason.
        QString why;
        // Big enough (sparse) that a whole disk is taken for NTFS; DFTT #7's volume at the first track.
        if (!shell(QStringLiteral("truncate -s 2T '%4' && unzip -q '%1' -d '%2' && truncate -s 40G '%3' && dd "
                                  "if='%2/7-undel-ntfs/7-ntfs-undel.dd' of='%3' bs=512 seek=63 conv=notrunc "
                                  "status=none")
                       .arg(QString::fromStdString(zip.string()), QString::fromStdString(dir.path().string()),
                            QString::fromStdString(bare.string()), QString::fromStdString(slow.string())),
                   &why))
            QSKIP(qPrintable(why));
        // Hashing terabytes of holes is slow: the volume's region and the files' times stand for it.
        const auto head = [&] {
            // The first 20 MiB of the bare image, which hold the volume written at sector 63, are
            // hashed with md5sum, and both images' modification times are printed in seconds.
            QProcess p;
            p.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), QStringLiteral("head -c 20M '%1' | md5sum; stat -c %Y '%1' '%2'")
                                               .arg(QString::fromStdString(bare.string()),
                                                    QString::fromStdString(slow.string()))});
            p.waitForFinished();
            return p.readAllStandardOutput();
        };
        // The fingerprint is taken before the window opens, so any write during the test shows in
        // the final compare.
        const QByteArray before = head();
        {
            MessageBoxScript boxes;
            ModeWindow<CBasicSearch> w({slow.string(), bare.string()});
            // Waiting up to 20 seconds for the partition search to begin makes the stop land while
            // it runs.
            QVERIFY(QTest::qWaitFor([&] { return w->partitionSearchRunning(); }, 20000));
            // The Yes answers the confirmation that stopping asks for.
            boxes.answers = {Answer::Yes};  // stop searching
            w->stopPartitionSearch();
            QVERIFY(w.listed(60000));
            const auto& drives = w->driveList();
            // Both images are listed as physical drives, the large empty one first and the bare
            // one last.
            QCOMPARE(drives.tree.children(drives.physicalGroup).size(), std::size_t{2});
            const ItemId diskItem = drives.tree.children(drives.physicalGroup).back();
            // If the search reached the bare image before the stop, the disk already has partition
            // items and the case under test is gone.
            if (drives.tree.hasChildren(diskItem)) QSKIP("the stop came after the search had reached the card");
            w.select(QString::fromStdString(drives.tree.label(diskItem)));

            boxes.answers = {Answer::Yes};  // "Search Whole Drive"
            // Searching the whole disk and then scanning the partition gets up to 120 seconds.
            QVERIFY(w.runNext(120000));
            const auto& target = w->session().target.target;
            QCOMPARE(target.fileSystem, device::FileSystem::Ntfs);
            // Sector 63 is where dd placed the volume.
            QCOMPARE(target.startSector, std::uint64_t{63});
            QVERIFY(w->findChild<QLabel*>(QStringLiteral("rangeText"))->text().startsWith(QStringLiteral("Search Range : 63 to ")));
            QVERIFY(columnTexts(*w->itemList(), 0).contains(QStringLiteral("sing1.dat")));
            // The whole-disk search must not add partition items to the drive tree.
            QVERIFY(!drives.tree.hasChildren(diskItem));
        }
        // The window is closed here, so everything it did to the images is done before the
        // fingerprints are compared.
        QCOMPARE(head(), before);
    }
};

// QTEST_MAIN creates the application object and runs each private slot of BasicSearchTest in turn,
// initTestCase first.
QTEST_MAIN(BasicSearchTest)
#include "basic_search_test.moc"
