// The tree control of the mode windows: the drive tree on the left, and the recovered-folder tree
// that takes its place after a Basic or Deep Search. Items carry the ItemId of the core tree they
// mirror; found partitions are drawn green; check boxes are toggled by the owner through
// checkClicked so that the core tree keeps the ticks the save walk reads.
#pragma once

#include <QStandardItemModel>
#include <QTreeView>

#include "common/item_tree.h"
#include "device/drive_enum.h"

namespace snapmend::ui {

inline constexpr int kItemIdRole = Qt::UserRole + 1;

// Green of partitions found by the partition search.
QColor foundPartitionColor();

class CTreeClass : public QTreeView {
    Q_OBJECT
public:
    explicit CTreeClass(QWidget* parent = nullptr);

    QStandardItemModel* itemModel() const { return m_model; }

    // The item mirroring id, or nullptr.
    QStandardItem* itemFor(ItemId id) const;
    ItemId idOf(const QModelIndex& index) const;
    ItemId currentId() const;
    void selectId(ItemId id);

    // Mirrors the whole of tree (labels, images, colours, expansion) into the view.
    void mirror(const ItemTree& tree, const std::map<ItemId, std::uint32_t>& colors, bool recoveredTree);
    // Brings labels, images and check states of these items up to date from tree.
    void refreshItems(const ItemTree& tree, const std::vector<ItemId>& ids);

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
    QStandardItem* makeItem(const ItemTree& tree, ItemId id, bool recoveredTree) const;
    void updateItem(QStandardItem* item, const ItemTree& tree, ItemId id) const;

    QStandardItemModel* m_model;
    std::vector<QStandardItem*> m_byId;  // indexed by ItemId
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
