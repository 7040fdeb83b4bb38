/*
 * Presents the result of a finished recovery: the recovered tree is collected into a
 * RecoveredReport, which may then be saved, opened, hashed, printed as text or JSON, and written
 * to report files, and an exit code is chosen. Each call to FolderListingWorker refills the shared
 * session.itemList, so rows are read right after the listing of the folder they belong to. Folders
 * keep indexes into report.files. The order inside presentRecovered matters: collectRecovered
 * fills each file's location before saveRecovered matches saved files to it, and hashes need the
 * savedAs names the save sets. Summary, tree and JSON output all read the same report.
 */
#include "app/cli/recovered_output.h"

#include <CLI/CLI.hpp>

#include "app/cli/command.h"
#include "app/cli/terminal_words.h"
#include "common/text.h"
#include "fsrecovery/folder_listing.h"
#include "saving/medium_time.h"
#include "saving/open_action.h"
#include "saving/save_walk.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>

namespace snapmend::cli {

using fsrecovery::ItemColumn;

void addOutputOptions(CLI::App& cmd, OutputOptions& options) {
    // Registers the output flags on cmd, binding each to a field of options.
    cmd.add_flag("--list", options.list, "also list every folder's files: name, type, size, date and time");
    cmd.add_option("--out", options.out, "save everything found, deleted items included, under DIR (Root is DIR)")
        ->type_name("DIR");
    cmd.add_option("--on-collision", options.collision,
                   "what to do when a saved name exists already: rename, overwrite or skip (default: rename)")
        ->type_name("WHAT")
        ->transform(CLI::Validator(
            [](std::string& text) -> std::string {
                using saving::CollisionAnswer;
                // Lookup is case-sensitive, so only these lowercase words are accepted.
                static const std::map<std::string, CollisionAnswer> kAnswers{{"rename", CollisionAnswer::RenameAll},
                                                                             {"overwrite", CollisionAnswer::OverwriteAll},
                                                                             {"skip", CollisionAnswer::SkipAll}};
                const auto it = kAnswers.find(text);
                if (it == kAnswers.end()) return "takes rename, overwrite or skip, not '" + text + "'";
                // Replaces the word with the enum's integer value, so CLI11 parses
                // options.collision from that number.
                text = std::to_string(static_cast<int>(it->second));
                return {};
            },
            ""));
    cmd.add_option("--open", options.open,
                   "extract the listed file PATH (below Root, as the listing names it) to the temporary folder "
                   "under a throw-away name and open it with the desktop's program for its type (xdg-open)")
        ->type_name("PATH");
    cmd.add_flag("--json", options.json, "print a machine-readable summary");
    addReportOptions(cmd, options.reports);
}

namespace {

// The Open action on a listed file. The extracted copy stays in the temporary folder: the viewer
// may still be reading it when the command ends.
bool openListed(fsrecovery::Session& session, const RecoveredReport& report, const std::string& path,
                ConsoleSink& sink, std::stop_token stop) {
    // Splits at the last slash: "docs/a.txt" gives folder "docs" and name "a.txt", while "a.txt"
    // gives an empty folder path, which is the root's path in the report.
    const auto slash = path.rfind('/');
    const std::string folderPath = slash == std::string::npos ? std::string() : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto folder = std::find_if(report.folders.begin(), report.folders.end(),
                                     [&](const RecoveredFolder& f) { return f.path == folderPath; });
    if (folder != report.folders.end()) {
        NullSink quiet;
        (void)fsrecovery::FolderListingWorker(session, folder->item, quiet);
        const auto& rows = session.itemList;
        for (std::size_t r = 0; r < rows.rowCount(); ++r) {
            // Takes the first non-folder row whose name matches exactly.
            if (rows.cell(r, fsrecovery::kItName) != name || fsrecovery::isFolderType(rows.cell(r, fsrecovery::kItType))) continue;
            saving::OpenState state;
            saving::SaveContext ctx;
            ctx.sink = &sink;
            saving::XdgOpener opener;
            const auto outcome = saving::OpenRecoveredFile(session, r, state, ctx, opener, sink, stop);
            switch (outcome.status) {
                case saving::OpenStatus::Opened:
                    std::cerr << "Opened " << path << " (extracted to " << outcome.path.string() << ")\n";
                    return true;
                case saving::OpenStatus::OpenerFailed:
                    sink.message(MessageKind::Error, "extracted " + path + " to " + outcome.path.string() +
                                                         ", but xdg-open could not be started to open it");
                    return false;
                // No message is added here for Missing.
                case saving::OpenStatus::Missing: return false;  // the engine said so
                default:
                    sink.message(MessageKind::Error, path + " cannot be opened: it is not a file with data");
                    return false;
            }
        }
    }
    // Reached when the folder is not in the report or none of its rows matched.
    sink.message(MessageKind::Error, "--open: no file " + path + " is listed (see --list)");
    return false;
}

} // namespace

int presentRecovered(fsrecovery::Session& session, ConsoleSink& sink, std::stop_token stop, const OutputOptions& options,
                     const ScanLog& log, bool scanStopped, const std::function<void(nlohmann::json&)>& addJson,
                     const std::function<void(std::ostream&)>& beforeTree) {
    // The report is still built from whatever the stopped scan kept.
    if (scanStopped) sink.message(MessageKind::Information, "Stopped: the folders found so far are kept.");
    // Files are always listed: the summary counts them.
    RecoveredReport report = collectRecovered(session, true);
    // With no log requested, logging counts as done.
    const bool logged = !log.path || writeScanLog(session, log.mode, *log.path, sink);
    // Saving comes first because the hashes, the savedAs names and the cut counts below all come
    // from it.
    if (options.out) saveRecovered(session, *options.out, options.collision, sink, stop, report);
    // With no --open, opening counts as done.
    const bool opened = !options.open || openListed(session, report, *options.open, sink, stop);
    const auto& reports = options.reports;
    // Only files the save actually wrote are hashed, and only when --out was given.
    if (reports.hash && options.out)
        for (auto& f : report.files)
            if (!f.savedAs.empty())
                f.hash = fileDigest((std::filesystem::path(*options.out) / f.savedAs).string(), *reports.hash);

    nlohmann::json doc = reportJson(session, report, reports.hash);
    // "stopped" is true if either the scan or the save stopped early.
    doc["stopped"] = scanStopped || report.saveStopped;
    // The caller's fields are added in every mode, because the same document also feeds --report
    // and the DFXML run.
    addJson(doc);
    if (options.json) {
        std::cout << doc.dump(2) << '\n';
    } else {
        if (beforeTree) beforeTree(std::cout);
        printTree(std::cout, session, report, options.list);
        printSummary(std::cout, session, report);
        // The sha256sum/md5sum layout, so 'sha256sum -c' can check the saved files.
        for (const auto& f : report.files)
            if (!f.hash.empty())
                std::cout << f.hash << "  " << (std::filesystem::path(*options.out) / f.savedAs).string() << '\n';
    }
    // why holds the text of the last report write that failed.
    bool reported = true;
    std::string why;
    if (reports.report && !writeTextFile(*reports.report, doc.dump(2) + "\n", why)) reported = false;
    if (reports.dfxml) {
        DfxmlRun run = currentRun();
        // Uses the document's "image", or else its "log", or else an empty path.
        run.image = doc.contains("image") ? doc["image"].get<std::string>() : doc.value("log", std::string());
        std::error_code ec;
        // The size is set only when file_size succeeds.
        if (const auto size = std::filesystem::file_size(run.image, ec); !ec) run.imageSize = size;
        std::vector<DfxmlFile> objects;
        for (const auto& f : report.files) {
            // Saved files are named as written; without --out, as listed.
            DfxmlFile o{f.savedAs.empty() ? f.path : f.savedAs, f.size, !f.deleted, f.modified, {}, {}, {}};
            for (const auto& r : f.runs) o.runs.push_back({r.deviceOffset, r.length, r.sparse});
            if (!f.hash.empty()) {
                o.hashType = *reports.hash;
                o.hash = f.hash;
            }
            objects.push_back(std::move(o));
        }
        if (!writeTextFile(*reports.dfxml, dfxmlDocument(run, objects), why)) reported = false;
    }
    if (!reported) sink.message(MessageKind::Error, why);
    // A file not saved whole is no success, even when the save went to the end.
    if (report.saveFailed || !logged || !reported || !opened || report.filesDamaged != 0 || report.filesRemoved != 0)
        return kExitFailure;
    // Even with everything whole, a stopped scan, a stopped save or any cut file gives
    // kExitFailure; only a complete run returns kExitOk.
    return scanStopped || report.saveStopped || report.filesCut > 0 ? kExitFailure : kExitOk;
}

// Walks the tree in forEach order and relies on each folder being reported after its parent. names
// and deletedAbove are cut back to depth, so they hold only the current ancestors. For Root(0),
// docs(1), old(2), names becomes ["", "docs"] at old, and the empty root name is skipped in the
// join, giving "docs/old".
RecoveredReport collectRecovered(fsrecovery::Session& session, bool listFiles) {
    RecoveredReport report;
    auto& tree = session.recovered.tree;
    std::vector<std::string> names;
    std::vector<bool> deletedAbove;
    NullSink quiet;
    tree.forEach([&](ItemId item, int depth) {
        names.resize(static_cast<std::size_t>(depth));
        deletedAbove.resize(static_cast<std::size_t>(depth));
        RecoveredFolder folder;
        folder.item = item;
        folder.depth = depth;
        for (const auto& n : names) folder.path += (folder.path.empty() ? "" : "/") + n;
        if (depth > 0) folder.path += (folder.path.empty() ? "" : "/") + tree.label(item);
        names.push_back(depth == 0 ? std::string() : tree.label(item));

        // "Root" is always listed, as selecting it would: that listing tells whether nothing was found.
        if (listFiles || depth == 0) {
            // The listing passes a deleted folder's mark down to its subfolders and names them.
            const auto outcome = fsrecovery::FolderListingWorker(session, item, quiet);
            // Only the root's listing can set nothingFound.
            if (depth == 0 && outcome.nothingFound) report.nothingFound = true;
        }
        const auto node = session.recovered.nodeOf(item);
        // A folder is deleted if its own node is marked or its parent was deleted, which was
        // pushed at depth - 1 by that parent.
        folder.deleted = (node != fsrecovery::kNoNode && session.recovered.folders[node].deleted) ||
                         (depth > 0 && deletedAbove[static_cast<std::size_t>(depth - 1)]);
        deletedAbove.push_back(folder.deleted);
        // itemList now holds this folder's rows, because the listing above ran for the same item.
        if (listFiles) {
            const auto& rows = session.itemList;
            for (std::size_t r = 0; r < rows.rowCount(); ++r) {
                if (fsrecovery::isFolderType(rows.cell(r, fsrecovery::kItType))) continue;
                RecoveredFile f;
                const auto& name = rows.cell(r, fsrecovery::kItName);
                f.path = folder.path.empty() ? name : folder.path + "/" + name;
                f.type = rows.cell(r, fsrecovery::kItType);
                f.size = rows.u64At(r, fsrecovery::kItSize);
                f.date = rows.cell(r, fsrecovery::kItDate);
                f.time = rows.cell(r, fsrecovery::kItTime);
                if (const auto t = saving::parseListingTime(f.date, f.time, session.isNtfs())) f.modified = saving::isoText(*t);
                // A file is deleted if its row says "1" or it sits in a deleted folder.
                f.deleted = rows.cell(r, fsrecovery::kItDeleted) == "1" || folder.deleted;
                // The location, paired with the size, is the key saveRecovered uses to match
                // written files back to this entry.
                f.location = rows.u64At(r, fsrecovery::kItHidden1);
                // folder.files stores the index the file is about to get in report.files.
                folder.files.push_back(report.files.size());
                report.files.push_back(std::move(f));
            }
        }
        report.folders.push_back(std::move(folder));
    });
    return report;
}

namespace {

// The save walk lists every folder, and each listing rewrites the status line with its folder
// counts; on a terminal only the save's own progress and messages are worth reading.
class SaveProgressSink final : public EngineSink {
public:
    // Forwards progress, messages and questions to inner, which must outlive this wrapper.
    explicit SaveProgressSink(EngineSink& inner) : m_inner(inner) {}
    void progress(std::uint64_t done, std::uint64_t total) override { m_inner.progress(done, total); }
    // Status text is dropped, so the per-folder listing counts never reach the terminal.
    void status(std::string_view) override {}
    void message(MessageKind kind, std::string_view text) override { m_inner.message(kind, text); }
    Answer ask(std::string_view question) override { return m_inner.ask(question); }

private:
    EngineSink& m_inner;
};

} // namespace

void saveRecovered(fsrecovery::Session& session, const std::string& destination, saving::CollisionAnswer answer,
                   ConsoleSink& sink, std::stop_token stop, RecoveredReport& report) {
    saving::SaveContext ctx;
    // Every collision gets the same answer together with the engine's suggested name.
    ctx.resolveCollision = [answer](const std::string&, const std::string& suggested) {
        return saving::CollisionReply{answer, suggested, false};
    };
    std::error_code ec;
    // A failure here is only reported on stderr; the save is still attempted and reports its own
    // errors.
    std::filesystem::create_directories(destination, ec);  // the destination the user named
    if (ec) std::cerr << "snapmend: cannot create " << destination << ": " << ec.message() << '\n';
    sink.startPhase(Phase{"Saving to " + destination, ProgressUnit::Items, "files"});
    SaveProgressSink saveSink(sink);
    ctx.sink = &saveSink;
    const auto saved = saving::saveTree(session, destination, ctx, saveSink, stop, false);
    report.saved = true;
    report.saveStopped = saved.stopped;
    // Only a full disk or a refused destination marks the save as failed.
    report.saveFailed = saved.diskFull || saved.destinationRefused;
    report.foldersSaved = saved.foldersCreated;
    report.filesSaved = saved.filesWritten;
    report.bytesSaved = saved.bytesWritten;
    report.filesDamaged = saved.filesDamaged;
    report.unreadableBytes = saved.unreadableBytes;
    report.filesRemoved = saved.filesRemoved;

    // Tie each written file back to the listed one by its location on the medium.
    std::multimap<std::pair<std::uint64_t, std::uint64_t>, std::size_t> byLocation;
    for (std::size_t i = 0; i < report.files.size(); ++i)
        byLocation.emplace(std::pair{report.files[i].location, report.files[i].size}, i);
    for (const auto& f : saved.files) {
        const auto it = byLocation.find({f.location, f.size});
        // Saved files with no listed counterpart are left out of the report.
        if (it == byLocation.end()) continue;
        report.files[it->second].savedAs = f.relativePath;
        report.files[it->second].unreadableBytes = f.unreadableBytes;
        report.files[it->second].runs = f.runs;
        if (!f.cutReason.empty()) {
            report.files[it->second].cut = f.cutReason;
            ++report.filesCut;
            sink.message(MessageKind::Warning, f.relativePath + " was saved cut short (" +
                                                   std::to_string(f.bytesWritten) + " of " + std::to_string(f.size) +
                                                   " bytes): " + f.cutReason);
        }
        // Erasing the match lets the next saved file with the same key pair with the next listed
        // entry.
        byLocation.erase(it);
    }
}

// Indents folders by two spaces per depth and files two spaces further, showing only the last part
// of each file's path.
void printTree(std::ostream& out, const fsrecovery::Session& session, const RecoveredReport& report, bool withFiles) {
    const auto& tree = session.recovered.tree;
    for (const auto& folder : report.folders) {
        out << std::string(static_cast<std::size_t>(folder.depth) * 2, ' ') << tree.label(folder.item);
        if (folder.deleted) out << "  [deleted]";
        out << '\n';
        if (!withFiles) continue;
        for (const auto i : folder.files) {
            const auto& f = report.files[i];
            const auto slash = f.path.rfind('/');
            out << std::string(static_cast<std::size_t>(folder.depth) * 2 + 2, ' ') << "- "
                << (slash == std::string::npos ? f.path : f.path.substr(slash + 1)) << "  |  " << f.type << "  |  "
                << f.size << "  |  " << f.date << "  |  " << f.time;
            if (f.deleted) out << "  [deleted]";
            if (!f.cut.empty()) out << "  [cut: " << f.cut << "]";
            if (f.unreadableBytes != 0) out << "  [not fully saved: " << f.unreadableBytes << " bytes unreadable]";
            out << '\n';
        }
    }
}

namespace {

std::string counted(std::uint64_t n, std::string_view one, std::string_view many) {
    // 1 gives "1 file"; 0 or 2 give "0 files" and "2 files".
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

} // namespace

// Counts every folder except the root, and except an empty catch-all at depth 1.
std::uint64_t foldersShown(const fsrecovery::Session& session, const RecoveredReport& report) {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < report.folders.size(); ++i) {
        const auto& f = report.folders[i];
        if (f.depth == 0) continue;
        // The catch-all for orphans is no recovered folder while it holds nothing.
        const bool hasChildren = i + 1 < report.folders.size() && report.folders[i + 1].depth > f.depth;
        if (f.depth == 1 && session.recovered.isCatchAll(f.item) && f.files.empty() && !hasChildren) continue;
        ++n;
    }
    return n;
}

void printSummary(std::ostream& out, const fsrecovery::Session& session, const RecoveredReport& report) {
    const bool deep = session.isDeepSearch();
    // When nothing was found, that text replaces the counts and the save line.
    if (report.nothingFound) {
        out << "\n" << nothingFoundText(deep) << "\n";
        return;
    }
    const std::uint64_t folders = foldersShown(session, report);
    out << "\n" << counted(folders, "folder", "folders") << ", " << counted(report.files.size(), "file", "files")
        << " recovered";
    if (report.saved)
        out << "; saved " << counted(report.filesSaved, "file", "files") << " ("
            << counted(report.bytesSaved, "byte", "bytes") << ")" << (report.saveStopped ? " before the save stopped" : "");
    out << ".\n";
    // The damaged and removed counts come from the save and stay 0 when nothing was saved.
    if (report.filesDamaged != 0)
        out << report.filesDamaged << " files not fully saved: " << report.unreadableBytes
            << " bytes could not be read from the medium and were saved as zeros or are missing.\n";
    if (report.filesRemoved != 0)
        out << report.filesRemoved << " files removed: the destination could not take them whole.\n";
}

// Builds the JSON summary that presentRecovered prints, writes to --report and reads for DFXML.
nlohmann::json reportJson(const fsrecovery::Session& session, const RecoveredReport& report,
                          const std::optional<std::string>& hash) {
    const bool ntfs = session.isNtfs();
    nlohmann::json doc;
    const auto& t = session.target.target;
    doc["fileSystem"] = device::toText(t.fileSystem);
    doc["startSector"] = t.startSector;
    doc["endSector"] = t.endSector;
    doc["folders"] = foldersShown(session, report);
    doc["files"] = report.files.size();
    doc["bytesSaved"] = report.bytesSaved;
    doc["filesSaved"] = report.filesSaved;
    doc["filesCut"] = report.filesCut;
    doc["filesNotFullySaved"] = report.filesDamaged;
    doc["unreadableBytes"] = report.unreadableBytes;
    doc["filesRemoved"] = report.filesRemoved;
    doc["nothingFound"] = report.nothingFound;
    // The root folder is left out of "tree".
    auto& folders = doc["tree"] = nlohmann::json::array();
    for (const auto& f : report.folders) {
        if (f.depth == 0) continue;
        folders.push_back({{"path", f.path}, {"deleted", f.deleted}});
    }
    auto& files = doc["fileList"] = nlohmann::json::array();
    for (const auto& f : report.files) {
        nlohmann::json j{{"path", f.path}, {"size", f.size}, {"deleted", f.deleted}, {"type", f.type}};
        // FAT times carry no zone, NTFS times are UTC ("Z"); an invalid date on the medium is null.
        j["modified"] = f.modified ? nlohmann::json(*f.modified) : nlohmann::json(nullptr);
        // The hash is stored under a key named by the hash name given to this function.
        if (hash && !f.hash.empty()) j[*hash] = f.hash;
        // The location is labelled by the file system: a record sector on NTFS, a start cluster
        // otherwise.
        j[ntfs ? "recordSector" : "startCluster"] = f.location;
        // The save fields appear only for files the save wrote.
        if (!f.savedAs.empty()) {
            j["savedAs"] = f.savedAs;
            j["unreadableBytes"] = f.unreadableBytes;
        }
        if (!f.cut.empty()) j["cut"] = f.cut;
        files.push_back(std::move(j));
    }
    return doc;
}

} // namespace snapmend::cli
