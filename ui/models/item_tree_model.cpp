#include "ui/models/item_tree_model.h"

namespace snapmend::ui {

namespace {
const std::vector<ItemId> kNone;
} // namespace

ItemTreeModel::ItemTreeModel(const ItemTree* tree, QObject* parent) : QAbstractItemModel(parent), m_tree(tree) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(250);
    connect(&m_timer, &QTimer::timeout, this, &ItemTreeModel::sync);
    rebuild();
}

void ItemTreeModel::setTree(const ItemTree* tree) {
    beginResetModel();
    m_tree = tree;
    rebuild();
    endResetModel();
}

void ItemTreeModel::setImageIcons(QHash<int, QIcon> icons) {
    m_icons = std::move(icons);
    if (rowCount() > 0) Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::DecorationRole});
}

const std::vector<ItemId>& ItemTreeModel::shownChildren(ItemId parent) const {
    const std::size_t slot = parent == kNoItem ? 0 : std::size_t(parent) + 1;
    return slot < m_children.size() ? m_children[slot] : kNone;
}

std::vector<ItemId>& ItemTreeModel::shownChildren(ItemId parent) {
    const std::size_t slot = parent == kNoItem ? 0 : std::size_t(parent) + 1;
    if (slot >= m_children.size()) m_children.resize(slot + 1);
    return m_children[slot];
}

void ItemTreeModel::mirror(ItemId parent) {
    // Iterative: a deep chain of folders from a damaged medium must not exhaust the stack.
    std::vector<ItemId> pending{parent};
    while (!pending.empty()) {
        const ItemId p = pending.back();
        pending.pop_back();
        const std::vector<ItemId>& kids = m_tree->children(p);
        std::vector<ItemId>& shown = shownChildren(p);
        shown = kids;
        for (std::size_t r = 0; r < kids.size(); ++r) {
            const ItemId c = kids[r];
            if (c >= m_shown.size()) m_shown.resize(std::size_t(c) + 1);
            const ItemTree::Item& item = m_tree->item(c);
            m_shown[c] = {p, int(r), item.label, item.image, item.stateImage};
            pending.push_back(c);
        }
    }
}

void ItemTreeModel::rebuild() {
    m_shown.clear();
    m_children.clear();
    if (m_tree) mirror(kNoItem);
}

bool ItemTreeModel::syncChildren(ItemId top) {
    // Breadth first and without recursion: the depth of a recovered tree comes from the medium.
    std::vector<ItemId> pending{top};
    for (std::size_t next = 0; next < pending.size(); ++next) {
        const ItemId parent = pending[next];
        const std::vector<ItemId>& now = m_tree->children(parent);
        const std::size_t known = shownChildren(parent).size();
        const std::vector<ItemId>& before = shownChildren(parent);
        if (now.size() < known || !std::equal(before.begin(), before.end(), now.begin())) return false;

        // Changed texts, images and check states of the rows the views know.
        int first = -1, last = -1;
        for (std::size_t r = 0; r < known; ++r) {
            const ItemId c = now[r];
            Shown& s = m_shown[c];
            const ItemTree::Item& item = m_tree->item(c);
            if (s.label != item.label || s.image != item.image || s.state != item.stateImage) {
                s.label = item.label;
                s.image = item.image;
                s.state = item.stateImage;
                if (first < 0) first = int(r);
                last = int(r);
            }
            pending.push_back(c);
        }
        if (first >= 0)
            Q_EMIT dataChanged(createIndex(first, 0, quintptr(now[std::size_t(first)])),
                               createIndex(last, 0, quintptr(now[std::size_t(last)])));

        if (now.size() > known) {
            beginInsertRows(indexOf(parent), int(known), int(now.size()) - 1);
            for (std::size_t r = known; r < now.size(); ++r) {
                const ItemId c = now[r];
                if (c >= m_shown.size()) m_shown.resize(std::size_t(c) + 1);
                const ItemTree::Item& item = m_tree->item(c);
                m_shown[c] = {parent, int(r), item.label, item.image, item.stateImage};
                shownChildren(parent).push_back(c);
                mirror(c);
            }
            endInsertRows();
        }
    }
    return true;
}

void ItemTreeModel::sync() {
    m_timer.stop();
    if (!m_tree) return;
    if (!syncChildren(kNoItem)) {
        beginResetModel();
        rebuild();
        endResetModel();
    }
}

void ItemTreeModel::scheduleSync() {
    if (!m_timer.isActive()) m_timer.start();
}

ItemId ItemTreeModel::itemOf(const QModelIndex& index) const {
    return index.isValid() ? ItemId(index.internalId()) : kNoItem;
}

QModelIndex ItemTreeModel::indexOf(ItemId item) const {
    if (item == kNoItem || item >= m_shown.size() || m_shown[item].row < 0) return {};
    return createIndex(m_shown[item].row, 0, quintptr(item));
}

QModelIndex ItemTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    const std::vector<ItemId>& kids = shownChildren(itemOf(parent));
    if (std::size_t(row) >= kids.size()) return {};
    return createIndex(row, 0, quintptr(kids[std::size_t(row)]));
}

QModelIndex ItemTreeModel::parent(const QModelIndex& index) const {
    const ItemId item = itemOf(index);
    if (item == kNoItem || item >= m_shown.size()) return {};
    return indexOf(m_shown[item].parent);
}

int ItemTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0) return 0;
    return int(shownChildren(itemOf(parent)).size());
}

int ItemTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant ItemTreeModel::data(const QModelIndex& index, int role) const {
    const ItemId item = itemOf(index);
    if (item == kNoItem || item >= m_shown.size()) return {};
    const Shown& s = m_shown[item];
    switch (role) {
    case Qt::DisplayRole: return QString::fromStdString(s.label);
    case Qt::DecorationRole: return m_icons.value(s.image);
    case Qt::CheckStateRole:
        if (!m_checkable || s.state == 0) return {};
        return s.state == 2 ? Qt::Checked : s.state == 3 ? Qt::PartiallyChecked : Qt::Unchecked;
    default: return {};
    }
}

bool ItemTreeModel::setData(const QModelIndex& index, const QVariant&, int role) {
    const ItemId item = itemOf(index);
    if (role != Qt::CheckStateRole || item == kNoItem || !m_checkable) return false;
    Q_EMIT checkClicked(item);
    return true;
}

Qt::ItemFlags ItemTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const ItemId item = itemOf(index);
    if (m_checkable && item < m_shown.size() && m_shown[item].state != 0) f |= Qt::ItemIsUserCheckable;
    return f;
}

} // namespace snapmend::ui
