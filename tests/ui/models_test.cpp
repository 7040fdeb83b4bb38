// The model adapters under QAbstractItemModelTester while their tree or table grows, changes and
// is cleared, and what their views are told.
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include "ui/models/item_tree_model.h"
#include "ui/models/work_table_model.h"

using namespace snapmend;
using namespace snapmend::ui;

class ModelsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The tester checks the model's rules on every signal, while the spies count what the view is
    // told across each sync.
    void treeModelFollowsAGrowingTree() {
        ItemTree tree;
        const ItemId root = tree.insert(kNoItem, "Root");
        const ItemId dcim = tree.insert(root, "DCIM");
        // The model is built after two items already exist, so those are present from the start,
        // and only later edits are replayed by sync.
        ItemTreeModel model(&tree);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.rowCount(model.indexOf(root)), 1);

        // Children added one after another under one parent reach the view as one insertion.
        for (int i = 0; i < 100; ++i) tree.insert(dcim, "IMG_" + std::to_string(i));
        const ItemId misc = tree.insert(root, "LST_Miscellaneous");
        tree.insert(misc, "DIR_1");
        model.sync();
        // One sync replays everything: 100 children under DCIM make one insertion,
        // LST_Miscellaneous under root makes a second, and DIR_1 under it a third.
        QCOMPARE(inserted.count(), 3);
        QCOMPARE(model.rowCount(model.indexOf(dcim)), 100);
        QCOMPARE(model.indexOf(misc).data().toString(), QString("LST_Miscellaneous"));
        // Ids here follow insertion order, so DIR_1, inserted right after misc, has id misc + 1.
        QCOMPARE(model.itemOf(model.index(0, 0, model.indexOf(misc))), misc + 1);

        // A name given later is a data change, not a reset.
        tree.setLabel(dcim, "DCIM (renamed)");
        model.sync();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(model.indexOf(dcim).data().toString(), QString("DCIM (renamed)"));

        // Nothing changed: nothing said.
        model.sync();
        QCOMPARE(inserted.count(), 3);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(reset.count(), 0);

        // A removal removes rows; only clearing resets the view.
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        tree.remove(misc);
        model.sync();
        // Removing misc removes just its row under root, leaving DCIM as root's only child.
        QCOMPARE(removed.count(), 1);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(model.rowCount(model.indexOf(root)), 1);
        // clear empties the whole tree, which the model reports as one reset with no rows; a new
        // root added afterwards appears on the next sync.
        tree.clear();
        model.sync();
        QCOMPARE(reset.count(), 1);
        QCOMPARE(model.rowCount(), 0);
        const ItemId again = tree.insert(kNoItem, "Root");
        model.sync();
        QCOMPARE(model.indexOf(again).data().toString(), QString("Root"));
    }

    // State image 0 means no check box, while 1, 2 and 3 map to unchecked, checked and partly
    // checked; only items with a non-zero state are user-checkable.
    void treeModelShowsCheckStates_data() {
        QTest::addColumn<int>("stateImage");
        QTest::addColumn<QVariant>("checkState");
        QTest::newRow("none") << 0 << QVariant();
        QTest::newRow("unchecked") << 1 << QVariant(Qt::Unchecked);
        QTest::newRow("checked") << 2 << QVariant(Qt::Checked);
        QTest::newRow("partly") << 3 << QVariant(Qt::PartiallyChecked);
    }
    void treeModelShowsCheckStates() {
        QFETCH(int, stateImage);
        QFETCH(QVariant, checkState);
        ItemTree tree;
        const ItemId item = tree.insert(kNoItem, "Root");
        tree.setStateImage(item, stateImage);
        ItemTreeModel model(&tree);
        model.setCheckable(true);
        QCOMPARE(model.indexOf(item).data(Qt::CheckStateRole), checkState);
        QCOMPARE(bool(model.flags(model.indexOf(item)) & Qt::ItemIsUserCheckable), stateImage != 0);
    }

    void treeModelPassesCheckClicksToItsOwner() {
        ItemTree tree;
        const ItemId item = tree.insert(kNoItem, "Root");
        tree.setStateImage(item, 1);
        ItemTreeModel model(&tree);
        model.setCheckable(true);
        QSignalSpy clicked(&model, &ItemTreeModel::checkClicked);
        // setData leaves the tree as it is and only emits checkClicked with the item id, so the
        // check state read back is still unchecked.
        QVERIFY(model.setData(model.indexOf(item), Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked.at(0).at(0).value<ItemId>(), item);
        // The tree is the owner's to change; the view sees it after a sync.
        QCOMPARE(model.indexOf(item).data(Qt::CheckStateRole), QVariant(Qt::Unchecked));
    }

    // Scheduled syncs made during the loop are merged: nothing is inserted before the 20 ms
    // interval passes, then all ten rows arrive as one insertion.
    void treeModelBatchesScheduledSyncs() {
        ItemTree tree;
        const ItemId root = tree.insert(kNoItem, "Root");
        ItemTreeModel model(&tree);
        model.setSyncInterval(20);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        for (int i = 0; i < 10; ++i) {
            tree.insert(root, "f" + std::to_string(i));
            model.scheduleSync();
        }
        QCOMPARE(inserted.count(), 0);
        QTRY_COMPARE(inserted.count(), 1);
        QCOMPARE(model.rowCount(model.indexOf(root)), 10);
    }

    // A chain 20000 items deep, with a leaf added after the model exists, checks that sync and
    // indexOf on the deepest item finish without running out of stack.
    void deepChainDoesNotExhaustTheStack() {
        ItemTree tree;
        ItemId parent = kNoItem;
        for (int i = 0; i < 20000; ++i) parent = tree.insert(parent, "d");
        ItemTreeModel model(&tree);
        tree.insert(parent, "leaf");
        model.sync();
        QCOMPARE(model.rowCount(model.indexOf(parent)), 1);
    }

    void sortedChildrenMoveWithTheirPersistentIndexes() {
        ItemTree tree;
        const ItemId root = tree.insert(kNoItem, "Root");
        const ItemId zeta = tree.insert(root, "Zeta");
        const ItemId alpha = tree.insert(root, "Alpha");
        tree.insert(zeta, "inside");
        ItemTreeModel model(&tree);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        // The persistent index on Zeta must be moved by the sort, not invalidated, and the sort
        // must not reset the model.
        const QPersistentModelIndex kept(model.indexOf(zeta));
        tree.sortChildren(root);
        model.sync();
        QCOMPARE(reset.count(), 0);
        // Sorting puts Alpha first, so Zeta moves from row 0 to row 1; its child, inserted after
        // root, zeta and alpha, has id zeta + 2.
        QCOMPARE(kept.row(), 1);
        QCOMPARE(model.index(0, 0, model.indexOf(root)).data().toString(), QString("Alpha"));
        QCOMPARE(model.itemOf(model.index(0, 0, kept)), zeta + 2);
        QCOMPARE(model.indexOf(alpha).row(), 0);
    }

    // Random edits replayed in random batch sizes must leave the model showing exactly the tree.
    void replayedChangesShowTheTreeAsItIs() {
        // A fixed seed with a linear congruential step makes every run repeat the same edits; the
        // low 8 bits are dropped before the remainder is taken.
        std::uint32_t seed = 12345;
        const auto next = [&seed](std::uint32_t n) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) % n;
        };
        ItemTree tree;
        ItemTreeModel model(&tree);
        model.setSyncInterval(0);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        std::vector<ItemId> live;
        for (int step = 0; step < 3000; ++step) {
            // Insertions take 55 of 100 draws, renames 20, state images 10, sorts 7 and removals
            // 5; op 99 clears only one time in ten, and ops 97 and 98 do nothing.
            const std::uint32_t op = next(100);
            if (live.empty() || op < 55) {
                // About one insert in five goes to the top level, and the rest pick a live item as
                // parent.
                const ItemId parent = live.empty() || next(5) == 0 ? kNoItem : live[next(std::uint32_t(live.size()))];
                live.push_back(tree.insert(parent, "n" + std::to_string(next(50))));
            } else if (op < 75) {
                tree.setLabel(live[next(std::uint32_t(live.size()))], "renamed" + std::to_string(step));
            } else if (op < 85) {
                tree.setStateImage(live[next(std::uint32_t(live.size()))], int(next(4)));
            } else if (op < 92) {
                tree.sortChildren(live[next(std::uint32_t(live.size()))]);
            } else if (op < 97) {
                tree.remove(live[next(std::uint32_t(live.size()))]);
                // A removal can take descendants with it, so every id that is no longer valid is
                // dropped from live.
                std::erase_if(live, [&](ItemId id) { return !tree.valid(id); });
            } else if (op == 99 && next(10) == 0) {
                tree.clear();
                live.clear();
            }
            // About one step in twenty sets a batch size from 1 to 40 and waits for the scheduled
            // sync, so syncs land mid-run with many batch sizes.
            if (next(20) == 0) {
                model.setBatchSize(1 + next(40));
                model.scheduleSync();
                QTRY_VERIFY(model.synced());
            }
        }
        // A last sync applies whatever edits followed the last scheduled one.
        model.sync();
        // Walk both and compare.
        std::vector<std::pair<ItemId, QModelIndex>> pending{{kNoItem, QModelIndex()}};
        std::size_t seen = 0;
        while (!pending.empty()) {
            const auto [id, index] = pending.back();
            pending.pop_back();
            const auto& kids = tree.children(id);
            QCOMPARE(model.rowCount(index), int(kids.size()));
            for (std::size_t r = 0; r < kids.size(); ++r) {
                const QModelIndex child = model.index(int(r), 0, index);
                QCOMPARE(model.itemOf(child), kids[r]);
                QCOMPARE(child.data().toString(), QString::fromStdString(tree.label(kids[r])));
                QCOMPARE(model.parent(child), index);
                pending.emplace_back(kids[r], child);
                ++seen;
            }
        }
        QCOMPARE(seen, tree.size());
    }

    // A refreshed list is built in a tree of its own and moved over the shown one: the view starts
    // over instead of replaying the new log from where the old one ended.
    void treeModelStartsOverWhenTheTreeIsReplaced() {
        ItemTree tree;
        const ItemId root = tree.insert(kNoItem, "My Computer");
        tree.insert(root, "Locked Media (sdv)");
        tree.insert(root, "Locked Media (sdu)");
        ItemTreeModel model(&tree);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

        ItemTree rebuilt;
        const ItemId newRoot = rebuilt.insert(kNoItem, "My Computer");
        const ItemId disk = rebuilt.insert(newRoot, "Removable Media (Disk0)");
        rebuilt.insert(disk, "Partition - 1 ( FAT32 )");
        rebuilt.insert(newRoot, "Locked Media (sdu)");
        // Moving a different tree into the same object is a replacement, which the model must
        // answer with exactly one reset.
        tree = std::move(rebuilt);
        model.sync();
        QCOMPARE(reset.count(), 1);
        const QModelIndex top = model.index(0, 0);
        QCOMPARE(model.rowCount(top), 2);
        QCOMPARE(model.index(0, 0, top).data().toString(), QString("Removable Media (Disk0)"));
        QCOMPARE(model.index(1, 0, top).data().toString(), QString("Locked Media (sdu)"));
        QCOMPARE(model.rowCount(model.index(0, 0, top)), 1);
    }

    // A long listing reaches the view a batch per event-loop turn; a new listing or a clear while
    // one fills drops the rest of the old one.
    void tableModelFillsInBatches() {
        // Builds a table with Name, Type and Size columns and the given number of rows, named f0,
        // f1 and so on.
        const auto table = [](int rows) {
            WorkTable t({"Name", "Type", "Size"});
            for (int i = 0; i < rows; ++i) t.append({"f" + std::to_string(i), "JPG File", std::to_string(i)});
            return t;
        };
        WorkTableModel model;
        model.setBatchSize(100);
        // Only the first header is overridden; later columns keep the table's own names, as Size
        // at column 2 shows.
        model.setHeaderLabels({"File Name"});
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy filled(&model, &WorkTableModel::filled);

        model.setTable(table(250));
        // 250 rows in batches of 100 arrive as 100 at once and then two more batches, giving three
        // insertions and one filled signal.
        QCOMPARE(model.rowCount(), 100);  // the first batch at once
        QVERIFY(model.filling());
        QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QString("File Name"));
        QCOMPARE(model.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Size"));
        QVERIFY(filled.wait(1000));
        QCOMPARE(model.rowCount(), 250);
        QCOMPARE(inserted.count(), 3);
        QCOMPARE(filled.count(), 1);
        QCOMPARE(model.index(249, 0).data().toString(), QString("f249"));
        // Column 3 lies past the three columns, so its index is invalid.
        QVERIFY(!model.index(0, 3).isValid());

        // A new table replaces one that is still filling; its rows are never mixed in.
        model.setTable(table(1000));
        // The 1000-row table is replaced before it finishes filling; the extra 20 ms wait lets any
        // stale batch arrive, yet the count must be exactly 150.
        model.setTable(table(150));
        QVERIFY(filled.wait(1000));
        QTest::qWait(20);
        QCOMPARE(model.rowCount(), 150);
        QCOMPARE(model.rowAt(149)[0], std::string("f149"));

        model.setTable(table(1000));
        // clear during a fill empties the rows but keeps the three columns, and the fill stops.
        model.clear();
        QTest::qWait(20);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.columnCount(), 3);
        QVERIFY(!model.filling());

        model.setTable(table(450));
        // showAll inserts all remaining rows at once, so no fill is left pending.
        model.showAll();
        QCOMPARE(model.rowCount(), 450);
        QVERIFY(!model.filling());
    }
};

QTEST_MAIN(ModelsTest)
#include "models_test.moc"
