/*
 * Turns the flat table of found directory rows (LostDirList) into a displayed folder tree, and
 * formats FAT date and time words as text. AddFolder is the single path into the tree: it inserts
 * an item, appends a FolderNode to folders, stores that node's index as the item's data, and
 * records the self cluster in TreeItemIndex and two lookup maps. The assembly functions first
 * place root-level rows, then attach children breadth-first by scanning the table, which is kept
 * sorted by parent and loses each row once it is attached. Rows still left go under the catch-all
 * folder, and the table is then cleared.
 */
#include "fsrecovery/recovered_tree.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>

#include "common/text.h"

namespace snapmend::fsrecovery {

namespace {

// Indexed by month minus one for FAT date words and directly by the zero-based tm_mon for the
// current date.
constexpr const char* kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

std::tm localNow() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm;
}

} // namespace

// Trims the cell and then matches only these spellings at its end, so "Deleted Folder " gives
// Folder, a lowercase "folder" gives Other, and a lowercase "file" gives File.
TypeCellKind typeCellKind(std::string_view typeCell) {
    const std::string type = trim(typeCell);
    const std::string_view t = type;
    if (t.ends_with("FOLDER") || t.ends_with("Folder")) return TypeCellKind::Folder;
    if (t.ends_with("file") || t.ends_with("FILE") || t.ends_with("File")) return TypeCellKind::File;
    return TypeCellKind::Other;
}

std::vector<std::string> lostDirColumns() {
    return {"Name", "sector", "self", "parent", "date", "time", "size", "attr", "sysID", "Type", "Deleted",
            "Cluster0Start"};
}

// Bits 0-4 hold the day, bits 5-8 the month and bits 9-15 the year minus 1980; a month of 0 or
// 13-15 prints ERR, so the word 0 becomes "00-ERR-1980".
std::string FatDateText(std::uint16_t word) {
    const int day = word & 31;
    const int month = (word >> 5) & 15;
    const int year = (word >> 9) + 1980;
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02d-%s-%d", day, month >= 1 && month <= 12 ? kMonths[month - 1] : "ERR", year);
    return buf;
}

// Bits 11-15 hold the hours, bits 5-10 the minutes and bits 0-4 the seconds halved; 0x0823 gives
// "01:01:06". Values out of range, such as hour 31, are printed as they are.
std::string FatTimeText(std::uint16_t word) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", (word >> 11) & 31, (word >> 5) & 63, (word & 31) * 2);
    return buf;
}

// Packs the fields in the layout FatTimeText reads; the halving drops an odd second, so 10:15:37
// is stored as 10:15:36.
std::uint16_t currentFatTimeWord() {
    const std::tm tm = localNow();
    return static_cast<std::uint16_t>(tm.tm_hour * 2048 + tm.tm_min * 32 + tm.tm_sec / 2);
}

std::string currentDateText() {
    const std::tm tm = localNow();
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02d-%s-%d", tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900);
    return buf;
}

// fetch_add is atomic, so callers on different threads still get distinct numbers; the first name
// is "DIR_1".
std::string nextUnnamedFolderName() {
    // Lives for the whole process: names stay unique across scans.
    static std::atomic<int> counter{1};
    return "DIR_" + std::to_string(counter.fetch_add(1));
}

RecoveredTree::RecoveredTree() : LostDirList(lostDirColumns()), TreeItemIndex({"Self_Clu", "TreeItem"}) {}

// carvingMode is left as it was.
void RecoveredTree::reset() {
    clearFolders();
    LostDirList.clear();
    // What the last search or load said about its rows; a fresh tree starts without it.
    loadingLog = false;
    deepSearch = false;
    ntfsDates = false;
}

// The item ids in the maps and in TreeItemIndex refer to the tree, so all of them are cleared
// together with it and none outlives it.
void RecoveredTree::clearFolders() {
    tree.clear();
    m_root = kNoItem;
    folders.clear();
    TreeItemIndex.clear();
    m_itemBySelf.clear();
    m_firstNodeBySelf.clear();
}

// A root counts as present only when the tree's first item is m_root; otherwise a new root item is
// inserted and m_root is replaced.
ItemId RecoveredTree::ensureRoot() {
    if (tree.firstItem() == kNoItem || !isRoot(tree.firstItem())) {
        m_root = tree.insert(kNoItem, std::string(kRootName), kRootImage);
        tree.setStateImage(m_root, kUncheckedState);
        tree.expand(m_root);
        return m_root;
    }
    return m_root;
}

