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
#include "device/partition_table.h"
#include "fsrecovery/deep_scan_fat.h"
#include "fsrecovery/deep_search.h"
#include "fsrecovery/session.h"

namespace snapmend::cli {

namespace {

struct DeepOptions {
    TargetChoice choice;
    std::string fileSystem;
    RangeOption range;
    OutputOptions output;
    ScanLog log{std::nullopt, 2};
};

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

int runDeep(const DeepOptions& o) {
    const TargetChoice& choice = o.choice;
    const OutputOptions& options = o.output;
    const ScanLog& log = o.log;
    if (o.fileSystem.empty())
        throw UsageError(std::string(fsrecovery::kSelectFileSystemType) + " (--fs FAT16|FAT32|NTFS)");
    const std::string& fileSystem = o.fileSystem;
    // The option's check leaves only the names of the kinds a deep scan reads.
    const device::FileSystem kind = device::parseFileSystem(fileSystem).value_or(device::FileSystem::Unknown);

    device::DeviceMap devices;
    ChooseFailure failure;
    auto chosen = choice.partition || choice.forceVolume ? chooseTarget(devices, choice, "Deep Search", failure)
                                                         : wholeImage(devices, choice.image, failure);
    if (!chosen) {
        std::fprintf(stderr, "snapmend deep: %s\n", failure.text.c_str());
        return failure.exitCode;
    }
    const auto& sel = chosen->selection;
    const SectorRange range = resolveRange(o.range, sel.end - sel.start);
    const std::uint64_t start = sel.start + range.start;
    const std::uint64_t end = sel.start + range.end;
    device::TargetState state;
    const auto outcome = device::setRangeTarget(state, sel, fsrecovery::kDeepSearchMode, start, end, sel.start, sel.end);
    if (!outcome) {
        std::fprintf(stderr, "snapmend deep: %s\n", outcome.error().detail.c_str());
        return kExitUsage;
    }
    state.target.fileSystem = kind;

    StopOnInterrupt interrupt;
    ConsoleSink sink(std::nullopt, interrupt.token());
    fsrecovery::Session session(devices);
    session.target = state;
    session.logicalDevicePath = chosen->logicalDevicePath;
    if (!fsrecovery::StartDeepSearch(session, sink)) return kExitUsage;
    if (!outcome->noticePrefix.empty()) sink.say(outcome->noticePrefix);
    sink.say("Deep Search on " + chosen->description + " for " + fileSystem + ", " + sectorsText(start, end));

    const auto summary = fsrecovery::DeepSearchWorker(session, sink, interrupt.token());
    sink.finishLine();
    const auto addJson = [&](nlohmann::json& doc) {
        doc["image"] = choice.image;
        doc["mode"] = fsrecovery::kDeepSearchMode;
        doc["fileSystem"] = fileSystem;
        if (kind == device::FileSystem::Ntfs) {
            doc["fileRecords"] = summary.fileRecords;
        } else {
            doc["bootSectorsFound"] = summary.bootSectors;
            doc["directoryClustersFound"] = summary.dirClusters;
            doc["volumes"] = volumesJson(session);
        }
    };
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
    auto o = std::make_shared<DeepOptions>();
    cmd.description(
        "Reads every sector of the range and rebuilds folders from the directory clusters and boot sectors (FAT) "
        "or the MFT records (NTFS) found there, also for volumes whose boot sector, FAT or MFT is gone or was "
        "re-formatted. \"Root\" holds the folders of every volume found and lists their root files.");
    addTargetOptions(cmd, o->choice, "the partition as numbered by 'snapmend partitions'",
                     "take the image as a single volume from sector 0 (without either, the whole image is scanned)");
    // The kind is not guessed: "Unknown" is refused with the question the GUI asks.
    addFileSystemOption(cmd, o->fileSystem, "the file system to look for (required)");
    addRangeOption(cmd, o->range, "scan");
    addOutputOptions(cmd, o->output);
    cmd.add_option("--log", o->log.path, "write the recovery log (.QSL) of the scan to FILE, for 'snapmend load'")
        ->type_name("FILE");
    cmd.footer("Ctrl-C stops the scan; what was found so far is still assembled, printed and saved.\n" +
               std::string(kExitCodesText));
    return [o] { return runDeep(*o); };
}

} // namespace snapmend::cli
