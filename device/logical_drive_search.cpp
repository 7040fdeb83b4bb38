// The logical drive search over a drive's own sectors, the "Recognised" items it adds, and what
// selecting one of them sets.
#include "device/logical_drive_search.h"

#include <algorithm>
#include <vector>

#include "common/bytes.h"
#include "common/progress_throttle.h"
#include "common/text.h"
#include "device/partition_search.h"
#include "device/partition_table.h"

namespace snapmend::device {

namespace {

// Image index of a "Recognised" item.
constexpr int kRecognisedItemImage = 0;
// Threshold of 2^32 sectors: the NTFS size clamp in recognise applies only when the drive's end is
// below it, so larger drives keep the size the boot sector claims.
constexpr std::uint64_t kFourGiSectors = std::uint64_t{1} << 32;

// One recognised boot sector: its file system and the volume's total sector count as the sector
// states it.
struct Found {
    FileSystem fs;
    std::uint64_t total = 0;
};

// Tests one 512-byte sector, needing 0x55 at 510 and 0xAA at 511, then the "NTFS" text at 3 or
// "16" at 57 (the tail of a "FAT16" type text at 54); every other sector, and any total of 0,
// gives nullopt.
std::optional<Found> recognise(const ByteReader& r, std::uint64_t driveEnd) {
    if (r.le8(510) != 0x55 || r.le8(511) != 0xAA) return std::nullopt;
    if (r.matches(3, "NTFS")) {
        // Only the low 32 bits of the 64-bit total are kept, so a stored 0x100000010 reads as
        // 0x10; with driveEnd 1000 a claimed 5000 becomes 1000.
        std::uint64_t t = *r.le64(40) & 0xFFFFFFFFu;
        // A volume that claims more than the drive holds ends with the drive.
        if (driveEnd < kFourGiSectors && t > driveEnd) t = driveEnd;
        if (t == 0) return std::nullopt;
        return Found{FileSystem::Ntfs, t};
    }
    if (r.matches(57, "16")) {
        // Small FAT16 volumes keep their size in the 16-bit field and leave the 32-bit one 0.
        std::uint64_t t = *r.le32(32);
        if (t == 0) t = *r.le16(19);
        if (t == 0) return std::nullopt;
        return Found{FileSystem::Fat16, t};
    }
    return std::nullopt;
}

// The hidden layout columns of a FAT16 row, as the volume parameters name them.
void fillFat16Layout(WorkTable::Row& row, const ByteReader& r, std::uint64_t s) {
    const std::uint64_t spc = *r.le8(13);
    const std::uint64_t reserved = *r.le16(14);
    // Root directory entries are 32 bytes, 16 to a 512-byte sector, so 512 entries give 32
    // sectors.
    const std::uint64_t rootSec = *r.le16(17) / 16;
    const std::uint64_t spf = *r.le16(22);
    // Absolute start of the root directory, past the reserved sectors and two FATs: s 2048,
    // reserved 4, spf 256 give 2564.
    const std::uint64_t rootStart = s + reserved + 2 * spf;
    row[kFfSPF] = decimal(spf);
    row[kFfSPC] = decimal(spc);
    row[kFfRootSec] = decimal(rootSec);
    row[kFfRootStartSec] = decimal(rootStart);
    // The reserved count itself, not an absolute sector like the columns around it.
    row[kFfReserveSecStart] = decimal(reserved);
    // Data clusters are numbered from 2, so cluster 0 would lie two clusters before the data area:
    // 2564 + 32 - 2 * 4 gives 2588; min keeps the subtraction from wrapping below 0.
    row[kFfCluster0Start] = decimal(rootStart + rootSec - std::min(rootStart + rootSec, 2 * spc));
    row[kFfFirstFAT] = decimal(s + reserved);
    row[kFfSecondFAT] = decimal(s + reserved + spf);
}

// Counts this drive's rows, so "Recognised" numbers run from 1 per drive and match the order of
// rows that selectRecognisedItem collects.
std::size_t rowsWithKey(const WorkTable& list, std::string_view key) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < list.rowCount(); ++i)
        if (list.cell(i, kFfSNo) == key) ++n;
    return n;
}

} // namespace

// Column order must match the FoundFsColumn enum, since rows are written and read by those
// indexes.
std::vector<std::string> foundFsColumns() {
    return {"SNo",          "Found File System", "File System Name", "Start Sector", "End Sector", "Size",
            "SPF",          "SPC",               "RootSec",          "RootStartSec", "ReserveSecStart",
            "Cluster0Start", "firstFAT",         "secondFAT",        "Total Sectors", "partType"};
}

