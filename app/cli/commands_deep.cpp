// snapmend deep: Deep Search from the command line, with listing and saving.
#include <cstdio>
#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "app/cli/command.h"
#include "app/cli/console_sink.h"
#include "app/cli/interrupt.h"
#include "app/cli/media.h"
#include "app/cli/recovered_output.h"
#include "common/text.h"
#include "device/logical_drive_search.h"
#include "device/partition_table.h"
#include "fsrecovery/deep_scan_fat.h"
#include "fsrecovery/deep_search.h"
#include "fsrecovery/session.h"

namespace snapmend::cli {

namespace {

// Bound by defineDeep. recognised holds the 1-based number given with --recognised and is empty
// without it; the log mode is fixed to Deep.
struct DeepOptions {
    TargetChoice choice;
    std::optional<unsigned long> recognised;
    std::string fileSystem;
    RangeOption range;
    OutputOptions output;
    ScanLog log{std::nullopt, saving::LogMode::Deep};
};

// A file system that once lay on a volume image, found by the logical drive search and chosen by
// its number: the selection reads the drive directly from the found start.
struct RecognisedChoice {
    ChosenTarget chosen;
    WorkTable foundFs{device::foundFsColumns()};
    device::RecognisedSelection item;
};

// Attaches the image as a volume, searches it for older file systems and picks the number-th one
// found. On any error it fills failure and returns nothing.
std::optional<RecognisedChoice> chooseRecognised(device::DeviceMap& devices, const std::string& image,
                                                 unsigned long number, ConsoleSink& sink, std::stop_token stop,
                                                 ChooseFailure& failure) {
    const auto letter = devices.attachVolume(image);
    if (!letter) {
        failure = {kExitUsage, letter.error().detail};
        return std::nullopt;
    }
    RecognisedChoice choice;
    // The search works on a local drive list holding one drive item, labelled with the volume
    // letter, a colon and a backslash.
    const std::string path = device::logicalDrivePath(*letter);
    const std::uint64_t sectors = devices.volume(*letter)->sectorCount;
    const std::string chars = std::string(1, *letter) + ":";
    device::DriveList drives;
    ItemTree& tree = drives.tree;
    device::DriveItemRecord drive;
    drive.volume = chars;
    const ItemId driveItem = drives.attach(tree.insert(kNoItem, chars + "\\"), std::move(drive));
    const device::LogicalSearchRequest request{path, driveItem, sectors};
    sink.holdPhase(Phase{"Searching the volume for older file systems", ProgressUnit::Sectors, {}});
    const auto found = device::searchLogicalDrive(devices, drives, choice.foundFs, request, sink, stop);
    sink.finishLine();
    // A stop during the search exits with 1 before the requested number is checked.
    if (found.stopped) {
        failure = {kExitFailure, "stopped while looking for the volume's older file systems"};
        return std::nullopt;
    }
    // Numbers count from 1. With three found, 1 to 3 pick found.added[0] to found.added[2], while
    // 0 or 4 are usage errors that quote the count of three.
    if (number == 0 || number > found.added.size()) {
        failure = {kExitUsage, "there is no recognised file system " + std::to_string(number) + " on " + image +
                                   " (it has " + std::to_string(found.added.size()) +
                                   "; see 'snapmend partitions --volume IMAGE --search')"};
        return std::nullopt;
    }
    const ItemId item = found.added[number - 1];
    // The selection is keyed by the drive's letter and colon, a '|' and the volume's sector count.
    // An item that cannot be read is a usage error.
    choice.item = device::selectRecognisedItem(drives, item, choice.foundFs, {chars + "|" + std::to_string(sectors)});
    if (!choice.item.valid) {
        failure = {kExitUsage, "the recognised file system " + std::to_string(number) + " cannot be read"};
        return std::nullopt;
    }
    // The selection runs from the start the search listed to the item's maximum sector; runDeep
    // then narrows it to the scan range.
    auto& sel = choice.chosen.selection;
    sel.kind = device::TargetKind::Recognised;
    sel.logicalDevicePath = choice.item.logicalDevicePath;
    sel.start = choice.item.listedStartSector;
    sel.end = choice.item.maxSector;
    choice.chosen.logicalDevicePath = choice.item.logicalDevicePath;
    choice.chosen.description = tree.label(item) + " on the volume image " + image;
    return choice;
}

// Builds one JSON object per row of the session's DeepVolumeList, from its cluster, FAT and file
// system cells.
nlohmann::json volumesJson(const fsrecovery::Session& session) {
    using namespace fsrecovery;
    auto list = nlohmann::json::array();
    const WorkTable& v = session.DeepVolumeList;
    for (std::size_t r = 0; r < v.rowCount(); ++r) {
        const std::uint64_t boot = v.u64At(r, kBsSector);
        nlohmann::json j{{"cluster0Start", v.u64At(r, kBsCluster0Start)},
                         {"sectorsPerCluster", v.u64At(r, kBsSpc)},
                         {"fileSystem", v.cell(r, kBsPartType)},
                         {"firstFAT", v.u64At(r, kBsFirstFat)},
                         {"secondFAT", v.u64At(r, kBsSecondFat)}};
        // Inferred volumes have no boot sector; a boot sector at sector 0 has a total.
        if (boot != 0 || v.u64At(r, kBsTotalSectors) != 0) j["bootSector"] = boot;
        else j["inferred"] = true;
        list.push_back(std::move(j));
    }
    return list;
}

// Chooses what to scan and turns the range into absolute sectors. It then prepares the session for
// the chosen file system, runs the Deep Search worker and hands the result to presentRecovered
// with kind-specific JSON and a text preface.
int runDeep(const DeepOptions& o) {
    const TargetChoice& choice = o.choice;
    const OutputOptions& options = o.output;
    const ScanLog& log = o.log;
    // Without --recognised the file system must be named. With it, --fs may be left out and is
    // taken from the found item further down.
    if (o.fileSystem.empty() && !o.recognised)
        throw UsageError(std::string(fsrecovery::kSelectFileSystemType) + " (--fs FAT16|FAT32|NTFS)");
    std::string fileSystem = o.fileSystem;

    device::DeviceMap devices;
    ChooseFailure failure;
    StopOnInterrupt interrupt;
    ConsoleSink sink(std::nullopt, interrupt.token());
    std::optional<RecognisedChoice> recognised;
    std::optional<ChosenTarget> chosen;
    // --recognised takes precedence and --volume is not read on that path. Without --partition or
    // --volume, the whole image is scanned.
    if (o.recognised) {
        recognised = chooseRecognised(devices, choice.image, *o.recognised, sink, interrupt.token(), failure);
        if (recognised) chosen = recognised->chosen;
    } else {
        chosen = choice.partition || choice.forceVolume ? chooseTarget(devices, choice, device::SearchMode::Deep, failure)
                                                        : wholeImage(devices, choice.image, failure);
    }
    if (!chosen) {
        std::fprintf(stderr, "snapmend deep: %s\n", failure.text.c_str());
        return failure.exitCode;
    }
    const auto& sel = chosen->selection;
    // A recognised file system's range runs from where it was found to its end (or the drive's).
    const std::uint64_t base = recognised ? recognised->item.startSector : sel.start;
    const std::uint64_t limit = recognised ? recognised->item.maxSector : sel.end;
    const SectorRange range =
        o.range.text ? resolveRange(o.range, limit - base)
                     : SectorRange{0, (recognised ? recognised->item.endSector : sel.end) - base};
    const std::uint64_t start = base + range.start;
    const std::uint64_t end = base + range.end;
    device::TargetState state;
    // A recognised target is bounded by 0 and its maximum sector; any other target by the
    // selection's own start and end.
    const auto outcome = recognised
                             ? device::setRangeTarget(state, sel, device::SearchMode::Deep, start, end, 0, limit)
                             : device::setRangeTarget(state, sel, device::SearchMode::Deep, start, end, sel.start,
                                                      sel.end);
    if (!outcome) {
        std::fprintf(stderr, "snapmend deep: %s\n", outcome.error().detail.c_str());
        return kExitUsage;
    }
    // fileSystem can be empty here only when --recognised was given, as checked at the top, so
    // recognised is set.
    if (fileSystem.empty()) fileSystem = std::string(device::toText(recognised->item.fileSystemChoice));
    // The option's check leaves only the names of the kinds a deep scan reads.
    const device::FileSystem kind = device::parseFileSystem(fileSystem).value_or(device::FileSystem::Unknown);
    state.target.fileSystem = kind;
    fsrecovery::Session session(devices);
    session.target = state;
    session.logicalDevicePath = chosen->logicalDevicePath;
    // A failed start ends with exit 2 before the scan's heading is printed.
    if (!fsrecovery::StartDeepSearch(session, sink)) return kExitUsage;
    // For a recognised item, rows built from the search's found-file-system table are added to
    // session.DeepNtfsVolumeList, using the item's device path and maximum sector.
    if (recognised)
        device::appendRecognisedDeepNtfsRows(session.DeepNtfsVolumeList, recognised->foundFs,
                                             recognised->item.logicalDevicePath, recognised->item.maxSector);
    if (!outcome->noticePrefix.empty()) sink.say(outcome->noticePrefix);
    sink.say("Deep Search on " + chosen->description + " for " + fileSystem + ", " + sectorsText(start, end));

    const auto summary = fsrecovery::DeepSearchWorker(session, sink, interrupt.token());
    sink.finishLine();
    // NTFS scans report their file records. Other scans report the boot sectors, directory
    // clusters and volume list.
    const auto addJson = [&](nlohmann::json& doc) {
        doc["image"] = choice.image;
        doc["mode"] = device::toText(device::SearchMode::Deep);
        doc["fileSystem"] = fileSystem;
        if (kind == device::FileSystem::Ntfs) {
            doc["fileRecords"] = summary.fileRecords;
        } else {
            doc["bootSectorsFound"] = summary.bootSectors;
            doc["directoryClustersFound"] = summary.dirClusters;
            doc["volumes"] = volumesJson(session);
        }
    };
    // Prints a one-line summary ahead of the tree for non-NTFS scans, with singular or plural
    // words: one boot sector and three clusters read "1 boot sector and 3 directory clusters".
    // Nothing is printed for NTFS.
    const auto beforeTree = [&](std::ostream& out) {
        if (kind == device::FileSystem::Ntfs) return;
        const auto plural = [](std::uint64_t n, const char* one, const char* many) {
            return std::to_string(n) + " " + (n == 1 ? one : many);
        };
        const std::string met = plural(summary.bootSectors, "boot sector", "boot sectors") + " and " +
                                plural(summary.dirClusters, "directory cluster", "directory clusters");
        if (summary.volumes == 0)
            out << "No " << fileSystem << " volume could be rebuilt; the scan met " << met << ".\n";
        else
            out << plural(summary.volumes, "volume", "volumes") << " found (" << met << ")\n";
    };
    return presentRecovered(session, sink, interrupt.token(), options, log, summary.stopped, addJson, beforeTree);
}

} // namespace

Runner defineDeep(CLI::App& cmd) {
    // Shared ownership keeps the bound options alive in the returned runner.
    auto o = std::make_shared<DeepOptions>();
    cmd.description(
        "Reads every sector of the range and rebuilds folders from the directory clusters and boot sectors (FAT) "
        "or the MFT records (NTFS) found there, also for volumes whose boot sector, FAT or MFT is gone or was "
        "re-formatted. \"Root\" holds the folders of every volume found and lists their root files.");
    addTargetOptions(cmd, o->choice, "the partition as numbered by 'snapmend partitions'",
                     "take the image as a single volume from sector 0 (without either, the whole image is scanned)");
    // The kind is not guessed: "Unknown" is refused with the question the GUI asks.
    auto* recognised =
        cmd.add_option("--recognised", o->recognised,
                       "scan the Nth older file system that a search of the volume image finds (as 'snapmend "
                       "partitions --volume IMAGE --search' numbers them), from where it begins; --fs defaults to "
                       "its kind")
            ->type_name("N");
    // Only --partition is excluded by the parser; runDeep does not read --volume when --recognised
    // is set.
    recognised->excludes("--partition");
    addFileSystemOption(cmd, o->fileSystem, "the file system to look for (required, except with --recognised)");
    addRangeOption(cmd, o->range, "scan");
    addOutputOptions(cmd, o->output);
    cmd.add_option("--log", o->log.path, "write the recovery log (.QSL) of the scan to FILE, for 'snapmend load'")
        ->type_name("FILE");
    cmd.footer("Ctrl-C stops the scan; what was found so far is still assembled, printed and saved.\n" +
               std::string(kExitCodesText));
    return [o] { return runDeep(*o); };
}

} // namespace snapmend::cli
