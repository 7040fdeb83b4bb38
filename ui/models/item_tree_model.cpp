/*
 * Mirrors an ItemTree into a Qt tree model by keeping its own copy of each shown item (parent,
 * row, label, image, state) plus per-parent child lists. rebuild() copies the whole tree and marks
 * its change log as read. replay() then walks the log from m_seen: runs of Added entries become
 * one row insertion, Changed entries become grouped dataChanged notices, and Restructured entries
 * become row removals, a layout change or a full reset. sync() replays everything at once, while
 * scheduleSync() waits on a 250 ms timer and then replays m_batch changes per turn through a
 * zero-interval timer. Indexes carry the ItemId as their internal id, so every lookup reads the
 * mirrored copy, not the tree.
 */
#include "ui/models/item_tree_model.h"

#include <algorithm>

namespace snapmend::ui {

namespace {
// Returned for a parent with no slot yet, so the const lookup can hand out a reference without
// growing m_children.
const std::vector<ItemId> kNone;
} // namespace

ItemTreeModel::ItemTreeModel(const ItemTree* tree, QObject* parent) : QAbstractItemModel(parent), m_tree(tree) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(250);
    m_more.setSingleShot(true);
    m_more.setInterval(0);
    // Both timers end in onTimer: the first waits to gather a burst of changes, the second queues
    // the next batch behind pending events.
    connect(&m_timer, &QTimer::timeout, this, &ItemTreeModel::onTimer);
    connect(&m_more, &QTimer::timeout, this, &ItemTreeModel::onTimer);
    rebuild();
}

// The reset makes views drop every index; the new tree's existing log counts as already shown,
// since rebuild() copies its current state.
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
    // Slot 0 holds the top level and item n sits at n + 1, so item 4's children are m_children[5].
    const std::size_t slot = parent == kNoItem ? 0 : std::size_t(parent) + 1;
    return slot < m_children.size() ? m_children[slot] : kNone;
}

std::vector<ItemId>& ItemTreeModel::shownChildren(ItemId parent) {
    const std::size_t slot = parent == kNoItem ? 0 : std::size_t(parent) + 1;
    // Grows the table so callers can fill in an item's list before it has children.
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
        // The tree's child order becomes the shown order, so row r is kids[r].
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
    m_changed.clear();
    // Storing the epoch and log length here makes replay() skip every change the copy already
    // reflects; callers other than the constructor wrap this in a reset.
    m_epoch = m_tree ? m_tree->epoch() : 0;
    m_seen = m_tree ? m_tree->changes().size() : 0;
    if (m_tree) mirror(kNoItem);
}

bool ItemTreeModel::synced() const {
    // With no tree there is nothing to show, so it counts as synced.
    return !m_tree || (m_tree->epoch() == m_epoch && m_seen == m_tree->changes().size());
}

// Returns the log position after the run. Example: log Added a under p, Added b under p, Added c
// under q, from 0 to 3, gives a run of a and b and returns 2.
std::size_t ItemTreeModel::insertRun(std::size_t from, std::size_t end) {
    // Items added one after another under one parent become one insertion.
    const auto& log = m_tree->changes();
    const ItemId parent = m_tree->parent(log[from].item);
    std::size_t to = from;
    while (to < end && log[to].kind == ItemTree::Change::Added && m_tree->parent(log[to].item) == parent) ++to;
    // The run is still consumed, so replay() moves past it.
    if (!shown(parent)) return to;  // under an item removed since: never shown

    std::vector<ItemId> live;
    for (std::size_t i = from; i < to; ++i)
        if (m_tree->valid(log[i].item)) live.push_back(log[i].item);
    if (live.empty()) return to;
    // New rows go after the existing ones: with 3 children shown and 2 live items, rows 3 to 4 are
    // inserted.
    const int first = int(shownChildren(parent).size());
    beginInsertRows(indexOf(parent), first, first + int(live.size()) - 1);
    for (std::size_t k = 0; k < live.size(); ++k) {
        const ItemId c = live[k];
        if (c >= m_shown.size()) m_shown.resize(std::size_t(c) + 1);
        const ItemTree::Item& item = m_tree->item(c);
        m_shown[c] = {parent, first + int(k), item.label, item.image, item.stateImage};
        shownChildren(parent).push_back(c);
    }
    endInsertRows();
    return to;
}

