/*
 * Tests how RecoveredTree turns scanned directory rows into a folder tree. Rows go into
 * LostDirList: FAT rows through fillFat after the catch-all row, NTFS rows by hand. ResolveOrphans
 * then repoints rows whose parent was not found, and AssembleTreeFat or AssembleTreeNtfs builds
 * the items under the root and leaves LostDirList empty. test::treePaths flattens the result into
 * a path-to-marker map, in which the cases show deleted folders carrying "*". Separate tests cover
 * root identity, the type cell, names given to unnamed folders, the expanding handler and FAT date
 * and time text.
 */
#include <gtest/gtest.h>

#include <map>

#include "tests/support/tree_paths.h"
#include "common/text.h"
#include "fsrecovery/recovered_tree.h"

namespace snapmend::fsrecovery {
namespace {

// One found directory: its own cluster or record number, the number of its parent, and whether it
// was deleted.
struct Row {
    const char* name;
    std::uint32_t self;
    std::uint32_t parent;
    bool deleted = false;
};

// A FAT LostDirList as the scan leaves it: the catch-all row first, then the found directories.
void fillFat(RecoveredTree& rt, std::initializer_list<Row> rows) {
    // Written first, so even a scan with no rows still yields the LST_Miscellaneous folder.
    rt.writeCatchAllRow();
    // Self and parent numbers go in the third and fourth cells as decimal text, the tenth cell is
    // the type cell, and "1" in the eleventh marks the row deleted.
    for (const auto& r : rows)
        rt.LostDirList.append({r.name, "0", decimal(r.self), decimal(r.parent), "0", "0", "0", "16", "0", "FOLDER",
                               r.deleted ? "1" : "", ""});
}


// ResolveOrphans must run before assembly, so orphan rows already name the catch-all when items
// are made. The root parent value lets it tell rows under the root apart from orphans.
void assembleFat(RecoveredTree& rt) {
    ResolveOrphans(rt.LostDirList, kFatRootParent);
    AssembleTreeFat(rt);
}

TEST(RecoveredTree, EmptyVolumeStillGetsRootAndTheCatchAll) {
    RecoveredTree rt;
    fillFat(rt, {});
    assembleFat(rt);
    // An empty scan still has Root and the catch-all, and assembly consumes every row.
    EXPECT_EQ(test::treePaths(rt), (std::map<std::string, std::string>{{"Root", ""}, {"Root/LST_Miscellaneous", ""}}));
    EXPECT_TRUE(rt.LostDirList.empty());
    EXPECT_EQ(rt.tree.item(rt.tree.firstItem()).image, kRootImage);
}

// The root is the item the tree made for it: a medium's folder named "Root" is an ordinary
// folder, and the root stays the root whatever its label shows.
TEST(RecoveredTree, RootIsTheTreesOwnItemNotALabel) {
    RecoveredTree rt;
    const ItemId root = rt.ensureRoot();
    // kNoItem as the parent puts the folder straight under the root.
    const ItemId named = rt.AddFolder(kNoItem, "Root", 7, 0, 0, 0, false, 0);
    EXPECT_EQ(rt.tree.parent(named), root);
    EXPECT_FALSE(rt.isRoot(named));
    EXPECT_EQ(rt.tree.item(named).image, kFolderImage);
    // After relabelling, ensureRoot still returns the same item: the root is found by identity,
    // not by label.
    rt.tree.setLabel(root, "Card");
    EXPECT_EQ(rt.ensureRoot(), root);
    EXPECT_TRUE(rt.isRoot(root));
    // Clearing the folders drops the root's identity, so the old id no longer counts as root.
    rt.clearFolders();
    EXPECT_FALSE(rt.isRoot(root));
}

// The cases show that surrounding spaces and letter case are ignored. A cell whose last word is
// FILE counts as File, "Files" does not, and an empty cell is Other.
TEST(TypeCell, FolderFileOrNeither) {
    const struct {
        std::string_view cell;
        TypeCellKind kind;
    } cases[] = {{"FOLDER", TypeCellKind::Folder}, {" Folder ", TypeCellKind::Folder},
                 {"Image File", TypeCellKind::File}, {"File", TypeCellKind::File},
                 {"JPEG FILE", TypeCellKind::File},  {"", TypeCellKind::Other},
                 {"Files", TypeCellKind::Other},     {"Volume", TypeCellKind::Other}};
    // The cell is quoted in the failure message so leading and trailing spaces stay visible.
    for (const auto& c : cases) EXPECT_EQ(typeCellKind(c.cell), c.kind) << '"' << c.cell << '"';
}

TEST(RecoveredTree, LinksFoldersByClusterAndSendsOrphansToTheCatchAll) {
    RecoveredTree rt;
    fillFat(rt, {
                    {"DCIM", 3, 0},
                    {"100CANON", 10, 3},
                    {"101NIKON", 11, 3},
                    {"102SONY", 12, 3, true},
                    {"LOST", 40, 999},  // its parent is no found directory
                    {"INNER", 41, 40},  // keeps LOST as its parent
                });
    // DCIM (parent 0) lands under Root, and its three children link to it by cluster 3. LOST names
    // parent 999, which no row has, so it moves to the catch-all, while INNER stays under LOST
    // because cluster 40 was found.
    assembleFat(rt);
    EXPECT_EQ(test::treePaths(rt), (std::map<std::string, std::string>{
                             {"Root", ""},
                             {"Root/DCIM", ""},
                             {"Root/DCIM/100CANON", ""},
                             {"Root/DCIM/101NIKON", ""},
                             {"Root/DCIM/102SONY", "*"},
                             {"Root/LST_Miscellaneous", ""},
                             {"Root/LST_Miscellaneous/LOST", ""},
                             {"Root/LST_Miscellaneous/LOST/INNER", ""},
                         }));
    // ResolveOrphans rewrote the stored parent, not only the item's place in the tree.
    EXPECT_EQ(rt.folders[rt.findNode(40)].parentCluster, kMiscCluster);
    // The item index keeps one row per folder node.
    EXPECT_EQ(rt.TreeItemIndex.rowCount(), rt.folders.size());
}

TEST(RecoveredTree, EmptyNamesGetProcessWideNumbersAndDuplicatesAppearOnce) {
    RecoveredTree first;
    fillFat(first, {{"P", 6, 0}, {"", 7, 6}});
    assembleFat(first);
    RecoveredTree second;
    fillFat(second, {{"Q", 6, 0}, {"", 8, 6}, {"A", 9, 0}, {"A again", 9, 0}});
    assembleFat(second);

    // Both scans have an unnamed folder, and each gets "DIR_" plus a number.
    const auto name7 = first.folders[first.findNode(7)].name;
    const auto name8 = second.folders[second.findNode(8)].name;
    ASSERT_TRUE(startsWith(name7, "DIR_"));
    ASSERT_TRUE(startsWith(name8, "DIR_"));
    // The four characters skipped are "DIR_". The second scan's number is larger because the
    // counter lives across RecoveredTree instances.
    EXPECT_LT(parseInt32(name7.substr(4)), parseInt32(name8.substr(4)));  // never reset between scans
    int nines = 0;
    // Two rows share cluster 9, but only one node is kept for it.
    for (const auto& n : second.folders) nines += n.selfCluster == 9;
    EXPECT_EQ(nines, 1);
}

// Expanding names a folder's child folders; what the folder is called plays no part.
TEST(RecoveredTree, ExpandingHandlerRunsOnFoldersWithChildFolders) {
    RecoveredTree rt;
    fillFat(rt, {{"DIR1", 3, 0}, {"Named", 4, 0}, {"Child", 5, 4}});
    std::vector<std::string> expanded;
    // Records the label of each item the tree expands during assembly.
    rt.tree.setExpandingHandler([&](ItemTree& t, ItemId id) { expanded.push_back(t.label(id)); });
    assembleFat(rt);
    // DIR1 and Child have no child folders, so they are never expanded, while Named has Child and
    // is.
    EXPECT_EQ(std::find(expanded.begin(), expanded.end(), "DIR1"), expanded.end());
    EXPECT_NE(std::find(expanded.begin(), expanded.end(), "Named"), expanded.end());
    EXPECT_EQ(std::find(expanded.begin(), expanded.end(), "Child"), expanded.end());
    EXPECT_EQ(rt.folders[rt.findNode(4)].expanded, 1);
    EXPECT_EQ(rt.folders[rt.findNode(3)].expanded, 0);
}

TEST(RecoveredTree, NtfsFormAttachesUnderRecordFiveAndKeepsFileTimes) {
    RecoveredTree rt;
    rt.ensureRoot();
    // The catch-all is added by hand here, with the NTFS root parent as its parent.
    rt.AddFolder(rt.tree.firstItem(), std::string(kMiscName), kMiscCluster, kNtfsRootParent, 0, 0, false, 0);
    // 1.3e17 needs more than 32 bits, so the date check below fails if the fifth cell is
    // truncated.
    const std::uint64_t filetime = 130000000000000000ull;  // does not fit 32 bits
    auto add = [&](const char* name, std::uint32_t self, std::uint32_t parent, bool deleted) {
        rt.LostDirList.append({name, "", decimal(self), decimal(parent), decimal(filetime), "0", "", "", "", "FOLDER",
                               deleted ? "1" : "", ""});
    };
    add("Photos", 70, 5, false);  // the lowest record number is a parent too
    add("2013", 80, 70, true);
    add("Orphan", 90, 12345, false);
    // Orphan names record 12345, which was not found, so it moves to the catch-all. Photos keeps
    // record 5 as its parent and sits under Root.
    ResolveOrphans(rt.LostDirList, kNtfsRootParent);
    AssembleTreeNtfs(rt);
    EXPECT_EQ(test::treePaths(rt), (std::map<std::string, std::string>{
                             {"Root", ""},
                             {"Root/LST_Miscellaneous", ""},
                             {"Root/LST_Miscellaneous/Orphan", ""},
                             {"Root/Photos", ""},
                             {"Root/Photos/2013", "*"},
                         }));
    EXPECT_EQ(rt.folders[rt.findNode(80)].date, filetime);
}

// The date word holds the day in bits 0–4, the month in bits 5–8 and the year since 1980 in bits
// 9–15. A month outside 1–12 prints as ERR, so 0 gives 00-ERR-1980 and 0xFFFF gives 31-ERR-2107
// (1980 + 127).
TEST(FatDateTime, TextForms) {
    struct Case {
        std::uint16_t word;
        const char* date;
        const char* time;
    };
    const Case cases[] = {
        {0, "00-ERR-1980", "00:00:00"},
        {static_cast<std::uint16_t>((33 << 9) | (3 << 5) | 5), "05-MAR-2013", "00:01:10"},
        {static_cast<std::uint16_t>((45 << 9) | (13 << 5) | 31), "31-ERR-2025", "00:06:62"},
        {0xFFFF, "31-ERR-2107", "31:63:62"},
    };
    for (const auto& c : cases) {
        // Tags any failure with the word being decoded.
        SCOPED_TRACE(c.word);
        EXPECT_EQ(FatDateText(c.word), c.date);
    }
    // The time word holds hours in bits 11–15, minutes in bits 5–10 and seconds halved in bits
    // 0–4, so 29 prints as 58.
    EXPECT_EQ(FatTimeText(static_cast<std::uint16_t>((14 << 11) | (3 << 5) | 29)), "14:03:58");
}

} // namespace
} // namespace snapmend::fsrecovery
