/*
 * Draws and drives the tree control of both trees: a delegate keeps found partitions green and
 * finds check boxes, treeImage gives the icons, and CTreeClass mirrors an ItemTree into its
 * ItemTreeModel. A click inside a check box or the space key becomes checkClicked for the owner to
 * act on, and each change to a valid current index emits idSelected. refreshItems only resyncs the
 * model, so mirror must have installed the tree first.
 */
#include "ui/drive_tree_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QStyledItemDelegate>

#include "ui/check_tree.h"

namespace snapmend::ui {

namespace {

// A found partition keeps its green text unless it is selected in the focused tree: selected
// without the focus it is drawn as if unselected, so the green shows again.
class TreeDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Asks the style where the check indicator of index lies within base's rect; an item without a
    // check box gives an empty rect, so no click point is ever inside it.
    QRect checkRect(const QStyleOptionViewItem& base, const QModelIndex& index) const {
        QStyleOptionViewItem opt = base;
        initStyleOption(&opt, index);
        if (!(opt.features & QStyleOptionViewItem::HasCheckIndicator)) return {};
        const QWidget* w = opt.widget;
        QStyle* style = w ? w->style() : QApplication::style();
        return style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, w);
    }

protected:
    // Runs both for painting and for checkRect. Only items with a foreground colour lose the
    // selected state, and only while the view lacks focus.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const bool coloured = index.data(Qt::ForegroundRole).isValid();
        const bool focused = option->widget && option->widget->hasFocus();
        if (coloured && (option->state & QStyle::State_Selected) && !focused)
            option->state &= ~QStyle::State_Selected;
    }
};

} // namespace

QColor foundPartitionColor() {
    return QColor(0, 128, 0);
}

// Recovered tree: 0 is the drive icon, 2 the open folder, every other image the closed folder.
// Drive tree: 0 computer, 1 folder, 3 floppy-style drive, every other image the hard-drive icon.
QIcon treeImage(int image, bool recoveredTree) {
    QStyle* s = QApplication::style();
    if (recoveredTree) {
        switch (image) {
        case 0: return s->standardIcon(QStyle::SP_DriveHDIcon);
        case 2: return s->standardIcon(QStyle::SP_DirOpenIcon);
        default: return s->standardIcon(QStyle::SP_DirClosedIcon);
        }
    }
    switch (image) {
    case 0: return s->standardIcon(QStyle::SP_ComputerIcon);
    case 1: return s->standardIcon(QStyle::SP_DirIcon);
    case 3: return s->standardIcon(QStyle::SP_DriveFDIcon);
    default: return s->standardIcon(QStyle::SP_DriveHDIcon);
    }
}

CTreeClass::CTreeClass(QWidget* parent) : QTreeView(parent), m_model(new ItemTreeModel(nullptr, this)) {
    setModel(m_model);
    setHeaderHidden(true);
    setItemDelegate(new TreeDelegate(this));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformRowHeights(true);
    setIconSize(QSize(24, 24));
}

// Reads the id stored under kItemIdRole; an invalid index, or one without that role, gives
// kNoItem.
ItemId CTreeClass::idOf(const QModelIndex& index) const {
    if (!index.isValid()) return kNoItem;
    const QVariant v = index.data(kItemIdRole);
    return v.isValid() ? static_cast<ItemId>(v.toUInt()) : kNoItem;
}

ItemId CTreeClass::currentId() const {
    return idOf(currentIndex());
}

// An id with no index clears the selection and the current index. This emits no idSelected, since
// currentChanged reports only valid indexes.
void CTreeClass::selectId(ItemId id) {
    const QModelIndex index = indexFor(id);
    if (!index.isValid()) {
        clearSelection();
        setCurrentIndex(QModelIndex());
        return;
    }
    scrollTo(index);
    setCurrentIndex(index);
}

void CTreeClass::mirror(const ItemTree& tree, const std::map<ItemId, std::uint32_t>& colors, bool recoveredTree) {
    // Icons and checkability are reset only when another tree, or the other kind of tree, is
    // shown; colours are rebuilt on every call.
    if (m_model->tree() != &tree || m_recovered != recoveredTree) {
        m_recovered = recoveredTree;
        QHash<int, QIcon> icons;
        for (int image = 0; image <= 3; ++image) icons.insert(image, treeImage(image, recoveredTree));
        m_model->setImageIcons(std::move(icons));
        m_model->setCheckable(recoveredTree);
    }
    QHash<ItemId, QColor> shades;
    // Every id in colors gets the same green; the mapped value is never read.
    for (const auto& entry : colors) shades.insert(entry.first, foundPartitionColor());
    m_model->setItemColors(std::move(shades));
    // A new tree is installed whole; the tree already shown is only resynced.
    if (m_model->tree() != &tree) m_model->setTree(&tree);
    else m_model->sync();

    // Expansion is only added: items whose flag is false stay as the view has them.
    tree.forEach([&](ItemId id, int) {
        if (tree.item(id).expanded) expand(indexFor(id));
    });
}

// Both arguments are unused: the model resyncs from its own tree.
void CTreeClass::refreshItems(const ItemTree&, const std::vector<ItemId>&) {
    m_model->sync();
}

void CTreeClass::clearTree() {
    m_model->setTree(nullptr);
}

void CTreeClass::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    // Only a left press on a checkable item is examined. The option is built as for painting, so
    // the hit test matches the drawn box.
    if (index.isValid() && event->button() == Qt::LeftButton && index.data(Qt::CheckStateRole).isValid()) {
        QStyleOptionViewItem opt;
        initViewItemOption(&opt);
        opt.rect = visualRect(index);
        const auto* delegate = static_cast<TreeDelegate*>(itemDelegate());
        if (delegate->checkRect(opt, index).contains(event->position().toPoint())) {
            // Making the item current emits idSelected before checkClicked; the press is then not
            // passed on to QTreeView.
            setCurrentIndex(index);
            Q_EMIT checkClicked(idOf(index));
            event->accept();
            return;
        }
    }
    QTreeView::mousePressEvent(event);
}

void CTreeClass::keyPressEvent(QKeyEvent* event) {
    // Space ticks the current folder, as a click on its check box does.
    if (event->key() == Qt::Key_Space && currentIndex().data(Qt::CheckStateRole).isValid()) {
        Q_EMIT checkClicked(currentId());
        return;
    }
    QTreeView::keyPressEvent(event);
}

void CTreeClass::contextMenuEvent(QContextMenuEvent* event) {
    // Under the recovered tree's CustomContextMenu policy, Qt emits customContextMenuRequested and
    // this handler is not reached. Without the attach menu, the base behaviour stays.
    if (!m_attachMenu) {
        QTreeView::contextMenuEvent(event);
        return;
    }
    QMenu menu(this);
    QAction* disk = menu.addAction(tr("Attach disk image..."));
    QAction* volume = menu.addAction(tr("Attach volume image..."));
    const QAction* chosen = menu.exec(event->globalPos());
    // A dismissed menu returns neither action, so nothing is emitted; false asks for a disk image,
    // true for a volume image.
    if (chosen == disk) Q_EMIT attachImageRequested(false);
    else if (chosen == volume) Q_EMIT attachImageRequested(true);
}

void CTreeClass::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTreeView::currentChanged(current, previous);
    if (current.isValid()) Q_EMIT idSelected(idOf(current));
}

} // namespace snapmend::ui
