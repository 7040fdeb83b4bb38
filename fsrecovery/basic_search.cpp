#include "fsrecovery/basic_search.h"

#include <utility>

#include "common/text.h"
#include "device/volume_params.h"
#include "fsrecovery/fat/fat_walker.h"
#include "fsrecovery/ntfs/ntfs_reader.h"

namespace snapmend::fsrecovery {

namespace {

AssemblyProgress assemblyProgress(EngineSink& sink) {
    return [&sink](std::uint64_t done, std::uint64_t total) {
        // Assembly is quick next to the scan: report its end points only.
        if (done == total) sink.progress(done, total);
    };
}

void scanFat(Session& session, EngineSink& sink, std::stop_token stop, BasicSearchSummary& summary) {
    auto& state = session.target;
    bool haveParams = device::computeVolumeParams(session.devices, state, session.logicalDevicePath);
    summary.paramsFromBootSector = haveParams;
    if (!haveParams) {
        sink.field(Field::ParamsLabel, device::kCalculatingParamsText);
        haveParams = device::searchFatParams(session.devices, state, sink, stop);
        if (!haveParams && !stop.stop_requested())
            sink.message(MessageKind::Information, device::kUnableToCalculateParams);
    }
    summary.paramsFound = haveParams;
    device::activateParams(state);

    auto& rt = session.recovered;
    // Expanding a folder names its child folders from its own directory.
    rt.tree.setExpandingHandler([&session](ItemTree&, ItemId item) {
        const NodeId node = session.recovered.nodeOf(item);
        if (node != kNoNode) fat::nameChildFolders(session, node);
    });
    if (haveParams) fat::ScanLostDirectories(session, sink, stop);
    summary.stopped = stop.stop_requested();

    sink.field(Field::BusyText, kSearchingLostDirectories);
    if (rt.LostDirList.rowCount() >= 2) session.resultsFound = true;
    ResolveOrphans(rt.LostDirList, kFatRootParent, assemblyProgress(sink));
    rt.clearFolders();
    rt.ensureRoot();
    sink.field(Field::BusyText, kStoringDirectoryInformation);
    if (rt.LostDirList.empty()) return;
    // An unreadable root sector leaves only its own folders unnamed: dropping the assembly would
    // hide every folder the scan found.
    (void)fat::NameRootLevelRows(session);
    AssembleTreeFat(rt, assemblyProgress(sink));
}

void scanNtfs(Session& session, EngineSink& sink, std::stop_token stop, BasicSearchSummary& summary) {
    auto& state = session.target;
    summary.paramsFromBootSector = device::computeVolumeParams(session.devices, state, session.logicalDevicePath);
    summary.paramsFound = summary.paramsFromBootSector;
    device::activateParams(state);
    const auto& p = state.activeParams;
    session.mftRuns = ntfs::BuildMftRunList(session, p.Cluster0Start, p.mftStart, p.SPC);

    auto& rt = session.recovered;
    rt.clearFolders();
    rt.ensureRoot();
    ntfs::WalkMft(session, sink, stop);
    summary.stopped = stop.stop_requested();

    sink.field(Field::BusyText, kSearchingLostDirectories);
    ResolveOrphans(rt.LostDirList, kNtfsRootParent, assemblyProgress(sink));
    sink.field(Field::BusyText, kStoringDirectoryInformation);
    AssembleTreeNtfs(rt, assemblyProgress(sink));
    ntfs::MoveOrphanFilesToCatchAll(session);
    const ItemId root = rt.tree.firstItem();
    rt.tree.expand(root);
    rt.tree.sortChildren(root);
}

// A whole disk whose NTFS boot sectors are both unusable may still hold its partition further in:
// search for it and wait for the search before scanning.
void waitForPartitionSearch(Session& session, EngineSink& sink, std::stop_token stop, BasicSearchSummary& summary) {
    const auto request = std::exchange(session.waitingSearch, std::nullopt);
    if (!request || device::computeVolumeParams(session.devices, session.target, session.logicalDevicePath)) return;
    device::DiskPartitions own;
    device::DiskPartitions& entry = session.waitingSearchEntry ? *session.waitingSearchEntry : own;
    summary.partitionSearched = true;
    summary.partitionFound =
        device::waitingPartitionSearch(session.devices, session.target, entry, *request, sink, stop);
}

} // namespace

BasicSearchSummary BasicSearchWorker(Session& session, EngineSink& sink, std::stop_token stop) {
    BasicSearchSummary summary;
    // An earlier run's tree, tables and handlers would otherwise make this run's folders look
    // found already.
    session.reset();
    session.itemList = WorkTable(basicItemColumns());
    session.stop = stop;
    if (session.target.target.fileSystem == device::FileSystem::Ntfs) waitForPartitionSearch(session, sink, stop, summary);
    // The partition the search found may hold another file system.
    const device::FileSystem fs = session.target.target.fileSystem;
    if (device::isFat(fs))
        scanFat(session, sink, stop, summary);
    else if (fs == device::FileSystem::Ntfs)
        scanNtfs(session, sink, stop, summary);

    auto& rt = session.recovered;
    if (rt.tree.size() == 0) rt.ensureRoot();
    summary.folders = rt.folders.size();
    return summary;
}

void LeaveBasicResults(Session& session) {
    session.reset();
    session.recovered.tree.setExpandingHandler({});
}

} // namespace snapmend::fsrecovery
