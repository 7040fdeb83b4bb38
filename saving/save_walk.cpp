/*
 * Saves the recovered tree of a session into a destination folder and returns a SaveSummary of
 * what was written. runSave resets the shared SaveContext. Walk::collect then goes through the
 * item tree in pre-order, lists each folder to be saved and gathers its file rows into FolderJobs.
 * Walk::save recreates each job's folder chain under the destination and gives every file row to
 * the FAT or NTFS extractor. collect must run first: listing fills session.itemList and the folder
 * times that save applies at the end. The context's sink and progress are borrowed only for the
 * run and are put back by ContextRestore.
 */
#include "saving/save_walk.h"

#include <cerrno>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/progress_throttle.h"
#include "common/text.h"
#include "fsrecovery/deep_scan_fat.h"
#include "fsrecovery/folder_listing.h"
#include "saving/collision_name.h"
#include "saving/detail/output.h"
#include "saving/extract_fat.h"
#include "saving/extract_ntfs.h"
#include "saving/safe_name.h"

namespace snapmend::saving {

namespace {

namespace fs = std::filesystem;
using fsrecovery::Session;

// A checked-only walk saves an item whose stateImage equals this, along with everything below it.
constexpr int kCheckedState = 2;

// A folder to save: the tree items from below "Root" down to it with their path components, and
// the file rows its listing gave.
struct FolderJob {
    // One pair per level, from the first item below the root down to this folder; the root is
    // never in it, so a job for the root writes straight into the destination.
    std::vector<std::pair<ItemId, std::string>> chain;
    std::vector<WorkTable::Row> files;
};

// A row with a blank type is neither a file nor a folder, so it is dropped from both the file
// lists and the folder-time map.
bool isFileRow(const WorkTable::Row& row) {
    return !trim(row[fsrecovery::kItType]).empty() && !fsrecovery::isFolderType(row[fsrecovery::kItType]);
}

// Forwards the total-files bar to the sink when nobody shows the save's own progress.
class SinkProgress final : public SaveProgress {
public:
    // Only the total-files bar reaches the sink, and it goes through a throttle; the destructor
    // flushes it so the sink still gets the last position.
    explicit SinkProgress(EngineSink& sink) : m_throttle(sink) {}
    ~SinkProgress() override { m_throttle.flush(); }
    void fileShown(std::string_view, std::string_view) override {}
    void bytesText(std::string_view) override {}
    void filesText(std::string_view) override {}
    void currentFileBar(std::uint64_t, std::uint64_t) override {}
    void totalFilesBar(std::uint64_t done, std::uint64_t total) override { m_throttle.update(done, total); }

private:
    ProgressThrottle m_throttle;
};

// Puts back what the walk borrowed from the caller's context.
class ContextRestore {
public:
    // runSave points ctx.progress at a local SinkProgress that dies when it returns, so the
    // caller's pointers must be restored before the context is used again.
    explicit ContextRestore(SaveContext& ctx) : m_ctx(ctx), m_sink(ctx.sink), m_progress(ctx.progress) {}
    ~ContextRestore() {
        m_ctx.sink = m_sink;
        m_ctx.progress = m_progress;
    }
    ContextRestore(const ContextRestore&) = delete;
    ContextRestore& operator=(const ContextRestore&) = delete;

private:
    SaveContext& m_ctx;
    EngineSink* m_sink;
    SaveProgress* m_progress;
};

// lstat does not follow links, so a symbolic link to a directory is not counted as a real
// directory here.
bool isRealDirectory(const fs::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class Walk {
public:
    // The destination is made absolute and normalized once, so isInside and lexically_relative
    // always compare against the same form.
    Walk(Session& session, const fs::path& destination, SaveContext& ctx, EngineSink& sink)
        : m_session(session), m_destination(fs::absolute(destination).lexically_normal()), m_ctx(ctx), m_sink(sink) {}

    // Lists the folders to save, in pre-order, and counts their files. With rows, only the
    // folders of folder rows are saved whole, and the file rows go with the listed folder.
    std::vector<FolderJob> collect(bool checkedOnly, const RowSelection* rows = nullptr) {
        // Folder rows are identified by the item id stored in their kItHidden3 cell, the same key
        // the tree walk uses.
        std::unordered_set<ItemId> rowFolders;
        std::vector<WorkTable::Row> rowFiles;
        if (rows) {
            for (const auto& row : rows->rows) {
                if (isFileRow(row))
                    rowFiles.push_back(row);
                else if (!trim(row[fsrecovery::kItType]).empty())
                    rowFolders.insert(static_cast<ItemId>(parseU64(row[fsrecovery::kItHidden3])));
            }
        }
        std::vector<FolderJob> jobs;
        const ItemTree& tree = m_session.recovered.tree;
        const ItemId root = tree.firstItem();
        // An empty tree gives no jobs at all.
        if (root == kNoItem) return jobs;

        struct Pending {
            ItemId item;
            std::size_t parentJobChain;  // index into chains, or npos for "Root"
            bool inSelection;
        };
        // Path chains are kept apart from jobs so unsaved ancestors still give their components.
        std::vector<std::vector<std::pair<ItemId, std::string>>> chains;
        constexpr std::size_t kNone = static_cast<std::size_t>(-1);
        // The stack holds items still to visit; the root starts it, outside any selection.
        std::vector<Pending> stack{{root, kNone, false}};
        std::unordered_set<ItemId> seenItems;
        std::set<std::pair<std::uint32_t, std::uint64_t>> seenFolders;

        // stopAll is checked at every pop, so a stop request ends the listing between two folders.
        while (!stack.empty() && !m_ctx.stopAll) {
            const Pending p = stack.back();
            stack.pop_back();
            // The same folder twice (a repeated item, or one folder under two items) is saved once.
            if (!tree.valid(p.item) || !seenItems.insert(p.item).second) continue;
            std::vector<std::pair<ItemId, std::string>> chain;
            if (p.item != root) {
                const auto node = m_session.recovered.nodeOf(p.item);
                if (node != fsrecovery::kNoNode) {
                    const auto& folder = m_session.recovered.folders[node];
                    // If two items hold the same folder (same selfCluster and cluster0Start), the
                    // second is skipped together with its whole subtree, because its children are
                    // never pushed. For example, items 7 and 12 that both carry (40, 0) are
                    // visited and saved only under 7.
                    if (!seenFolders.insert({folder.selfCluster, folder.cluster0Start}).second) continue;
                }
                // Copying the parent's chain gives each level its full path. Two sibling folders
                // A/B and A/C both start from A's chain.
                if (p.parentJobChain != kNone) chain = chains[p.parentJobChain];
                chain.emplace_back(p.item, safeComponent(tree.label(p.item)));
            }
            // A saved folder pushes its children with inSelection true, so saving a folder also
            // saves every folder below it.
            const bool save = rows ? p.inSelection || rowFolders.contains(p.item)
                                   : !checkedOnly || p.inSelection || tree.item(p.item).stateImage == kCheckedState;
            // The selected file rows become one job of their own when the walk reaches the folder
            // that listed them. Clearing rowFiles keeps them from being added a second time.
            if (rows && p.item == rows->listedFolder && !rowFiles.empty()) {
                m_ctx.totalFileCount += rowFiles.size();
                jobs.push_back(FolderJob{chain, std::move(rowFiles)});
                rowFiles.clear();
                if (m_ctx.progress) m_ctx.progress->counting(jobs.size(), m_ctx.totalFileCount);
            }
            if (save) {
                // Listing also names the folder's child folders, so it comes before they are pushed.
                fsrecovery::FolderListingWorker(m_session, p.item, m_sink, m_ctx.stop);
                FolderJob job{chain, {}};
                const WorkTable& list = m_session.itemList;
                for (std::size_t r = 0; r < list.rowCount(); ++r) {
                    const auto& row = list.row(r);
                    if (isFileRow(row)) job.files.push_back(row);
                    else if (fsrecovery::isFolderType(row[fsrecovery::kItType]))
                        m_folderTimes[static_cast<ItemId>(parseU64(row[fsrecovery::kItHidden3]))] =
                            parseListingTime(row[fsrecovery::kItDate], row[fsrecovery::kItTime], m_session.isNtfs());
                }
                m_ctx.totalFileCount += job.files.size();
                jobs.push_back(std::move(job));
                if (m_ctx.progress) m_ctx.progress->counting(jobs.size(), m_ctx.totalFileCount);
            }
            chains.push_back(std::move(chain));
            const std::size_t chainIndex = chains.size() - 1;
            const auto& children = tree.children(p.item);
            // Children are pushed in reverse, so the first child is popped first and the order
            // stays pre-order.
            for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, chainIndex, save});
        }
        return jobs;
    }

