#include "fsrecovery/deep_search.h"

#include <array>

#include "device/partition_table.h"
#include "device/volume_params.h"
#include "fsrecovery/basic_search.h"
#include "fsrecovery/deep_scan_fat.h"
#include "fsrecovery/deep_scan_ntfs.h"
#include "fsrecovery/fat/fat_walker.h"
#include "fsrecovery/folder_listing.h"

namespace snapmend::fsrecovery {

namespace {

bool isDeepKind(device::FileSystem fs) { return device::isFat(fs) || fs == device::FileSystem::Ntfs; }

// Stop hands the parameters of the selection back before what was found is assembled.
void paramsAfterStop(Session& session) {
    auto& state = session.target;
    state.activeParams = state.calculatedParams;
    state.activeParams.partType = state.target.fileSystem;
}

// FAT16 root directories hold at most 65535 entries.
constexpr std::uint32_t kMaxFat16RootSectors = 4096;
// Files with usable names the root directory must hold for the volume check to pass.
constexpr int kVolumeCheckFiles = 2;

// A start on a disk, on a partition of it or on a drive read through it lists the disk's partition
// slots as the volumes the search covers. A volume image read through a disk of its own has a boot
// sector, not a partition table, at sector 0: it gives no rows.
void appendDiskVolumeRows(Session& session) {
    const auto disk = device::diskNumberOf(session.devicePath());
    if (!disk) return;
    const device::AttachedDisk* attached = session.devices.disk(*disk);
    if (!attached || attached->volumeOnly) return;
    const std::uint64_t sectors = attached->sizeBytes >> device::kSectorShift;
    ItemTree tree;
    const ItemId diskItem = tree.insert(kNoItem, "Disk");
    device::DiskPartitions entry;
    (void)device::walkPartitionTable(session.devices, *disk, tree, diskItem, 0, sectors, entry);
    device::appendDeepNtfsVolumeRows(session.DeepNtfsVolumeList, *disk, tree.children(diskItem).size(), entry,
                                     sectors);
}

} // namespace

Result<void> StartDeepSearch(Session& session, EngineSink& sink) {
    if (!isDeepKind(session.target.target.fileSystem)) {
        sink.message(MessageKind::Information, kSelectFileSystemType);
        return makeError(Errc::InvalidArgument, std::string(kSelectFileSystemType));
    }
    session.reset();
    session.itemList = WorkTable(deepItemColumns());
    session.decodeFileNames = false;
    session.target.target.searchMode = device::SearchMode::Deep;
    appendDiskVolumeRows(session);
sink.field(Field::StatusLine, "");
    return {};
}

namespace {

// Acceptable named entries in the root directory of the volume activeParams describe, counted up
// to limit: files only, or with anyEntry folders too but no bare volume label (no cluster, no size).
int countRootEntries(const Session& session, int limit, bool anyEntry);

} // namespace

VolumeCheck CheckDeepVolume(const Session& session) {
    return countRootEntries(session, kVolumeCheckFiles, false) == kVolumeCheckFiles ? VolumeCheck::Passed
                                                                                     : VolumeCheck::NotPassed;
}

namespace {

int countRootEntries(const Session& session, int limit, bool anyEntry) {
    const auto& p = session.params();
    const bool fat32 = p.partType == device::FileSystem::Fat32;
    if (!device::isFat(p.partType) || (fat32 && p.RootStartSec == 0)) return 0;

    std::vector<std::uint64_t> sectors;
    if (fat32) {
        for (const std::uint32_t c : fat::BuildClusterChain(session, p.RootStartSec))
            for (std::uint32_t k = 0; c >= 2 && k < p.SPC; ++k) sectors.push_back(p.clusterSector(c) + k);
    } else {
        for (std::uint32_t i = 0; i < std::min(p.RootSec, kMaxFat16RootSectors); ++i)
            sectors.push_back(std::uint64_t{p.RootStartSec} + i);
    }
    int named = 0;
    std::array<std::byte, device::kSectorSize> buf{};
    for (const std::uint64_t sector : sectors) {
        if (!session.devices.readSectors(session.devicePath(), sector, 1, buf)) continue;
        const fat::SectorBytes s(buf);
        for (std::size_t i = 0; i < fat::kEntriesPerSector; ++i) {
            const fat::EntryBytes e = s.subspan(i * fat::kEntrySize).first<fat::kEntrySize>();
            if (fat::isEndOfDirectory(e)) break;
            if (fat::isDotEntry(e) || fat::isLongNameEntry(e)) continue;
            const fat::EntryInfo info = fat::decodeEntry(e, fat32);
            if (!info.acceptable) continue;
            if (anyEntry ? (info.attr & fat::kAttrVolumeLabel) && info.startCluster == 0 && info.size == 0
                         : (info.attr & fat::kAttrDirectory) != 0)
                continue;
            const std::string name =
                fat::displayName(fat::ReadLongName(session, s, i * fat::kEntrySize, sector), info.shortName);
            if (!name.empty() && ++named == limit) return named;
        }
    }
    return named;
}

// A boot sector that no directory cluster paired with still gives a volume when its root
// directory holds files: one whose folders all sit in the root has no other evidence.
void addRootOnlyVolumes(Session& session) {
    const WorkTable& boots = session.FoundBootSectorList;
    WorkTable& volumes = session.DeepVolumeList;
    for (std::size_t b = 0; b < boots.rowCount(); ++b) {
        const std::uint64_t c0 = boots.u64At(b, kBsCluster0Start);
        bool known = false;
        for (std::size_t v = 0; v < volumes.rowCount() && !known; ++v) known = volumes.u64At(v, kBsCluster0Start) == c0;
        if (known) continue;
        LoadVolumeParams(session, boots, b);
        if (countRootEntries(session, 1, true) == 0) continue;
        WorkTable::Row row = boots.row(b);
        row.resize(kBsEndSector + 1);
        row[kBsEndSector] = boots.cell(b, kBsTotalSectors);
        volumes.append(std::move(row));
    }
}

} // namespace

void DeepTreeWorker(Session& session, EngineSink& sink) {
    BuildDeepFatTree(session, sink);
    LoadDeepVolume(session, 1);
    session.recovered.LostDirList.clear();
}

bool FinishDeepFatScan(Session& session, EngineSink& sink) {
    session.volumeCheck = VolumeCheck::NotPassed;
    if (session.DirClusterList.empty() && !session.FoundBootSectorList.empty()) {
        // No subdirectory anywhere: the first boot sector's root directory decides.
        LoadVolumeParams(session, session.FoundBootSectorList, 0);
        session.volumeCheck = CheckDeepVolume(session);
    }
    DecideDeepVolumes(session, session.volumeCheck, sink);
    addRootOnlyVolumes(session);
    session.itemList.clear();
    if (!session.DeepVolumeList.empty()) {
        DeepTreeWorker(session, sink);
        return true;
    }
    auto& rt = session.recovered;
    if (rt.tree.size() == 0) {
        session.folderCount = 0;
        session.fileCount = 0;
        rt.ensureRoot();
sink.field(Field::StatusLine, countsText(0, 0));
    }
    return false;
}

DeepSearchSummary DeepSearchWorker(Session& session, EngineSink& sink, std::stop_token stop) {
    DeepSearchSummary summary;
    session.stop = stop;
    auto& state = session.target;
    state.target.searchMode = device::SearchMode::Deep;
    const device::FileSystem fs = state.target.fileSystem;
    // Only a hint for Stop: a deep scan trusts no boot sector.
    (void)device::computeVolumeParams(session.devices, state, session.logicalDevicePath);
    auto& rt = session.recovered;

    if (fs == device::FileSystem::Ntfs) {
        SetDeepNtfsVolume(session);
        rt.reset();
        rt.ensureRoot();
        DeepScanNtfs(session, sink, stop);
        summary.stopped = stop.stop_requested();
        if (summary.stopped) {
            paramsAfterStop(session);
            SetDeepNtfsVolume(session);
        }
        sink.field(Field::BusyText, kSearchingLostDirectories);
        AssembleDeepNtfsTree(session);
        summary.fileRecords = session.NtfsFileTable.rowCount();
    } else if (device::isFat(fs)) {
        DeepScanFat(session, sink, stop);
        summary.stopped = stop.stop_requested();
        if (summary.stopped) paramsAfterStop(session);
        summary.bootSectors = session.FoundBootSectorList.rowCount();
        summary.dirClusters = session.DirClusterList.rowCount();
        sink.field(Field::BusyText, kSearchingLostDirectories);
        FinishDeepFatScan(session, sink);
        summary.volumes = session.DeepVolumeList.rowCount();
    }
    if (rt.tree.size() == 0) rt.ensureRoot();
    summary.folders = rt.folders.size();
    return summary;
}

bool StopDeepSearch(std::stop_source& scan) { return scan.request_stop(); }

} // namespace snapmend::fsrecovery
