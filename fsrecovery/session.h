// The state of one Basic (or Deep) Search: its target, recovered tree, hidden tables, the listing
// counters and flags. Engines take it explicitly; only the worker running a step touches it.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/work_table.h"
#include "device/device_map.h"
#include "device/partition_search.h"
#include "device/scan_target.h"
#include "fsrecovery/recovered_tree.h"

namespace snapmend::fsrecovery {

// The MFT's own location: runs of absolute sectors, in MFT order.
struct MftRun {
    std::uint64_t start = 0;   // absolute sector; 0 for a sparse run
    std::uint64_t length = 0;  // sectors
};
using MftRunList = std::vector<MftRun>;

// Item-list columns of the Basic Search dialog (the Deep Search list adds "FILE_SYS"). Both lists
// end with a hidden "Deleted" column ("1" for an entry or record marked deleted, else empty) that
// the command line and the save walk report.
enum ItemColumn : std::size_t {
    kItName, kItType, kItSize, kItDate, kItTime, kItHidden1, kItHidden2, kItHidden3, kItSfn, kItFileSys, kItDeleted
};
std::vector<std::string> basicItemColumns();
std::vector<std::string> deepItemColumns();
std::vector<std::string> ntfsFileTableColumns();  // "Sector", "name", "size", "date", "time", "type"
// Column words of the Deep Search FAT lists.
std::vector<std::string> foundBootSectorColumns();
std::vector<std::string> deepVolumeColumns();  // the boot-sector columns plus "End Sector"
std::vector<std::string> dirClusterColumns();

// The root-directory check of a Deep Search's first boot sector: Passed makes that boot
// sector the only volume.
enum class VolumeCheck : std::uint8_t { NotPassed, Passed };

struct Session {
    explicit Session(const device::DeviceMap& devicesIn);

    const device::DeviceMap& devices;
    device::TargetState target;
    std::string logicalDevicePath;

    RecoveredTree recovered;
    WorkTable NtfsFileTable;
    MftRunList mftRuns;

    // The item list of the folder listed last.
    WorkTable itemList;
    std::uint64_t folderCount = 0;  // "%llu Folders, %llu Files"
    std::uint64_t fileCount = 0;
    ItemId lastListedItem = kNoItem;

    // The stop token of the operation running on the session (scan, listing, expansion, load).
    // Each entry point stores the token it was given here, so the helpers under it see it too.
    std::stop_token stop;
    // File names of NTFS file records are decoded once a folder has been listed.
    bool decodeFileNames = false;
    // The search found content even if the tree holds no folder.
    bool resultsFound = false;
    bool loadedFromLog = false;

    // Deep Search: FAT boot sectors and directory clusters found by the scan, the volumes
    // decided from them, and the result of the root-directory check on the first boot sector.
    WorkTable FoundBootSectorList;
    WorkTable DeepVolumeList;
    WorkTable DirClusterList;
    VolumeCheck volumeCheck = VolumeCheck::NotPassed;
    // The volumes a Deep Search covers, one row per partition slot of the scanned disk (or per
    // volume found on a drive); kept so that a recovery log carries them.
    WorkTable DeepNtfsVolumeList;
    // Deep Search: the NTFS file records taken so far, so that a copy is not listed twice.
    std::unordered_set<std::string> deepNtfsRecordsSeen;
    // The word a recovery log keeps after its NTFS file table: 0 after a scan, as read after a load.
    std::uint32_t ntfsReserved = 0;

    // Basic Search on a whole disk that has no partition items, before the mode's first scan: when
    // the NTFS boot sectors give no parameters, the scan first searches the disk for partitions
    // and takes the first one found. The scan clears it (one search per selection); the finds go
    // into waitingSearchEntry when it is set (the drive list's entry for the disk).
    std::optional<device::PartitionSearchRequest> waitingSearch;
    device::DiskPartitions* waitingSearchEntry = nullptr;

    const device::VolumeParams& params() const { return target.activeParams; }
    const std::string& devicePath() const { return target.devicePath; }
    bool isNtfs() const { return target.activeParams.partType == device::FileSystem::Ntfs; }
    bool isDeepSearch() const { return target.target.searchMode == device::SearchMode::Deep; }
    // Deep Search on a FAT kind with at least one volume decided: folders switch volumes.
    bool isDeepFat() const {
        return isDeepSearch() && target.target.fileSystem != device::FileSystem::Ntfs && !DeepVolumeList.empty();
    }

    // Empties everything a "Back" or a new scan empties.
    void reset();
};

} // namespace snapmend::fsrecovery