    void save(const std::vector<FolderJob>& jobs, SaveSummary& summary) {
        const fsrecovery::Session& session = m_session;
        const SourceVolume source{session.devices, session.devicePath(), session.params()};
        const device::FileSystem partType = session.params().partType;
        const bool fat = device::isFat(partType);
        const bool ntfs = partType == device::FileSystem::Ntfs;

        std::uint64_t foldersDone = 0;
        for (const FolderJob& job : jobs) {
            if (m_ctx.stopAll) break;
            // The bar shows the folders finished before this one: with 3 jobs it shows 0/3, 1/3
            // and 2/3 here, then 3/3 after the loop.
            if (m_ctx.progress) m_ctx.progress->foldersBar(foldersDone++, jobs.size());
            const auto dir = folderFor(job, summary);
            // A folder that cannot be made is skipped along with all of its files.
            if (!dir) continue;
            for (const auto& row : job.files) {
                if (m_ctx.stopAll) break;
                const std::string name = safeComponent(row[fsrecovery::kItName]);
                const fs::path out = *dir / name;
                // A file whose path would lead outside the destination is skipped.
                if (!isInside(m_destination, out)) continue;
                const std::uint64_t size = parseU64(row[fsrecovery::kItSize]);
                const std::uint64_t location = parseU64(row[fsrecovery::kItHidden1]);
                // Deep Search rows name the FAT volume they were listed from; its layout must be
                // loaded before the file's clusters mean anything.
                if (fat && m_session.isDeepFat() && !row[fsrecovery::kItFileSys].empty())
                    fsrecovery::LoadDeepVolume(m_session, parseU64(row[fsrecovery::kItFileSys]) + 1);
                ExtractOutcome outcome;
                // A file system that is neither FAT nor NTFS leaves outcome at its default, with
                // created false, so the row is skipped below.
                if (fat)
                    outcome = ExtractFatFile(source, m_ctx, out.string(), name, size,
                                             static_cast<std::uint32_t>(location), true);
                else if (ntfs)
                    outcome = ExtractNtfsFile(source, m_ctx, out.string(), name, size, location, true);
                // A full disk is recorded even when the file could not be created at all.
                if (detail::isNoSpace(outcome.error)) summary.diskFull = true;
                if (!outcome.created) continue;
                if (outcome.error != 0) {
                    // Cut by the destination: a file under its real name must be the whole file.
                    ::unlink(outcome.path.c_str());
                    ++summary.filesRemoved;
                    continue;
                }
                ++summary.filesWritten;
                summary.bytesWritten += outcome.bytes;
                if (outcome.unreadableBytes != 0) {
                    ++summary.filesDamaged;
                    summary.unreadableBytes += outcome.unreadableBytes;
                }
                const auto modified = parseListingTime(row[fsrecovery::kItDate], row[fsrecovery::kItTime], ntfs);
                // The file's time comes from the listing's date and time cells. It is set after
                // the file has been closed by the extractor.
                if (modified) setModifiedTime(outcome.path, epochSeconds(*modified));
                // The path is the one actually written, which may have been renamed after a
                // collision, and it is stored relative to the destination.
                summary.files.push_back({fs::path(outcome.path).lexically_relative(m_destination).generic_string(),
                                         size, row[fsrecovery::kItDeleted] == "1", location, outcome.bytes,
                                         outcome.complete, outcome.cutReason, outcome.unreadableBytes, modified,
                                         outcome.runs});
            }
        }
        // A stopped save leaves the folder bar at its last partial position.
        if (m_ctx.progress && !m_ctx.stopAll) m_ctx.progress->foldersBar(jobs.size(), jobs.size());
        // Writing into a folder changes its time, so folders get theirs last, innermost first.
        for (auto it = m_created.rbegin(); it != m_created.rend(); ++it) {
            const auto time = m_folderTimes.find(it->first);
            if (time != m_folderTimes.end() && time->second) setModifiedTime(it->second, epochSeconds(*time->second));
        }
    }

private:
    // The folder of a job, made with its missing parents; nullopt when it cannot be made.
    std::optional<fs::path> folderFor(const FolderJob& job, SaveSummary& summary) {
        // Folders already made by this walk are reused by item id, so a chain shared by many jobs
        // is created only once.
        fs::path dir = m_destination;
        for (const auto& [item, component] : job.chain) {
            if (const auto it = m_made.find(item); it != m_made.end()) {
                dir = it->second;
                continue;
            }
            const std::uint64_t before = summary.foldersCreated;
            const auto made = makeFolder(dir / component, summary);
            if (!made) return std::nullopt;
            dir = *made;
            m_made.emplace(item, dir);
            // Only folders this save made get the medium's time; an existing one is the user's.
            if (summary.foldersCreated != before) m_created.emplace_back(item, dir);
        }
        return dir;
    }

