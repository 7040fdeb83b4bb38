// The tree control of the mode windows: the drive tree on the left, and the recovered-folder tree
// that takes its place after a Basic or Deep Search. It shows a core ItemTree through an
// ItemTreeModel, which replays the tree's changes; found partitions are drawn green; check boxes
// are toggled by the owner through checkClicked so that the core tree keeps the ticks the save
// walk reads.
#pragma once

#include <QTreeView>

#include "common/item_tree.h"
#include "device/drive_enum.h"
#include "ui/models/item_tree_model.h"

namespace snapmend::ui {

inline constexpr int kItemIdRole = ItemTreeModel::ItemIdRole;

// Green of partitions found by the partition search.
QColor foundPartitionColor();

class CTreeClass : public QTreeView {
    Q_OBJECT
public:
    explicit CTreeClass(QWidget* parent = nullptr);

    ItemTreeModel* itemModel() const { return m_model; }

    // The index showing id, or an invalid one.
    QModelIndex indexFor(ItemId id) const { return m_model->indexOf(id); }
    ItemId idOf(const QModelIndex& index) const;
    ItemId currentId() const;
    void selectId(ItemId id);

    // Shows tree (labels, images, colours, expansion): a tree shown already only has its changes
    // replayed. Call while no worker writes the tree; tree must outlive the view or clearTree().
    void mirror(const ItemTree& tree, const std::map<ItemId, std::uint32_t>& colors, bool recoveredTree);
    // Shows the changes made to the tree since (its ids are already in its change log).
    void refreshItems(const ItemTree& tree, const std::vector<ItemId>& ids);
    // Shows nothing.
    void clearTree();

Q_SIGNALS:
    void idSelected(snapmend::ItemId id);
    void checkClicked(snapmend::ItemId id);
    void attachImageRequested(bool volume);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    ItemTreeModel* m_model;
    bool m_recovered = false;
    bool m_attachMenu = false;

public:
    // The drive tree offers "Attach disk image..." in its context menu; the recovered tree does not.
    void setAttachMenu(bool on) { m_attachMenu = on; }
};

// Icons of the tree images: drive tree 0 computer, 1 logical group, 2 drive or partition, 3 disk;
// recovered tree 0 "Root", 1 folder, 2 open folder.
QIcon treeImage(int image, bool recoveredTree);

} // namespace snapmend::ui
