// snapmend basic: Basic Search from the command line, with listing and saving.
#include <cstdio>
#include <filesystem>
#include <memory>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "app/cli/command.h"
#include "app/cli/console_sink.h"
#include "app/cli/interrupt.h"
#include "app/cli/media.h"
#include "app/cli/recovered_output.h"
#include "common/text.h"
#include "device/media_description.h"
#include "device/partition_search.h"
#include "fsrecovery/basic_search.h"
#include "fsrecovery/session.h"

namespace snapmend::cli {

namespace {

struct BasicOptions {
    TargetChoice choice;
    bool wholeDisk = false;
    std::string fileSystem;
    OutputOptions output;
    ScanLog log{std::nullopt, saving::LogMode::Basic};
};

// Picks the target, optionally queues a partition search for a bare disk, runs the Basic Search
// worker and returns whatever exit code presentRecovered gives for the recovered tree. Every
// failure to pick a target returns before the sink or the session exists.
int runBasic(const BasicOptions& o) {
    const TargetChoice& choice = o.choice;
    const OutputOptions& options = o.output;
    const ScanLog& log = o.log;

    device::DeviceMap devices;
    ChooseFailure failure;
    // --whole-disk takes the image as one disk. Otherwise chooseTarget picks, in Basic mode, the
    // given partition, a forced volume or the default first partition.
    auto chosen = o.wholeDisk ? wholeImage(devices, choice.image, failure)
                              : chooseTarget(devices, choice, device::SearchMode::Basic, failure);
    if (chosen && o.wholeDisk) {
        // wholeImage alone sets no scan target for the whole-disk case, so setTargetFromSelection
        // builds it. On failure the reason becomes a usage failure and chosen is reset, so the
        // shared error path below prints it.
        const auto outcome = device::setTargetFromSelection(chosen->state, chosen->selection, device::SearchMode::Basic);
        if (!outcome) failure = {kExitUsage, outcome.error().detail};
        if (!outcome) chosen.reset();
    }
    if (!chosen) {
        std::fprintf(stderr, "snapmend basic: %s\n", failure.text.c_str());
        // The hint is shown only for usage failures where none of --partition, --volume or
        // --whole-disk was given, since the volume and whole-disk routes it names are the ways
        // left to try.
        if (failure.exitCode == kExitUsage && !choice.partition && !choice.forceVolume && !o.wholeDisk)
            std::fprintf(stderr, "A volume whose first boot sector is gone: 'snapmend basic IMAGE --volume --fs "
                                 "FAT32|NTFS' reads its backup. A disk without a partition table: --whole-disk.\n");
        return failure.exitCode;
    }
    // The file system named on the command line wins over the one the boot sector or label gives.
    if (!o.fileSystem.empty())
        chosen->state.target.fileSystem =
            device::parseFileSystem(o.fileSystem).value_or(device::FileSystem::Unknown);

    // One token from the interrupt handler feeds both the sink and the worker. Ctrl-C then ends
    // the scan while the partial result still reaches presentRecovered, with summary.stopped set.
    StopOnInterrupt interrupt;
    ConsoleSink sink(std::nullopt, interrupt.token());
    fsrecovery::Session session(devices);
    session.target = chosen->state;
    session.logicalDevicePath = chosen->logicalDevicePath;
    // A whole disk without partitions may have lost its table: an NTFS scan whose boot sectors
    // give nothing first searches the disk for its partition.
    if (o.wholeDisk && chosen->selection.partitionFileSystems.empty()) {
        // The geometry for the partition search is derived by imageDiskInfo from the disk's index
        // and its size in bytes.
        const auto info = device::imageDiskInfo(chosen->selection.diskIndex,
                                                devices.disk(chosen->selection.diskIndex)->sizeBytes, {});
        device::PartitionSearchRequest request;
        request.disk = chosen->selection.diskIndex;
        request.devicePath = session.target.devicePath;
        request.geometry = {info.cylinders, info.tracksPerCylinder, info.sectorsPerTrack};
        request.diskTotalSectors = chosen->selection.diskTotalSectors;
        request.mode = "Basic Search";
        // The request is only stored on the session here; BasicSearchWorker reads
        // session.waitingSearch.
        session.waitingSearch = request;
    }
    sink.say("Basic Search on " + chosen->description + " (" +
             std::string(device::toText(session.target.target.fileSystem)) + "), " +
             sectorsText(session.target.target.startSector, session.target.target.endSector));
    sink.startPhase(Phase{"Checking the volume", ProgressUnit::Items, {}});

    const auto summary = fsrecovery::BasicSearchWorker(session, sink, interrupt.token());
    sink.finishLine();
    // t is read after the worker has run, so it holds the target as the scan left it; the message
    // reports that target as the found partition's file system and sectors.
    if (summary.partitionSearched) {
        const auto& t = session.target.target;
        sink.say(summary.partitionFound
                     ? "The disk's NTFS boot sectors gave nothing; a partition search found a partition (" +
                           std::string(device::toText(t.fileSystem)) + ") at " + sectorsText(t.startSector, t.endSector) + " and scanned it."
                     : "The disk's NTFS boot sectors gave nothing, and a partition search found no partition.");
    }
    return presentRecovered(session, sink, interrupt.token(), options, log, summary.stopped, [&](nlohmann::json& doc) {
        doc["image"] = choice.image;
        doc["mode"] = "Basic Search";
        // Parameters from the boot sector win over parameters found by the scan; with neither, the
        // field is "none".
        doc["parametersFrom"] = summary.paramsFromBootSector ? "boot sector" : summary.paramsFound ? "scan" : "none";
        // The partitionSearch object appears only when a search ran. It carries the file system
        // and sector bounds only when the search found a partition.
        if (summary.partitionSearched) {
            const auto& t = session.target.target;
            doc["partitionSearch"] = summary.partitionFound
                                         ? nlohmann::json{{"found", true},
                                                          {"fileSystem", device::toText(t.fileSystem)},
                                                          {"startSector", t.startSector},
                                                          {"endSector", t.endSector}}
                                         : nlohmann::json{{"found", false}};
        }
    });
}

} // namespace

Runner defineBasic(CLI::App& cmd) {
    // Shared ownership lets CLI11 write parsed values into fields that the returned runner still
    // reads after defineBasic has returned.
    auto o = std::make_shared<BasicOptions>();
    cmd.description(
        "Rebuilds the folders and files of a volume from its file system as it is found, deleted entries "
        "included, and prints the recovered tree ([deleted] marks deleted items).");
    addTargetOptions(cmd, o->choice, "the partition as numbered by 'snapmend partitions' (default: the first)",
                     "take the image as a single volume from sector 0 (automatic when sector 0 is a FAT or NTFS "
                     "boot sector)");
    auto* whole = cmd.add_flag("--whole-disk", o->wholeDisk,
                               "take the whole image as one disk; when it has no partition table and no NTFS "
                               "boot sector, a partition search looks for the volume first");
    // A whole disk cannot be combined with picking one partition or a single volume; CLI11 rejects
    // the mix while parsing.
    whole->excludes("--partition")->excludes("--volume");
    addFileSystemOption(cmd, o->fileSystem,
                        "scan as this file system, whatever the boot sector or partition says (a volume whose "
                        "first boot sector is gone is read from its backup)");
    addOutputOptions(cmd, o->output);
    cmd.add_option("--log", o->log.path, "write the recovery log (.QSL) of the scan to FILE, for 'snapmend load'")
        ->type_name("FILE");
    cmd.footer("Ctrl-C stops the scan; what was found so far is still printed, saved and logged.\n" +
               std::string(kExitCodesText));
    // The runner captures the shared pointer, so the options live as long as the runner does.
    return [o] { return runBasic(*o); };
}

} // namespace snapmend::cli
