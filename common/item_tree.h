// A toolkit-free tree of labelled items with stable handles; the drive tree and the recovered
// folder tree are both ItemTrees. The GUI shows one through an item-model adapter, the CLI prints it.
//
// Every change a view could show is also appended to a change log (an item added as the last
// child of its parent, an item's label, image or check state changed, a re-ordering or removal).
// clear() starts a new epoch with an empty log. A view remembers the epoch and the log position it
// has shown and replays the rest, so it never rescans the tree to find what is new. Epochs are
// unique across trees, so a tree replaced by one built elsewhere (a refreshed drive list moved in)
// is never taken for the continuation of the old log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace snapmend {

// Index of a node in the tree's node vector; stays valid as the tree grows and after removal
// (removed nodes are only unlinked).
using ItemId = std::uint32_t;
inline constexpr ItemId kNoItem = 0xFFFFFFFFu;

class ItemTree {
public:
    struct Item {
        std::string label;
        int image = 0;
        int stateImage = 0;  // check-box state: 0 none, 1 unchecked, 2 checked
        std::uint64_t data = 0;
        bool expanded = false;
        bool removed = false;
        ItemId parent = kNoItem;
        std::vector<ItemId> children;
    };

    struct Change {
        enum Kind : std::uint8_t {
            Added,        // item appended as the last child of its parent
            Changed,      // label, image or check state of item
            Restructured  // children re-ordered or items removed: views rebuild what they show
        };
        Kind kind;
        ItemId item;
    };

    // Called before an item's children are shown (the "expanding" event).
    using ExpandingHandler = std::function<void(ItemTree&, ItemId)>;

    // Inserts an item as the last child of parent (kNoItem: top level).
    ItemId insert(ItemId parent, std::string label, int image = 0);
    // Unlinks an item and its subtree.
    void remove(ItemId id);
    void clear();

    bool valid(ItemId id) const { return id < m_items.size() && !m_items[id].removed; }
    const Item& item(ItemId id) const { return m_items[id]; }

    const std::string& label(ItemId id) const { return m_items[id].label; }
    void setLabel(ItemId id, std::string label);
    void setImage(ItemId id, int image);
    void setStateImage(ItemId id, int state);
    void setData(ItemId id, std::uint64_t data) { m_items[id].data = data; }
    ItemId parent(ItemId id) const { return m_items[id].parent; }
    // Position of id among its parent's children.
    std::size_t row(ItemId id) const;
    const std::vector<ItemId>& children(ItemId id) const { return id == kNoItem ? m_top : m_items[id].children; }
    const std::vector<ItemId>& topLevel() const { return m_top; }
    ItemId firstItem() const { return m_top.empty() ? kNoItem : m_top.front(); }
    bool hasChildren(ItemId id) const { return !children(id).empty(); }
    // Depth below the top level (top-level items are 0).
    int depth(ItemId id) const;

    // Number of live items.
    std::size_t size() const { return m_live; }

    void setExpandingHandler(ExpandingHandler handler) { m_onExpanding = std::move(handler); }
    // Raises the expanding event (once per call) and marks the item expanded.
    void expand(ItemId id);
    void collapse(ItemId id) { m_items[id].expanded = false; }

    // Sorts the children of parent (kNoItem: the top level) by label, stably.
    void sortChildren(ItemId parent);

    // First item in pre-order whose label equals text, or kNoItem.
    ItemId findLabel(std::string_view text) const;
    // Visits every live item in pre-order with its depth.
    void forEach(const std::function<void(ItemId, int)>& visit) const;

    // New for every tree and at every clear(); a view that saw another epoch starts over.
    std::uint64_t epoch() const { return m_epoch; }
    // The changes of this epoch, in order; a view keeps how many it has shown.
    const std::vector<Change>& changes() const { return m_changes; }

private:
    void note(Change::Kind kind, ItemId id) { m_changes.push_back({kind, id}); }

    void visit(ItemId id, int depth, const std::function<void(ItemId, int)>& fn) const;

    std::vector<Item> m_items;
    std::vector<ItemId> m_top;
    std::size_t m_live = 0;
    static std::uint64_t newEpoch();

    std::uint64_t m_epoch = newEpoch();
    std::vector<Change> m_changes;
    ExpandingHandler m_onExpanding;
};

} // namespace snapmend
