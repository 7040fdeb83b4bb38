// Three-state check boxes of the recovered-folder tree, kept in the items' state images so that the
// save walk reads the same ticks the user sees.
#pragma once

#include <vector>

#include "common/item_tree.h"

namespace snapmend::ui {

inline constexpr int kUnchecked = 1;
inline constexpr int kChecked = 2;
inline constexpr int kPartlyChecked = 3;

// A click on an item's check box: a checked or partly checked item becomes unchecked with all its
// descendants, an unchecked one checked with all its descendants; then every ancestor becomes
// checked when all its children are, unchecked when none is, and partly checked otherwise.
// Returns the items whose state changed.
std::vector<ItemId> toggleCheck(ItemTree& tree, ItemId item);

} // namespace snapmend::ui