// For "\\.\E:" the key is "Log|\\.\E:|"; it marks every row belonging to that drive.
std::string driveKey(std::string_view logicalDevicePath) { return "Log|" + std::string(logicalDevicePath) + "|"; }

LogicalSearchResult searchLogicalDrive(const DeviceMap& devices, DriveList& list, WorkTable& FoundFsList,
                                       const LogicalSearchRequest& request, EngineSink& sink, std::stop_token stop) {
    LogicalSearchResult result;
    ItemTree& tree = list.tree;
    // The message names the drive item's volume, else the drive the path names.
    std::string chars;
    // A volume of "E:\" gives "E:"; with no drive record the letter is taken from the path.
    if (const DriveItemRecord* drive = list.record(request.driveItem); drive && !drive->volume.empty())
        chars = drive->volume.substr(0, 2);
    else if (const auto letter = volumeLetterOf(request.logicalDevicePath))
        chars = std::string(1, *letter) + ":";
    const std::string key = driveKey(request.logicalDevicePath);
    // An empty table gets its 16 columns before any cell is read or row appended.
    if (FoundFsList.columnCount() == 0) FoundFsList = WorkTable(foundFsColumns());

    // When the device cannot be opened nothing is read or added, but a message for 0 found is
    // still built.
    DeviceHandle handle = devices.openDevice(request.logicalDevicePath);
    if (handle) {
        result.deviceOpened = true;
        handle.adviseSequential();
        // Never past the drive's own end, whatever its property list says.
        const std::uint64_t end = std::min(request.endSector, handle.sectorCount());
        sink.field(Field::StatusLine, kSearchingPartitionsText);
        ProgressThrottle throttle(sink);
        std::vector<std::byte> block(std::size_t{kLogicalSearchBlockSectors} * kSectorSize);
        for (std::uint64_t b = 0; b < end; b += kLogicalSearchBlockSectors) {
            if (stop.stop_requested()) {
                result.stopped = true;
                break;
            }
            throttle.update(b, end);
            const std::size_t got = handle.readAt(b << kSectorShift, block);
            // The last block of a drive is usually partial: test the sectors that were read.
            const std::uint64_t sectors = std::min<std::uint64_t>(got / kSectorSize, end - b);
            result.sectorsRead += sectors;
            for (std::uint64_t i = 0; i < sectors; ++i) {
                const ByteReader r{Bytes(block).subspan(static_cast<std::size_t>(i) * kSectorSize, kSectorSize)};
                const auto found = recognise(r, request.endSector);
                if (!found) continue;
                const std::uint64_t s = b + i;
                const std::string fsText(toText(found->fs));
                const std::string startText = decimal(s);
                const std::string endText = decimal(s + found->total);
                // A row with the same drive key, file system, start and end means this volume is
                // already listed, so repeating a search adds no duplicate row or item.
                bool listed = false;
                for (std::size_t row = 0; row < FoundFsList.rowCount() && !listed; ++row)
                    listed = FoundFsList.cell(row, kFfSNo) == key &&
                             FoundFsList.cell(row, kFfFileSystemName) == fsText &&
                             FoundFsList.cell(row, kFfStartSector) == startText &&
                             FoundFsList.cell(row, kFfEndSector) == endText;
                if (listed) continue;
                // With two rows already present for this drive the new one is "Recognised3".
                const std::size_t number = rowsWithKey(FoundFsList, key) + 1;
                const std::string n = decimal(static_cast<std::uint64_t>(number));
                // Sectors times 512, then shifted down to MiB: 2097152 sectors give "1024 MB".
                const std::string size = decimal((found->total << kSectorShift) >> 20) + " MB";
                WorkTable::Row row(foundFsColumns().size());
                row[kFfSNo] = key;
                row[kFfFoundFileSystem] = std::string(kRecognised) + n;
                row[kFfFileSystemName] = fsText;
                row[kFfStartSector] = startText;
                row[kFfEndSector] = endText;
                row[kFfSize] = size;
                // Only FAT16 rows get the layout columns; NTFS rows leave them empty.
                if (found->fs == FileSystem::Fat16) fillFat16Layout(row, r, s);
                row[kFfTotalSectors] = decimal(found->total);
                row[kFfPartType] = fsText;
                FoundFsList.append(std::move(row));
                ++result.foundCount;
                // Without a valid drive item the row is still recorded, but no tree item is made.
                if (tree.valid(request.driveItem)) {
                    DriveItemRecord rec;
                    rec.label = std::string(kRecognised) + n + " - " + size + " - " + fsText;
                    rec.recognised = true;
                    rec.recognisedNumber = static_cast<std::uint32_t>(number);
                    rec.recognisedFs = found->fs;
                    rec.fileSystem = fsText;
                    rec.startSector = startText;
                    rec.endSector = endText;
                    const ItemId item = tree.insert(request.driveItem, rec.label, kRecognisedItemImage);
                    list.attach(item, std::move(rec));
                    tree.expand(request.driveItem);
                    result.added.push_back(item);
                    result.lastAdded = item;
                }
            }
        }
        // The final 100% update is sent only when the loop ran to the end.
        if (!result.stopped) throttle.update(end, end);
        throttle.flush();
    }
    result.message = describeSearchResult(result.foundCount, SearchScope::Drive, 0, chars);
    return result;
}