bool RecoveredTree::isRoot(ItemId item) const { return item != kNoItem && item == m_root && tree.valid(item); }

// An invalid parent falls back to the root. Outside log loading and carving, a second call with
// the same selfCluster returns the first item and adds nothing. While a log is loading, no index
// row or item mapping is written, so repeats are inserted again.
ItemId RecoveredTree::AddFolder(ItemId parentItem, std::string name, std::uint32_t selfCluster,
                                std::uint32_t parentCluster, std::uint64_t date, std::uint64_t time, bool deleted,
                                std::uint64_t cluster0Start) {
    if (parentItem == kNoItem || !tree.valid(parentItem)) parentItem = ensureRoot();

    std::size_t indexRow = WorkTable::npos;
    if (!loadingLog) {
        // A folder is inserted at most once per selfCluster.
        if (!carvingMode) {
            if (const auto it = m_itemBySelf.find(selfCluster); it != m_itemBySelf.end()) return it->second;
        }
        indexRow = TreeItemIndex.append({decimal(selfCluster), ""});
    }

    const ItemId item = tree.insert(parentItem, name, kFolderImage);
    if (indexRow != WorkTable::npos) {
        TreeItemIndex.setCell(indexRow, 1, decimal(static_cast<std::uint64_t>(item)));
        // emplace keeps the first item for a repeated selfCluster, which can only happen in
        // carving mode.
        m_itemBySelf.emplace(selfCluster, item);
    }
    tree.setStateImage(item, kUncheckedState);
    tree.setStateImage(tree.firstItem(), kUncheckedState);

    FolderNode node;
    node.name = std::move(name);
    node.treeItem = item;
    node.selfCluster = selfCluster;
    node.parentCluster = parentCluster;
    node.date = date;
    node.time = time;
    node.deleted = deleted ? 1 : 0;
    node.cluster0Start = cluster0Start;
    folders.push_back(std::move(node));
    // The item's data is the node index that nodeOf checks back against treeItem.
    tree.setData(item, folders.size() - 1);
    // Keeps the first node for each selfCluster, so findNode ignores later copies.
    m_firstNodeBySelf.emplace(selfCluster, static_cast<NodeId>(folders.size() - 1));
    return item;
}

// Checks the back-link, so an item not made by AddFolder, or data left over after clearFolders,
// gives kNoNode.
NodeId RecoveredTree::nodeOf(ItemId item) const {
    if (!tree.valid(item)) return kNoNode;
    const auto data = tree.item(item).data;
    if (data >= folders.size() || folders[data].treeItem != item) return kNoNode;
    return static_cast<NodeId>(data);
}

bool RecoveredTree::isCatchAll(ItemId item) const {
    const NodeId node = nodeOf(item);
    return node != kNoNode && folders[node].name == kMiscName;
}

NodeId RecoveredTree::findNode(std::uint32_t selfCluster) const {
    const auto it = m_firstNodeBySelf.find(selfCluster);
    return it == m_firstNodeBySelf.end() ? kNoNode : it->second;
}

// The parent is "0", so FAT assembly places this row at root level; its time cell is the current
// FAT time word.
void RecoveredTree::writeCatchAllRow() {
    LostDirList.append({std::string(kMiscName), "0", decimal(kMiscCluster), "0", "0", decimal(currentFatTimeWord()),
                        "0", "16", "0", std::string(kFolderType), "", ""});
}

// A row whose parent is neither rootParent nor any row's self is moved under kMiscCluster. With
// rootParent 0, a row with self 7 and parent 42 and no row with self 42 gets kMiscCluster as its
// parent. The final sort by parent is the order that AttachChildFolders and AssembleTreeFat scan
// in.
void ResolveOrphans(WorkTable& list, std::uint32_t rootParent, const AssemblyProgress& progress) {
    list.sortByInt32(kLdSelf);
    const auto rows = list.rowCount();
    // Every row is a candidate parent, the lowest-numbered one included.
    for (std::size_t r = 0; r < rows; ++r) {
        const std::int32_t parent = list.int32At(r, kLdParent);
        if (parent != static_cast<std::int32_t>(rootParent) && list.findInt32(kLdSelf, parent) == WorkTable::npos)
            list.setCell(r, kLdParent, decimal(kMiscCluster));
        if (progress) progress(r + 1, rows);
    }
    list.sortByInt32(kLdParent);
}

