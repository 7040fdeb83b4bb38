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

    QRect checkRect(const QStyleOptionViewItem& base, const QModelIndex& index) const {
        QStyleOptionViewItem opt = base;
        initStyleOption(&opt, index);
        if (!(opt.features & QStyleOptionViewItem::HasCheckIndicator)) return {};
        const QWidget* w = opt.widget;
        QStyle* style = w ? w->style() : QApplication::style();
        return style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, w);
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const bool coloured = index.data(Qt::ForegroundRole).isValid();
        const bool focused = option->widget && option->widget->hasFocus();
        if (coloured && (option->state & QStyle::State_Selected) && !focused)
            option->state &= ~QStyle::State_Selected;
    }
};

Qt::CheckState checkStateOf(int stateImage) {
    return stateImage == kChecked ? Qt::Checked : stateImage == kPartlyChecked ? Qt::PartiallyChecked : Qt::Unchecked;
}

} // namespace

QColor foundPartitionColor() {
    return QColor(0, 128, 0);
}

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

CTreeClass::CTreeClass(QWidget* parent) : QTreeView(parent), m_model(new QStandardItemModel(this)) {
    setModel(m_model);
    setHeaderHidden(true);
    setItemDelegate(new TreeDelegate(this));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformRowHeights(true);
    setIconSize(QSize(24, 24));
}

QStandardItem* CTreeClass::itemFor(ItemId id) const {
    return id < m_byId.size() ? m_byId[id] : nullptr;
}

ItemId CTreeClass::idOf(const QModelIndex& index) const {
    if (!index.isValid()) return kNoItem;
    const QVariant v = index.data(kItemIdRole);
    return v.isValid() ? static_cast<ItemId>(v.toUInt()) : kNoItem;
}

ItemId CTreeClass::currentId() const {
    return idOf(currentIndex());
}

void CTreeClass::selectId(ItemId id) {
    QStandardItem* item = itemFor(id);
    if (!item) {
        clearSelection();
        setCurrentIndex(QModelIndex());
        return;
    }
    const QModelIndex index = item->index();
    scrollTo(index);
    setCurrentIndex(index);
}

void CTreeClass::updateItem(QStandardItem* item, const ItemTree& tree, ItemId id) const {
    const auto& it = tree.item(id);
    const QString text = QString::fromStdString(it.label);
    if (item->text() != text) item->setText(text);
    item->setIcon(treeImage(it.image, m_recovered));
    if (it.stateImage != 0) item->setData(checkStateOf(it.stateImage), Qt::CheckStateRole);
}

QStandardItem* CTreeClass::makeItem(const ItemTree& tree, ItemId id, bool) const {
    auto* item = new QStandardItem;
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setData(id, kItemIdRole);
    updateItem(item, tree, id);
    return item;
}

void CTreeClass::mirror(const ItemTree& tree, const std::map<ItemId, std::uint32_t>& colors, bool recoveredTree) {
    m_recovered = recoveredTree;
    m_model->clear();
    m_byId.clear();

    // Built detached and handed to the model in one insertion, so the view sees one change.
    std::vector<QStandardItem*> tops;
    std::vector<std::pair<ItemId, QStandardItem*>> pending;
    for (const ItemId top : tree.topLevel()) {
        if (!tree.valid(top)) continue;
        QStandardItem* item = makeItem(tree, top, recoveredTree);
        tops.push_back(item);
        pending.emplace_back(top, item);
    }
    while (!pending.empty()) {
        auto [id, item] = pending.back();
        pending.pop_back();
        if (m_byId.size() <= id) m_byId.resize(static_cast<std::size_t>(id) + 1, nullptr);
        m_byId[id] = item;
        if (colors.count(id)) item->setData(foundPartitionColor(), Qt::ForegroundRole);
        for (const ItemId c : tree.children(id)) {
            if (!tree.valid(c)) continue;
            QStandardItem* child = makeItem(tree, c, recoveredTree);
            item->appendRow(child);
            pending.emplace_back(c, child);
        }
    }
    for (QStandardItem* t : tops) m_model->appendRow(t);

    tree.forEach([&](ItemId id, int) {
        if (tree.item(id).expanded && itemFor(id)) expand(itemFor(id)->index());
    });
}

void CTreeClass::refreshItems(const ItemTree& tree, const std::vector<ItemId>& ids) {
    for (const ItemId id : ids)
        if (QStandardItem* item = itemFor(id); item && tree.valid(id)) updateItem(item, tree, id);
}

void CTreeClass::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && event->button() == Qt::LeftButton && index.data(Qt::CheckStateRole).isValid()) {
        QStyleOptionViewItem opt;
        initViewItemOption(&opt);
        opt.rect = visualRect(index);
        const auto* delegate = static_cast<TreeDelegate*>(itemDelegate());
        if (delegate->checkRect(opt, index).contains(event->position().toPoint())) {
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
    if (!m_attachMenu) {
        QTreeView::contextMenuEvent(event);
        return;
    }
    QMenu menu(this);
    QAction* disk = menu.addAction(tr("Attach disk image..."));
    QAction* volume = menu.addAction(tr("Attach volume image..."));
    const QAction* chosen = menu.exec(event->globalPos());
    if (chosen == disk) Q_EMIT attachImageRequested(false);
    else if (chosen == volume) Q_EMIT attachImageRequested(true);
}

void CTreeClass::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTreeView::currentChanged(current, previous);
    if (current.isValid()) Q_EMIT idSelected(idOf(current));
}

} // namespace snapmend::ui