// Expects item to be shown, since its stored parent and row pick the row to remove.
void ItemTreeModel::removeShown(ItemId item) {
    const ItemId parent = m_shown[item].parent;
    const int row = m_shown[item].row;
    beginRemoveRows(indexOf(parent), row, row);
    auto& siblings = shownChildren(parent);
    siblings.erase(siblings.begin() + row);
    // Later siblings move up one row.
    for (std::size_t r = std::size_t(row); r < siblings.size(); ++r) m_shown[siblings[r]].row = int(r);
    // The subtree is no longer shown; its slots stay for the item numbers.
    std::vector<ItemId> pending{item};
    while (!pending.empty()) {
        const ItemId c = pending.back();
        pending.pop_back();
        // Row -1 marks the subtree unshown; the slots stay so ItemIds still index m_shown.
        m_shown[c].row = -1;
        auto& kids = shownChildren(c);
        pending.insert(pending.end(), kids.begin(), kids.end());
        kids.clear();
    }
    endRemoveRows();
}

bool ItemTreeModel::reorderShown(ItemId parent) {
    auto& shownKids = shownChildren(parent);
    const auto& now = m_tree->children(parent);
    // Only a pure reordering is handled here; any other difference makes replay() rebuild.
    if (now.size() != shownKids.size() || !std::is_permutation(now.begin(), now.end(), shownKids.begin()))
        return false;
    const QModelIndex parentIndex = indexOf(parent);
    Q_EMIT layoutAboutToBeChanged({QPersistentModelIndex(parentIndex)});
    // Persistent indexes are taken before the rows are renumbered, so each one can be moved to its
    // item's new row.
    const QModelIndexList before = persistentIndexList();
    shownKids = now;
    for (std::size_t r = 0; r < shownKids.size(); ++r) m_shown[shownKids[r]].row = int(r);
    for (const QModelIndex& old : before) {
        const ItemId item = itemOf(old);
        // Only indexes under this parent changed row.
        if (item < m_shown.size() && m_shown[item].parent == parent && m_shown[item].row >= 0)
            changePersistentIndex(old, createIndex(m_shown[item].row, old.column(), quintptr(item)));
    }
    Q_EMIT layoutChanged({QPersistentModelIndex(parentIndex)});
    return true;
}

// Example: changed rows 2, 3, 4 and 7 under one parent give two notices, 2 to 4 and 7 to 7; a row
// listed twice stays in the same run.
void ItemTreeModel::flushChanged() {
    if (m_changed.empty()) return;
    // One notice per run of neighbouring rows under one parent.
    std::sort(m_changed.begin(), m_changed.end(), [this](ItemId a, ItemId b) {
        return m_shown[a].parent != m_shown[b].parent ? m_shown[a].parent < m_shown[b].parent
                                                       : m_shown[a].row < m_shown[b].row;
    });
    std::size_t i = 0;
    while (i < m_changed.size()) {
        const ItemId first = m_changed[i];
        std::size_t j = i + 1;
        while (j < m_changed.size() && m_shown[m_changed[j]].parent == m_shown[first].parent &&
               m_shown[m_changed[j]].row <= m_shown[m_changed[j - 1]].row + 1)
            ++j;
        const ItemId last = m_changed[j - 1];
        Q_EMIT dataChanged(createIndex(m_shown[first].row, 0, quintptr(first)),
                           createIndex(m_shown[last].row, 0, quintptr(last)));
        i = j;
    }
    m_changed.clear();
}