namespace {

bool rowDeleted(const WorkTable& list, std::size_t r) { return list.cell(r, kLdDeleted) == "1"; }

// NTFS rows hold a 64-bit FILETIME, while FAT rows hold a 16-bit date word, which is cut down from
// the int32 cell.
std::uint64_t rowDate(const RecoveredTree& rt, std::size_t r) {
    return rt.ntfsDates ? rt.LostDirList.u64At(r, kLdDate) : static_cast<std::uint16_t>(rt.LostDirList.int32At(r, kLdDate));
}

std::uint64_t rowCluster0Start(const RecoveredTree& rt, std::size_t r) {
    return rt.deepSearch ? rt.LostDirList.u64At(r, kLdCluster0Start) : 0;
}

// Walks the folder list in creation order, including folders appended during the walk, so the
// tree is built breadth-first.
void attachBreadthFirst(RecoveredTree& rt, bool skipRepeatedSelf, const AssemblyProgress& progress) {
    std::uint32_t lastSelf = 0;
    bool haveLast = false;
    // The loop uses an index because AddFolder appends to folders during the walk, which would
    // invalidate iterators; the progress total grows as well. It stops early once every row has
    // been attached.
    for (std::size_t i = 0; i < rt.folders.size() && !rt.LostDirList.empty(); ++i) {
        const std::uint32_t self = rt.folders[i].selfCluster;
        const ItemId item = rt.folders[i].treeItem;
        // Only a folder whose selfCluster matches the one just visited is skipped, because its
        // children were removed from the list on the first visit.
        if (skipRepeatedSelf && haveLast && self == lastSelf) continue;
        AttachChildFolders(rt, self, item);
        lastSelf = self;
        haveLast = true;
        if (progress) progress(i + 1, rt.folders.size());
    }
}

} // namespace

// Needs the list sorted by signed parent value: it starts at a row findInt32 finds for the key,
// skips rows that are not folders or have a smaller parent, and stops at the first larger parent.
void AttachChildFolders(RecoveredTree& rt, std::uint32_t folderSelf, ItemId folderItem) {
    auto& list = rt.LostDirList;
    const auto key = static_cast<std::int32_t>(folderSelf);
    std::size_t r = list.findInt32(kLdParent, key);
    if (r == WorkTable::npos) return;
    while (r < list.rowCount()) {
        if (!isFolderType(list.cell(r, kLdType))) {
            ++r;
            continue;
        }
        const std::int32_t parent = list.int32At(r, kLdParent);
        if (parent > key) break;
        if (parent < key) {
            ++r;
            continue;
        }
        std::string name = list.cell(r, kLdName);
        if (name.empty()) name = nextUnnamedFolderName();
        rt.AddFolder(folderItem, std::move(name), static_cast<std::uint32_t>(list.int32At(r, kLdSelf)),
                     static_cast<std::uint32_t>(parent), rowDate(rt, r),
                     static_cast<std::uint16_t>(list.int32At(r, kLdTime)), rowDeleted(list, r), rowCluster0Start(rt, r));
        // Removing the row moves the next row into index r, so r is not advanced here.
        list.removeRow(r);
    }
}

// Every remaining row, folder or not, goes under the first folder named kMiscName; if there is
// none, the rows stay. The list is not cleared here.
void AttachLeftovers(RecoveredTree& rt) {
    auto& list = rt.LostDirList;
    if (list.empty() || rt.folders.empty()) return;
    ItemId misc = kNoItem;
    for (const auto& node : rt.folders)
        if (node.name == kMiscName) {
            misc = node.treeItem;
            break;
        }
    if (misc == kNoItem) return;
    for (std::size_t r = 0; r < list.rowCount(); ++r) {
        // Folders already in the tree (root-level rows, the catch-all itself) stay where they are.
        rt.AddFolder(misc, list.cell(r, kLdName), static_cast<std::uint32_t>(list.int32At(r, kLdSelf)), kMiscCluster, rowDate(rt, r),
                     static_cast<std::uint16_t>(list.int32At(r, kLdTime)), rowDeleted(list, r), rowCluster0Start(rt, r));
    }
}

