// A Qt item model over an ItemTree (the drive tree, the recovered folders). The tree stays the
// data; the model keeps a copy of what it has told its views and replays the tree's change log
// since then: added items as row insertions, new labels, images and check states as data
// changes, removals as row removals, re-orderings as layout changes, a cleared tree as a reset.
// It never rescans the tree for changes. scheduleSync() replays a fast producer's changes in
// batches on a timer, so that a very large tree fills in without stalling the event loop.
//
// Call sync() only while no worker writes the tree (when its results have arrived).
#pragma once

#include <QAbstractItemModel>
#include <QColor>
#include <QHash>
#include <QIcon>
#include <QTimer>
#include <string>
#include <vector>

#include "common/item_tree.h"

namespace snapmend::ui {

class ItemTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // The ItemId of an index, as a role for views that only see the model.
    static constexpr int ItemIdRole = Qt::UserRole + 1;

    explicit ItemTreeModel(const ItemTree* tree = nullptr, QObject* parent = nullptr);

    void setTree(const ItemTree* tree);
    const ItemTree* tree() const { return m_tree; }
    // The icon shown for each image number of the items.
    void setImageIcons(QHash<int, QIcon> icons);
    // Items with a state image (1 unchecked, 2 checked, 3 partly checked) show a check box.
    void setCheckable(bool checkable) { m_checkable = checkable; }
    // Text colours of chosen items (found partitions are green).
    void setItemColors(QHash<ItemId, QColor> colors) { m_colors = std::move(colors); }

    ItemId itemOf(const QModelIndex& index) const;
    QModelIndex indexOf(ItemId item) const;

    // Replays every change not shown yet.
    void sync();
    // Replays the changes in batches of at most batchSize() on the timer.
    void scheduleSync();
    void setSyncInterval(int ms) { m_timer.setInterval(ms); }
    void setBatchSize(std::size_t changes) { m_batch = changes ? changes : 1; }
    std::size_t batchSize() const { return m_batch; }
    // Every change of the tree is shown.
    bool synced() const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

Q_SIGNALS:
    // The user clicked an item's check box; the owner changes the tree and calls sync().
    void checkClicked(ItemId item);

private:
    struct Shown {
        ItemId parent = kNoItem;
        int row = -1;  // -1: not shown
        std::string label;
        int image = 0;
        int state = 0;
    };

    const std::vector<ItemId>& shownChildren(ItemId parent) const;
    std::vector<ItemId>& shownChildren(ItemId parent);
    bool shown(ItemId item) const { return item == kNoItem || (item < m_shown.size() && m_shown[item].row >= 0); }
    void mirror(ItemId parent);  // records parent's current subtree as shown
    void rebuild();              // mirrors the whole tree and takes the log as read
    // Replays at most limit changes; returns whether the log is used up.
    bool replay(std::size_t limit);
    std::size_t insertRun(std::size_t from, std::size_t end);
    void removeShown(ItemId item);
    bool reorderShown(ItemId parent);  // false: the children differ beyond their order
    void flushChanged();
    void onTimer();

    const ItemTree* m_tree;
    QHash<int, QIcon> m_icons;
    QHash<ItemId, QColor> m_colors;
    bool m_checkable = false;
    std::vector<Shown> m_shown;                     // by ItemId
    std::vector<std::vector<ItemId>> m_children;    // by ItemId + 1; [0] is the top level
    std::vector<ItemId> m_changed;                  // data changes gathered within one replay
    std::uint64_t m_epoch = 0;                      // of the tree as shown
    std::size_t m_seen = 0;                         // changes of that epoch already shown
    std::size_t m_batch = 20000;
    QTimer m_timer;
    QTimer m_more;                                  // the next batch, as soon as events allow
};

} // namespace snapmend::ui
