// What the command line shows and saves of a recovered tree: the folder tree with deleted marks,
// each folder's files as the item list shows them, a JSON summary, and the save into a folder.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/cli/console_sink.h"
#include "app/cli/reports.h"
#include "common/engine_sink.h"
#include "fsrecovery/session.h"
#include "saving/recovery_log.h"
#include "saving/save_context.h"

namespace CLI {
class App;
}

namespace snapmend::cli {

struct RecoveredFile {
    std::string path;  // below "Root", "/"-separated, names as found
    std::string type, date, time;
    std::uint64_t size = 0;
    bool deleted = false;
    std::uint64_t location = 0;  // first cluster (FAT) or record sector (NTFS)
    std::string savedAs;         // relative path under the destination, when saved
    std::optional<std::string> modified;  // ISO 8601; none when the entry's date is invalid
    std::string hash;                     // of the saved file, with --hash
    std::vector<saving::ByteRun> runs;    // where the saved bytes lie on the medium
    std::string cut;             // why the saved file was cut short, when it was
    std::uint64_t unreadableBytes = 0;  // of the saved file: zeros or missing where the medium failed
};

struct RecoveredFolder {
    ItemId item = kNoItem;
    std::string path;
    int depth = 0;
    bool deleted = false;
    std::vector<std::size_t> files;  // indexes into RecoveredReport::files
};

struct RecoveredReport {
    std::vector<RecoveredFolder> folders;  // pre-order, "Root" first
    std::vector<RecoveredFile> files;
    bool nothingFound = false;
    bool saved = false;
    bool saveStopped = false;
    bool saveFailed = false;
    std::uint64_t foldersSaved = 0;
    std::uint64_t filesSaved = 0;
    std::uint64_t bytesSaved = 0;
    std::uint64_t filesCut = 0;  // saved, but cut short on purpose: not fully saved
    std::uint64_t filesDamaged = 0;     // saved with unreadable bytes
    std::uint64_t unreadableBytes = 0;
    std::uint64_t filesRemoved = 0;     // cut by the destination and removed
};

// The output options that basic, deep and load share: --list, --json, --out and --on-collision.
struct OutputOptions {
    bool list = false;
    bool json = false;
    std::optional<std::string> out;
    saving::CollisionAnswer collision = saving::CollisionAnswer::RenameAll;  // what every name collision gets
    std::optional<std::string> open;  // a listed file to extract and hand to the desktop's opener
    ReportOptions reports;
};
void addOutputOptions(CLI::App& cmd, OutputOptions& options);

// The log a finished scan writes with --log: the path and the mode.
struct ScanLog {
    std::optional<std::string> path;
    saving::LogMode mode = saving::LogMode::Basic;
};

// Everything after a scan or a load: lists the tree, writes the log (before saving, so a stopped
// save still leaves it), saves, and prints the tree or the JSON summary. addJson adds the
// command's own fields; beforeTree prints lines ahead of the tree. Returns the exit code.
int presentRecovered(fsrecovery::Session& session, ConsoleSink& sink, std::stop_token stop, const OutputOptions& options,
                     const ScanLog& log, bool scanStopped, const std::function<void(nlohmann::json&)>& addJson,
                     const std::function<void(std::ostream&)>& beforeTree = {});

// Walks the tree; with listFiles, lists every folder's files (which also names child folders).
RecoveredReport collectRecovered(fsrecovery::Session& session, bool listFiles);

// Saves the whole tree under destination ("Root" is the destination itself).
void saveRecovered(fsrecovery::Session& session, const std::string& destination, saving::CollisionAnswer answer,
                   ConsoleSink& sink, std::stop_token stop, RecoveredReport& report);

void printTree(std::ostream& out, const fsrecovery::Session& session, const RecoveredReport& report, bool withFiles);
// Folders as the user sees them: not "Root", nor the empty catch-all for orphans.
std::uint64_t foldersShown(const fsrecovery::Session& session, const RecoveredReport& report);
void printSummary(std::ostream& out, const fsrecovery::Session& session, const RecoveredReport& report);
nlohmann::json reportJson(const fsrecovery::Session& session, const RecoveredReport& report,
                          const std::optional<std::string>& hash);

} // namespace snapmend::cli