    // Returns the path actually used, which may be a collision name and not the requested path.
    std::optional<fs::path> makeFolder(fs::path path, SaveSummary& summary) {
        if (!isInside(m_destination, path)) return std::nullopt;
        if (isRealDirectory(path)) return path;
        // Taken by a file or a link: a link would lead the save out of the destination.
        if (pathOccupied(path.string())) path = BuildCollisionName(path.string(), 0);
        if (::mkdir(path.c_str(), 0755) == 0) {
            ++summary.foldersCreated;
            return path;
        }
        // errno is read right after the failed mkdir, before any other call can change it.
        if (detail::isNoSpace(errno)) {
            summary.diskFull = true;
            detail::reportDiskFull(m_ctx);
        }
        return std::nullopt;
    }

    Session& m_session;
    fs::path m_destination;
    SaveContext& m_ctx;
    EngineSink& m_sink;
    // Item id to folder on disk, for every folder this walk made or found in place.
    std::unordered_map<ItemId, fs::path> m_made;
    // Only the folders this save created, in creation order, so reverse order reaches the inner
    // folders first.
    std::vector<std::pair<ItemId, fs::path>> m_created;
    // The listed time of each child folder; nullopt when the listing's time could not be read.
    std::unordered_map<ItemId, std::optional<MediumTime>> m_folderTimes;
};

} // namespace