bool ItemTreeModel::replay(std::size_t limit) {
    if (!m_tree) return true;
    // A new epoch or a shorter log means the tree was cleared.
    if (m_tree->epoch() != m_epoch || m_tree->changes().size() < m_seen) {
        // Cleared: start over from an empty view and replay the new epoch's log.
        beginResetModel();
        m_shown.clear();
        m_children.clear();
        m_changed.clear();
        m_epoch = m_tree->epoch();
        m_seen = 0;
        endResetModel();
    }
    const auto& log = m_tree->changes();
    // Replays at most limit entries from m_seen.
    const std::size_t end = std::min(log.size(), m_seen + limit);
    std::size_t i = m_seen;
    while (i < end) {
        const ItemTree::Change change = log[i];
        switch (change.kind) {
        case ItemTree::Change::Added:
            // Gathered notices are sent before the row structure changes.
            flushChanged();
            i = insertRun(i, end);
            // Skips the ++i below, since insertRun() already returned the next position.
            continue;
        case ItemTree::Change::Changed:
            // Changes to items that are unshown or removed are ignored.
            if (change.item < m_shown.size() && m_shown[change.item].row >= 0 && m_tree->valid(change.item)) {
                Shown& s = m_shown[change.item];
                const ItemTree::Item& item = m_tree->item(change.item);
                s.label = item.label;
                s.image = item.image;
                s.state = item.stateImage;
                m_changed.push_back(change.item);
            }
            break;
        case ItemTree::Change::Restructured: {
            flushChanged();
            const ItemId item = change.item;
            // Restructured on an item that no longer exists means it was removed; kNoItem stands
            // for the top level and always counts as shown.
            if (item != kNoItem && !m_tree->valid(item)) {
                if (shown(item)) removeShown(item);
            } else if (shown(item) && !reorderShown(item)) {
                // The children changed beyond their order: show the tree as it is now.
                beginResetModel();
                rebuild();
                endResetModel();
                // rebuild() took the whole log as read, so nothing is left to replay.
                return true;
            }
            break;
        }
        }
        ++i;
    }
    flushChanged();
    m_seen = end;
    return m_seen == log.size();
}

void ItemTreeModel::sync() {
    m_timer.stop();
    m_more.stop();
    // A limit past the log's length replays all of it in one call.
    replay(m_tree ? m_tree->changes().size() + 1 : 0);
}

void ItemTreeModel::onTimer() {
    // Leftover changes queue the next batch on the zero-interval timer, so the event loop runs
    // between batches.
    if (!replay(m_batch)) m_more.start();
}

void ItemTreeModel::scheduleSync() {
    // A running timer is not restarted, so repeated calls during a burst do not push the first
    // batch back.
    if (!m_timer.isActive() && !m_more.isActive()) m_timer.start();
}

ItemId ItemTreeModel::itemOf(const QModelIndex& index) const {
    // An invalid index stands for the top level.
    return index.isValid() ? ItemId(index.internalId()) : kNoItem;
}

QModelIndex ItemTreeModel::indexOf(ItemId item) const {
    if (item == kNoItem || item >= m_shown.size() || m_shown[item].row < 0) return {};
    return createIndex(m_shown[item].row, 0, quintptr(item));
}

QModelIndex ItemTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    // An invalid parent gives kNoItem, which maps to the top-level list in slot 0.
    const std::vector<ItemId>& kids = shownChildren(itemOf(parent));
    if (std::size_t(row) >= kids.size()) return {};
    return createIndex(row, 0, quintptr(kids[std::size_t(row)]));
}

QModelIndex ItemTreeModel::parent(const QModelIndex& index) const {
    const ItemId item = itemOf(index);
    if (item == kNoItem || item >= m_shown.size()) return {};
    // Top-level items have parent kNoItem, which gives an invalid index.
    return indexOf(m_shown[item].parent);
}

int ItemTreeModel::rowCount(const QModelIndex& parent) const {
    // Only column 0 has children.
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
    // An image number without an icon gives an empty QIcon.
    case Qt::DecorationRole: return m_icons.value(s.image);
    case Qt::ForegroundRole:
        if (const auto it = m_colors.find(item); it != m_colors.end()) return *it;
        return {};
    case ItemIdRole: return QVariant::fromValue(uint(item));
    case Qt::CheckStateRole:
        if (!m_checkable || s.state == 0) return {};
        // State 2 is checked, 3 partly checked and any other nonzero value unchecked; state 0
        // shows no box.
        return s.state == 2 ? Qt::Checked : s.state == 3 ? Qt::PartiallyChecked : Qt::Unchecked;
    default: return {};
    }
}

bool ItemTreeModel::setData(const QModelIndex& index, const QVariant&, int role) {
    const ItemId item = itemOf(index);
    // The value is ignored and nothing in the model changes; the owner changes the tree and calls
    // sync().
    if (role != Qt::CheckStateRole || item == kNoItem || !m_checkable) return false;
    Q_EMIT checkClicked(item);
    return true;
}

Qt::ItemFlags ItemTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const ItemId item = itemOf(index);
    // Only items with a nonzero state get a check box.
    if (m_checkable && item < m_shown.size() && m_shown[item].state != 0) f |= Qt::ItemIsUserCheckable;
    return f;
}

} // namespace snapmend::ui
