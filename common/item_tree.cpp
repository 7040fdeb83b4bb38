/*
 * Keeps every node in one vector whose index is its handle, with parent links, ordered child
 * lists, and a separate list for the top level. Each mutation a view could show appends to the
 * change log through note(). Setters skip the log when the value is unchanged. Removal only marks
 * and unlinks nodes, so handles never shift, while clear() drops all nodes and takes a fresh
 * epoch. forEach and findLabel share one explicit-stack pre-order walk.
 */
#include "common/item_tree.h"

#include <algorithm>
#include <atomic>

namespace snapmend {

ItemId ItemTree::insert(ItemId parent, std::string label, int image) {
    // The id is the vector size before push_back, so ids are dense and are not reused until
    // clear() empties the vector.
    const auto id = static_cast<ItemId>(m_items.size());
    Item it;
    it.label = std::move(label);
    it.image = image;
    it.parent = parent;
    m_items.push_back(std::move(it));
    (parent == kNoItem ? m_top : m_items[parent].children).push_back(id);
    ++m_live;
    note(Change::Added, id);
    return id;
}

void ItemTree::setLabel(ItemId id, std::string label) {
    // An equal label returns early, so views replaying the log see no empty Changed entry;
    // setImage and setStateImage follow the same rule.
    if (m_items[id].label == label) return;
    m_items[id].label = std::move(label);
    note(Change::Changed, id);
}

void ItemTree::setImage(ItemId id, int image) {
    if (m_items[id].image == image) return;
    m_items[id].image = image;
    note(Change::Changed, id);
}

void ItemTree::setStateImage(ItemId id, int state) {
    if (m_items[id].stateImage == state) return;
    m_items[id].stateImage = state;
    note(Change::Changed, id);
}

std::size_t ItemTree::row(ItemId id) const {
    const auto& siblings = children(m_items[id].parent);
    // A linear search; an id not found among its parent's children, such as a removed one, yields
    // the siblings' count.
    return static_cast<std::size_t>(std::find(siblings.begin(), siblings.end(), id) - siblings.begin());
}

void ItemTree::remove(ItemId id) {
    if (!valid(id)) return;
    // Only the subtree's root is unlinked from its siblings; descendants stay in the vector,
    // marked removed.
    auto& siblings = m_items[id].parent == kNoItem ? m_top : m_items[m_items[id].parent].children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), id), siblings.end());
    std::vector<ItemId> pending{id};
    // A worklist instead of recursion; each node decrements m_live once, so removing an item with
    // two leaf children lowers size() by 3.
    while (!pending.empty()) {
        const ItemId cur = pending.back();
        pending.pop_back();
        auto& item = m_items[cur];
        item.removed = true;
        --m_live;
        pending.insert(pending.end(), item.children.begin(), item.children.end());
        item.children.clear();
    }
    // The whole subtree gets one Restructured entry, logged under its root.
    note(Change::Restructured, id);
}

void ItemTree::clear() {
    m_items.clear();
    m_top.clear();
    m_live = 0;
    m_changes.clear();
    // A new epoch tells views holding the old one to start over, since ids now restart at 0.
    m_epoch = newEpoch();
}

std::uint64_t ItemTree::newEpoch() {
    // Shared by all trees and atomic, so trees made on different threads still get distinct
    // epochs; the first one is 1.
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

int ItemTree::depth(ItemId id) const {
    int d = 0;
    for (ItemId p = m_items[id].parent; p != kNoItem; p = m_items[p].parent) ++d;
    return d;
}

void ItemTree::expand(ItemId id) {
    if (!valid(id)) return;
    // The handler runs before the flag is set and on every call, even for an already expanded
    // item.
    if (m_onExpanding) m_onExpanding(*this, id);
    m_items[id].expanded = true;
}

void ItemTree::sortChildren(ItemId parent) {
    auto& list = parent == kNoItem ? m_top : m_items[parent].children;
    // An already sorted list returns without a Restructured entry; std::stable_sort keeps equal
    // labels in insertion order.
    if (std::is_sorted(list.begin(), list.end(),
                       [this](ItemId a, ItemId b) { return m_items[a].label < m_items[b].label; }))
        return;
    std::stable_sort(list.begin(), list.end(),
                     [this](ItemId a, ItemId b) { return m_items[a].label < m_items[b].label; });
    note(Change::Restructured, parent);
}

ItemId ItemTree::findLabel(std::string_view text) const {
    ItemId found = kNoItem;
    forEach([&](ItemId id, int) {
        // forEach cannot stop early, so the guard keeps the first match while the walk still
        // visits every item.
        if (found == kNoItem && m_items[id].label == text) found = id;
    });
    return found;
}

void ItemTree::forEach(const std::function<void(ItemId, int)>& fn) const {
    for (ItemId id : m_top) visit(id, 0, fn);
}

void ItemTree::visit(ItemId id, int depth, const std::function<void(ItemId, int)>& fn) const {
    // Iterative pre-order: trees built from a medium can be deep.
    std::vector<std::pair<ItemId, int>> stack{{id, depth}};
    while (!stack.empty()) {
        auto [cur, d] = stack.back();
        stack.pop_back();
        fn(cur, d);
        const auto& kids = m_items[cur].children;
        // Children are pushed in reverse, so the first child is popped first and the order stays
        // left to right.
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(*it, d + 1);
    }
}

} // namespace snapmend