namespace {

SaveSummary runSave(Session& session, const std::filesystem::path& destination, SaveContext& ctx, EngineSink& sink,
                    std::stop_token stop, bool checkedOnly, const RowSelection* rows) {
    SaveSummary summary;
    // The second test follows links, so a destination that is a symbolic link to a directory is
    // still accepted.
    if (!isRealDirectory(destination) && !fs::is_directory(destination)) {
        sink.message(MessageKind::Information, kInvalidDestination);
        summary.destinationRefused = true;
        return summary;
    }
    ContextRestore restore(ctx);
    SinkProgress sinkProgress(sink);
    ctx.sink = &sink;
    if (!ctx.progress) ctx.progress = &sinkProgress;
    ctx.previewMode = false;
    ctx.stopAll = false;
    ctx.skipCurrent = false;
    // Resetting the answer stops a "Skip All" or "Overwrite All" from an earlier save from
    // applying to this one.
    ctx.collisionAnswer = CollisionAnswer::Overwrite;
    ctx.savedFileCount = 0;
    ctx.totalFileCount = 0;
    ctx.totalBarPosition = 0;
    ctx.stop = stop;
    // If stop has already been requested, the callback runs during construction, so collect starts
    // with stopAll already true. The callback is removed when runSave returns.
    std::stop_callback onStop(stop, [&ctx] { ctx.stopAll = true; });

    Walk walk(session, destination, ctx, sink);
    const auto jobs = walk.collect(checkedOnly, rows);
    walk.save(jobs, summary);
    // A stop reported by an extractor or by the token marks the summary as stopped, even if every
    // file had already been written.
    summary.stopped = ctx.stopAll || stop.stop_requested();
    return summary;
}

} // namespace

// Saves the whole tree, or with checkedOnly only the checked folders and everything below them.
SaveSummary saveTree(Session& session, const std::filesystem::path& destination, SaveContext& ctx, EngineSink& sink,
                     std::stop_token stop, bool checkedOnly) {
    return runSave(session, destination, ctx, sink, stop, checkedOnly, nullptr);
}

// Saves just the selected rows: folder rows are saved whole, and file rows go with the folder they
// were listed in. Checked states are ignored.
SaveSummary saveRows(Session& session, const std::filesystem::path& destination, SaveContext& ctx, EngineSink& sink,
                     std::stop_token stop, const RowSelection& selection) {
    return runSave(session, destination, ctx, sink, stop, false, &selection);
}

} // namespace snapmend::saving