// Rows are grouped by parent record. Parents that already have a node seed the ready stack, and
// each attached row pushes its own self, so descendants at any depth follow. Rows whose parent
// never appears stay in the list.
void AttachLateChildren(RecoveredTree& rt) {
    WorkTable& list = rt.LostDirList;
    std::multimap<std::uint32_t, std::size_t> waiting;  // parent record -> row
    for (std::size_t r = 0; r < list.rowCount(); ++r)
        waiting.emplace(static_cast<std::uint32_t>(list.u64At(r, kLdParent)), r);
    std::vector<std::uint32_t> ready;
    // upper_bound skips to the next distinct parent key, so each parent is checked once.
    for (auto it = waiting.begin(); it != waiting.end(); it = waiting.upper_bound(it->first))
        if (rt.findNode(it->first) != kNoNode) ready.push_back(it->first);

    std::vector<bool> attached(list.rowCount(), false);
    // Every row is attached at most once and erased from waiting, so this ends.
    while (!ready.empty()) {
        const std::uint32_t parent = ready.back();
        ready.pop_back();
        const auto [from, to] = waiting.equal_range(parent);
        // A parent can be pushed more than once; after its first visit its rows are erased, so the
        // range is empty.
        if (from == to) continue;
        const NodeId node = rt.findNode(parent);
        if (node == kNoNode) continue;
        const ItemId parentItem = rt.folders[node].treeItem;
        for (auto it = from; it != to; ++it) {
            const std::size_t r = it->second;
            const auto self = static_cast<std::uint32_t>(list.u64At(r, kLdSelf));
            rt.AddFolder(parentItem, list.cell(r, kLdName), self, parent, list.u64At(r, kLdDate), 0,
                         list.cell(r, kLdDeleted) == "1", 0);
            attached[r] = true;
            ready.push_back(self);
        }
        waiting.erase(from, to);
    }
    // Removing from the end keeps the indices of earlier rows still to be checked valid.
    for (std::size_t r = list.rowCount(); r-- > 0;)
        if (attached[r]) list.removeRow(r);
}

void AssembleTreeFat(RecoveredTree& rt, const AssemblyProgress& progress) {
    auto& list = rt.LostDirList;
    rt.ntfsDates = false;
    const ItemId root = rt.ensureRoot();
    // Relies on the parent sort: all rows with parent 0 come first, and the loop stops at the
    // first nonzero parent.
    for (std::size_t r = 0; r < list.rowCount() && list.int32At(r, kLdParent) == 0; ++r) {
        rt.AddFolder(root, list.cell(r, kLdName), static_cast<std::uint32_t>(list.int32At(r, kLdSelf)), 0,
                     static_cast<std::uint16_t>(list.int32At(r, kLdDate)),
                     static_cast<std::uint16_t>(list.int32At(r, kLdTime)), rowDeleted(list, r), 0);
    }
    rt.tree.expand(root);
    attachBreadthFirst(rt, false, progress);
    AttachLeftovers(rt);
    list.clear();

    // Expanding a folder names its child folders from its own directory.
    for (std::size_t i = 0; i < rt.folders.size(); ++i) {
        const ItemId item = rt.folders[i].treeItem;
        // Only a folder with child folders has names to give; a childless one waits for the user.
        if (rt.tree.hasChildren(item)) {
            rt.tree.expand(item);
            rt.folders[i].expanded = 1;
            rt.tree.collapse(item);
        }
    }
    rt.tree.sortChildren(kNoItem);
}

void AssembleTreeNtfs(RecoveredTree& rt, const AssemblyProgress& progress) {
    auto& list = rt.LostDirList;
    rt.ntfsDates = true;
    const ItemId root = rt.ensureRoot();
    const std::string rootParentText = decimal(kNtfsRootParent);
    for (std::size_t r = 0; r < list.rowCount(); ++r) {
        // The catch-all row lists itself as its own parent; pointing it at the root parent places
        // it at top level, where it can never be its own child.
        if (list.int32At(r, kLdSelf) == static_cast<std::int32_t>(kMiscCluster) &&
            list.int32At(r, kLdParent) == static_cast<std::int32_t>(kMiscCluster))
            list.setCell(r, kLdParent, rootParentText);
    }
    for (std::size_t r = 0; r < list.rowCount(); ++r) {
        // The row whose self equals the root parent is the root record itself, so it is not added
        // again as a child of the root.
        if (list.int32At(r, kLdParent) != static_cast<std::int32_t>(kNtfsRootParent) ||
            !isFolderType(list.cell(r, kLdType)) || list.int32At(r, kLdSelf) == static_cast<std::int32_t>(kNtfsRootParent))
            continue;
        rt.AddFolder(root, list.cell(r, kLdName), static_cast<std::uint32_t>(list.int32At(r, kLdSelf)),
                     kNtfsRootParent, rowDate(rt, r), static_cast<std::uint64_t>(list.int32At(r, kLdTime)),
                     rowDeleted(list, r), rowCluster0Start(rt, r));
    }
    rt.tree.expand(root);
    attachBreadthFirst(rt, true, progress);
    AttachLeftovers(rt);
    list.clear();
}

} // namespace snapmend::fsrecovery