RecognisedSelection selectRecognisedItem(const DriveList& list, ItemId item, const WorkTable& FoundFsList,
                                         const std::vector<std::string>& logDriveTable) {
    RecognisedSelection sel;
    const ItemTree& tree = list.tree;
    const DriveItemRecord* rec = list.record(item);
    // Needs a recognised record and a table wide enough to hold every column up to kFfPartType.
    if (!rec || !rec->recognised || FoundFsList.columnCount() <= kFfPartType) return sel;
    // The drive's volume is taken from the item's parent, the drive item the search inserted it
    // under.
    const DriveItemRecord* drive = list.record(tree.parent(item));
    if (!drive || drive->volume.empty()) return sel;
    const std::string chars = drive->volume.substr(0, 2);
    sel.logicalDevicePath = "\\\\.\\" + chars;
    const std::string key = driveKey(sel.logicalDevicePath);
    // View rows drop column 0, the drive key, so a 16-column row becomes 15.
    for (std::size_t r = 0; r < FoundFsList.rowCount(); ++r)
        if (FoundFsList.cell(r, kFfSNo) == key) {
            const auto& row = FoundFsList.row(r);
            sel.view.emplace_back(row.begin() + 1, row.end());
        }
    sel.fileSystemChoice = rec->recognisedFs;
    const std::size_t n = rec->recognisedNumber;
    // The record's number is 1-based into this drive's rows; an out-of-range number returns with
    // view and fileSystemChoice set but valid still false.
    if (n == 0 || n > sel.view.size()) return sel;

    // View columns are FoundFsList's columns shifted left by one.
    sel.startSector = parseU64(sel.view[n - 1][kFfStartSector - 1]);
    sel.endSector = parseU64(sel.view[n - 1][kFfEndSector - 1]);
    sel.listedStartSector = sel.startSector;
    sel.maxSector = sel.endSector;
    for (const auto& entry : logDriveTable) {
        // Entries are "path|sectors": the drive is found by its whole path.
        const auto bar = entry.rfind('|');
        // An entry like "\\.\E:|7831552" matches only on the whole path before the last bar and
        // sets maxSector to 7831552; an entry with nothing after the bar is passed over and the
        // search goes on.
        if (bar == std::string::npos || std::string_view(entry).substr(0, bar) != sel.logicalDevicePath) continue;
        if (bar + 1 < entry.size()) {
            sel.maxSector = parseU64(entry.substr(bar + 1));
            break;
        }
    }
    sel.endSector = std::min(sel.endSector, sel.maxSector);
    sel.valid = true;
    return sel;
}

void appendRecognisedDeepNtfsRows(WorkTable& deepNtfsVolumeList, const WorkTable& FoundFsList,
                                  std::string_view logicalDevicePath, std::uint64_t driveSectors) {
    const std::string key = driveKey(logicalDevicePath);
    for (std::size_t r = 0; r < FoundFsList.rowCount(); ++r) {
        if (FoundFsList.cell(r, kFfSNo) != key) continue;
        // Each row's end is clipped to driveSectors; the start appears twice in the new row.
        const std::uint64_t end = std::min(FoundFsList.u64At(r, kFfEndSector), driveSectors);
        // The running number counts every row already in the Deep NTFS table, not only this
        // drive's rows.
        deepNtfsVolumeList.append({key, decimal(static_cast<std::uint64_t>(deepNtfsVolumeList.rowCount() + 1)),
                                   FoundFsList.cell(r, kFfStartSector), decimal(end), FoundFsList.cell(r, kFfStartSector),
                                   decimal(driveSectors)});
    }
}

} // namespace snapmend::device
