/*
 * Builds the item list for one folder of the recovered tree: it resets the counters, marks the
 * listed tree item as open, names the folder's FAT child folders, appends a row per matching
 * subfolder node, then adds the files through the NTFS or FAT reader. On Deep Search FAT the
 * folder's own volume is loaded first, while "Root" loads every volume in turn and then the first
 * again. Counts reach the sink after each subfolder and at the end. The stop token is kept in the
 * session, where the readers it calls check it.
 */
#include "fsrecovery/folder_listing.h"

#include <cstdio>

#include "common/text.h"
#include "fsrecovery/deep_scan_fat.h"
#include "fsrecovery/fat/fat_walker.h"
#include "fsrecovery/ntfs/ntfs_reader.h"

namespace snapmend::fsrecovery {

std::string countsText(std::uint64_t folders, std::uint64_t files) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%llu Folders, %llu Files", static_cast<unsigned long long>(folders),
                  static_cast<unsigned long long>(files));
    return buf;
}

namespace {

// The tree holds nothing but "Root", or "Root" and the catch-all folder.
bool treeLooksEmpty(const RecoveredTree& rt) {
    const auto& tree = rt.tree;
    // An empty tree, or one holding only "Root".
    if (tree.size() <= 1) return true;
    if (tree.size() != 2) return false;
    const ItemId root = tree.firstItem();
    // Two items count as empty only when the second is the root's single child and is the
    // catch-all folder.
    return root != kNoItem && tree.children(root).size() == 1 && rt.isCatchAll(tree.children(root).front());
}

// The index (from 0) of the Deep FAT volume activeParams describe.
int volumeIndexOf(const Session& session) {
    const WorkTable& volumes = session.DeepVolumeList;
    for (std::size_t r = 0; r < volumes.rowCount(); ++r)
        if (volumes.u64At(r, kBsCluster0Start) == session.params().Cluster0Start) return static_cast<int>(r);
    return -1;
}

} // namespace

void reportCounts(const Session& session, EngineSink& sink) {
    sink.field(Field::FolderCount, decimal(session.folderCount));
    sink.field(Field::FileCount, decimal(session.fileCount));
    sink.field(Field::StatusLine, countsText(session.folderCount, session.fileCount));
}

