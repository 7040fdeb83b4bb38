/*
 * Applies a check-box click to the item tree: the new state goes down to the clicked item's valid
 * descendants, then each ancestor, nearest first, is recomputed from its children, so every parent
 * sees its child's updated state.
 */
#include "ui/check_tree.h"

namespace snapmend::ui {

namespace {

// Skips items already in the target state, so the returned list holds only real changes.
void setState(ItemTree& tree, ItemId id, int state, std::vector<ItemId>& changed) {
    if (tree.item(id).stateImage == state) return;
    tree.setStateImage(id, state);
    changed.push_back(id);
}

} // namespace

std::vector<ItemId> toggleCheck(ItemTree& tree, ItemId item) {
    std::vector<ItemId> changed;
    if (!tree.valid(item)) return changed;
    const int now = tree.item(item).stateImage;
    const int to = (now == kChecked || now == kPartlyChecked) ? kUnchecked : kChecked;

    // Iterative walk: recovered trees can be deep enough to make recursion a risk.
    std::vector<ItemId> pending{item};
    while (!pending.empty()) {
        const ItemId id = pending.back();
        pending.pop_back();
        setState(tree, id, to, changed);
        for (const ItemId c : tree.children(id))
            if (tree.valid(c)) pending.push_back(c);
    }

    for (ItemId p = tree.parent(item); p != kNoItem; p = tree.parent(p)) {
        bool all = true;
        bool none = true;
        for (const ItemId c : tree.children(p)) {
            if (!tree.valid(c)) continue;
            const int s = tree.item(c).stateImage;
            all = all && s == kChecked;
            // A partly checked child clears both flags, so, for example, one checked and one
            // partly checked child make the parent partly checked.
            none = none && (s != kChecked && s != kPartlyChecked);
        }
        setState(tree, p, all ? kChecked : none ? kUnchecked : kPartlyChecked, changed);
    }
    return changed;
}

} // namespace snapmend::ui
