// A Qt item model over an ItemTree (the drive tree, the recovered folders). The tree stays the
// data; the model remembers what it has told its views and, on sync(), announces what changed
// since: appended children as row insertions, new labels, images and check states as data
// changes, anything else (removal, re-sorting, clearing) as a reset. scheduleSync() gathers a
// fast producer's changes into one sync per interval, so the view is not flooded.
//
// Call sync() only while no worker writes the tree (when its results have arrived).
#pragma once

#include <QAbstractItemModel>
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
    explicit ItemTreeModel(const ItemTree* tree = nullptr, QObject* parent = nullptr);

    void setTree(const ItemTree* tree);
    const ItemTree* tree() const { return m_tree; }
    // The icon shown for each image number of the items.
    void setImageIcons(QHash<int, QIcon> icons);
    // Items with a state image (1 unchecked, 2 checked, 3 partly checked) show a check box.
    void setCheckable(bool checkable) { m_checkable = checkable; }

    ItemId itemOf(const QModelIndex& index) const;
    QModelIndex indexOf(ItemId item) const;

    void sync();
    void scheduleSync();
    void setSyncInterval(int ms) { m_timer.setInterval(ms); }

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
    void mirror(ItemId parent);  // records parent's current subtree as shown
    void rebuild();
    bool syncChildren(ItemId parent);  // false: the structure changed beyond appends

    const ItemTree* m_tree;
    QHash<int, QIcon> m_icons;
    bool m_checkable = false;
    std::vector<Shown> m_shown;                     // by ItemId
    std::vector<std::vector<ItemId>> m_children;    // by ItemId + 1; [0] is the top level
    QTimer m_timer;
};

} // namespace snapmend::ui