ListingOutcome FolderListingWorker(Session& session, ItemId item, EngineSink& sink, std::stop_token stop) {
    auto& rt = session.recovered;
    auto& tree = rt.tree;
    // ListNtfsFolderFiles and the FAT listing read session.stop, so the request must be stored
    // before they run.
    session.stop = std::move(stop);
    session.folderCount = 0;
    session.fileCount = 0;
    reportCounts(session, sink);
    session.itemList.clear();

    const ItemId root = tree.firstItem();
    const bool isRoot = item == root;
    // The previously listed folder goes back to the closed image; "Root" is never stored here, so
    // it never changes image.
    if (session.lastListedItem != kNoItem && tree.valid(session.lastListedItem))
        tree.setImage(session.lastListedItem, kFolderImage);
    if (!isRoot && tree.valid(item)) {
        tree.setImage(item, kOpenFolderImage);
        session.lastListedItem = item;
    }

    const bool ntfs = session.isNtfs();
    // Deep Search on FAT: every folder is read on its own volume, "Root" on every volume.
    const bool deepFat = !ntfs && session.isDeepFat();
    // Root-level folder nodes carry this value as their parentCluster, so it selects the children
    // of "Root".
    std::uint32_t listed = ntfs ? kNtfsRootParent : kFatRootParent;
    int parentDeleted = 0;
    NodeId selected = kNoNode;
    if (!isRoot) {
        selected = rt.nodeOf(item);
        // An item with no folder node returns the default outcome (no message) after the list has
        // already been cleared.
        if (selected == kNoNode) return {};
        listed = rt.folders[selected].selfCluster;
        if (deepFat) SwitchToFolderVolume(session, rt.folders[selected].cluster0Start);
        // The catch-all folder has no directory to read names from.
        if (!ntfs && listed != kMiscCluster && tree.hasChildren(item)) fat::nameChildFoldersNow(session, selected);
        parentDeleted = rt.folders[selected].deleted;
    }

    // Subfolders first.
    for (std::size_t i = isRoot ? 0 : selected; i < rt.folders.size() && !session.stop.stop_requested(); ++i) {
        auto& node = rt.folders[i];
        // A node is listed only when both its parent cluster and its tree parent match the folder
        // being listed.
        if (node.parentCluster != listed || tree.parent(node.treeItem) != item) continue;
        ++session.folderCount;
        reportCounts(session, sink);
        // Deletion passes down to the subfolders of a deleted folder as they are listed.
        if (node.deleted || parentDeleted) node.deleted = 1;
        WorkTable::Row row(session.itemList.columnCount());
        row[kItName] = node.name;
        row[kItType] = std::string(kFolderType);
        row[kItSize] = "0";
        // The catch-all row shows today's date instead of a stored one.
        if (node.name == kMiscName) {
            row[kItDate] = currentDateText();
            row[kItTime] = ntfs ? ntfs::NtfsTimeText(node.date) : FatTimeText(static_cast<std::uint16_t>(node.time));
        } else if (ntfs) {
            row[kItDate] = ntfs::NtfsDateText(node.date);
            row[kItTime] = ntfs::NtfsTimeText(node.date);
        } else {
            row[kItDate] = FatDateText(static_cast<std::uint16_t>(node.date));
            row[kItTime] = FatTimeText(static_cast<std::uint16_t>(node.time));
        }
        // The hidden columns keep the self cluster, the parent cluster and the tree item for the
        // row.
        row[kItHidden1] = decimal(node.selfCluster);
        row[kItHidden2] = decimal(node.parentCluster);
        row[kItHidden3] = decimal(static_cast<std::uint64_t>(node.treeItem));
        row[kItDeleted] = node.deleted ? "1" : "";
        session.itemList.append(std::move(row));
    }

    // Then the files.
    if (!session.stop.stop_requested()) {
        if (ntfs) {
            ntfs::ListNtfsFolderFiles(session, listed);
        } else if (deepFat && isRoot) {
            // One pass per volume; each file row carries its volume's index.
            const std::size_t volumes = session.DeepVolumeList.rowCount();
            for (std::size_t v = 0; v < volumes && !session.stop.stop_requested(); ++v) {
                // Volumes are loaded by 1-based number while the file rows carry the 0-based row
                // index v.
                LoadDeepVolume(session, v + 1);
                fat::ListFolderFiles(session, kFatRootParent, static_cast<int>(v));
            }
            // Volume 1 is loaded again so the session ends on the first volume.
            LoadDeepVolume(session, 1);
        } else if (listed != kMiscCluster) {
            // The catch-all folder lists no files here; only its subfolder rows appear.
            fat::ListFolderFiles(session, listed, session.isDeepFat() ? volumeIndexOf(session) : -1);
        }
    }
    reportCounts(session, sink);

    ListingOutcome outcome;
    // "Nothing found" is reported only when the tree looks empty, no result was flagged and the
    // tree was not loaded from a log.
    if (treeLooksEmpty(rt) && !session.resultsFound && !session.loadedFromLog) {
        outcome.nothingFound = true;
        sink.message(MessageKind::Information, session.isDeepSearch() ? kDeepNothingFound : kBasicNothingFound);
    }
    return outcome;
}

void ExpandFolderWorker(Session& session, ItemId item, std::stop_token stop) {
    if (!session.recovered.tree.valid(item)) return;
    session.stop = std::move(stop);
    // Expanding fires the tree's expanding handler, which names the child folders the first time.
    session.recovered.tree.expand(item);
}

} // namespace snapmend::fsrecovery
