/*
 * Builds the column lists of the item list and the hidden tables, gives each table its columns
 * when a Session is made, and empties the session in reset. Each list fixes the stored order of
 * its table's columns; the two item lists have eleven columns each, matching the ItemColumn
 * indexes, with "Deleted" last.
 */
#include "fsrecovery/session.h"

#include "device/partition_table.h"

namespace snapmend::fsrecovery {

std::vector<std::string> basicItemColumns() {
    return {"Name", "Type", "Size", "Date", "Time", "SelfCluster-Debug Info 1", "ParentCluster-Debug Info 2",
            "TreeItem-Debug Info 3", "SFN", "FILE_SYS", "Deleted"};
}

std::vector<std::string> deepItemColumns() {
    return {"Name", "Type", "Size", "Date", "Time", "Sector-Debug Info 1", "ParentMFT-Debug Info 2",
            "SelfMFT-Debug Info 3", "SFN", "FILE_SYS", "Deleted"};
}

std::vector<std::string> ntfsFileTableColumns() { return {"Sector", "name", "size", "date", "time", "type"}; }

std::vector<std::string> foundBootSectorColumns() {
    return {"Sector",          "SPF",           "SPC",      "Root Sectors", "Root Start", "Reserve Sectors",
            "Cluster0Start",   "firstFAT",      "secondFAT", "TotalSectors", "PartType"};
}

std::vector<std::string> deepVolumeColumns() {
    // Starting from the boot-sector columns keeps each of their indexes the same in
    // DeepVolumeList, with "End Sector" appended as the twelfth column.
    auto columns = foundBootSectorColumns();
    columns.emplace_back("End Sector");
    return columns;
}

std::vector<std::string> dirClusterColumns() {
    return {"Sector", "Self Cluster", "Parent Cluster", "File System", "Date", "Time", "First Run", "Cluster0Start"};
}

// The session keeps a reference to the device map, so the map must outlive it; itemList starts
// with the Basic Search columns.
Session::Session(const device::DeviceMap& devicesIn)
    : devices(devicesIn),
      NtfsFileTable(ntfsFileTableColumns()),
      itemList(basicItemColumns()),
      FoundBootSectorList(foundBootSectorColumns()),
      DeepVolumeList(deepVolumeColumns()),
      DirClusterList(dirClusterColumns()),
      DeepNtfsVolumeList(device::deepNtfsVolumeColumns()) {}

void Session::reset() {
    recovered.reset();
    // Installs an empty expanding handler so the tree no longer calls into the previous search.
    recovered.tree.setExpandingHandler({});
    decodeFileNames = false;
    NtfsFileTable.clear();
    mftRuns.clear();
    itemList.clear();
    folderCount = 0;
    fileCount = 0;
    lastListedItem = kNoItem;
    // A default stop_token has no stop state, so helpers see no stop request until an entry point
    // stores its own token.
    stop = {};
    resultsFound = false;
    loadedFromLog = false;
    FoundBootSectorList.clear();
    DeepVolumeList.clear();
    DirClusterList.clear();
    volumeCheck = VolumeCheck::NotPassed;
    DeepNtfsVolumeList.clear();
    deepNtfsRecordsSeen.clear();
    ntfsReserved = 0;
}

} // namespace snapmend::fsrecovery
