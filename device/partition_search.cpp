// The cylinder probe for lost partitions, its end steps and the automatic and waiting variants.
#include "device/partition_search.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <optional>

#include "common/bytes.h"
#include "common/progress_throttle.h"
#include "common/text.h"
#include "device/volume_params.h"

namespace snapmend::device {

namespace {

// The converted geometry: 255 heads of 63 sectors, 16065 sectors a cylinder.
constexpr std::uint32_t kProbeHeads = 255;
// Only used in probeGeometry: converted geometries get 255 heads of 63 sectors per track, and
// kProbeCylinderSectors is their product (255 × 63 = 16065), the divisor of the conversion.
constexpr std::uint32_t kProbeSectorsPerTrack = 63;
constexpr std::uint64_t kProbeCylinderSectors = 16065;

// Appended to both no-storage messages; the leading ".\n\n" ends their sentence before the hint.
constexpr std::string_view kStorageHint =
    ".\n\nIf you have connected your storage using any usb hub or extension, check storage connections or connect "
    "the storage media directly to your computer.";

// A classified boot sector: its file system and its length in sectors, taken from the boot
// sector's own total-sectors field.
struct Candidate {
    FileSystem fs = FileSystem::None;
    std::uint64_t length = 0;
};

// Same 0x55 0xAA test at bytes 510 and 511 that the partition-table walk uses for a table sector.
bool hasBootMarker(SectorView s) { return le8At<510>(s) == 0x55 && le8At<511>(s) == 0xAA; }

// The file system a probed boot sector names, by the tails of its type texts, and its length.
std::optional<Candidate> classify(SectorView s) {
    // Volumes below 65536 sectors keep their size in the 16-bit field and leave the 32-bit one 0.
    const auto fatLength = [&] { return le32At<32>(s) != 0 ? le32At<32>(s) : std::uint32_t{le16At<19>(s)}; };
    // FAT32 is tested first, so a sector whose bytes 85–86 read "32" is FAT32 even if bytes 57–58
    // also read "16".
    if (le8At<85>(s) == '3' && le8At<86>(s) == '2') return Candidate{FileSystem::Fat32, fatLength()};
    // Only the two tail characters are compared, not the whole type text.
    if (le8At<57>(s) == '1' && le8At<58>(s) == '6') return Candidate{FileSystem::Fat16, fatLength()};
    // The NTFS test compares four bytes from offset 3.
    if (le8At<3>(s) == 'N' && le8At<4>(s) == 'T' && le8At<5>(s) == 'F' && le8At<6>(s) == 'S')
        return Candidate{FileSystem::Ntfs, le64At<40>(s) & 0xFFFFFFFFu};
    // A marked sector with none of these tails is skipped by the probe without a note.
    return std::nullopt;
}

// opened: the device handle was valid; stopped: a stop request ended the loop; full: the table had
// no free slot; probed: cylinders visited, counted before each is read.
struct ProbeOutcome {
    bool opened = false;
    bool stopped = false;
    bool full = false;
    std::uint64_t probed = 0;
};

// Records a found partition and says whether to keep probing.
using OnRecorded = std::function<bool(std::uint32_t slot)>;

// Writes each new partition straight into entry's next slot, then calls onRecorded with its index;
// a false return ends the probe. Slots already in entry are kept and used to skip duplicates, so a
// second search only adds partitions not yet listed.
ProbeOutcome probeDisk(const DeviceMap& devices, DiskPartitions& entry, const PartitionSearchRequest& request,
                       EngineSink& sink, std::stop_token stop, std::vector<std::string>& notes,
                       const OnRecorded& onRecorded) {
    ProbeOutcome out;
    const SearchGeometry g = probeGeometry(request.geometry);
    DeviceHandle handle = devices.openDevice(request.devicePath);
    if (!handle) {
        notes.push_back(request.devicePath + " could not be opened; no sector was probed");
        return out;
    }
    out.opened = true;
    // With probeGeometry's conversion this is 16065; a request already at 63 sectors per track
    // keeps its own head count.
    const std::uint64_t cylinderSectors = std::uint64_t{g.heads} * g.sectorsPerTrack;
    if (cylinderSectors == 0) {
        notes.push_back("the disk reports no heads or no sectors per track; no sector was probed");
        return out;
    }
    // Cylinders past the device's end hold nothing to read: a garbage geometry must not make the
    // probe spin through billions of empty cylinders.
    const std::uint64_t deviceSectors = handle.sectorCount();
    // Rounded up so a partial last cylinder is still probed: 16066 sectors with 16065 per cylinder
    // give 1 + 1 = 2 cylinders.
    const std::uint64_t deviceCylinders = deviceSectors / cylinderSectors + (deviceSectors % cylinderSectors ? 1 : 0);
    const std::uint64_t cylinders = std::min(g.cylinders, deviceCylinders);
    if (cylinders < g.cylinders)
        notes.push_back("the geometry gives " + decimal(g.cylinders) + " cylinders but the device ends after " +
                        decimal(deviceCylinders) + "; the probe stops at its end");

    sink.field(Field::StatusLine, kSearchingPartitionsText);
    ProgressThrottle throttle(sink);
    // Shared by readBoot and classify: classify reads whichever sector readBoot last filled
    // successfully.
    Sector buf{};
    // Sectors at or past the device's end are never read, and a short read counts as no boot
    // sector.
    auto readBoot = [&](std::uint64_t sector) {
        return sector < deviceSectors && handle.readAt(sector << kSectorShift, buf) == kSectorSize &&
               hasBootMarker(buf);
    };
    for (std::uint64_t c = 0; c < cylinders; ++c) {
        if (stop.stop_requested()) {
            out.stopped = true;
            break;
        }
        // Progress is reported before the cylinder is probed; the 100% update comes after the
        // loop.
        throttle.update(c, cylinders);
        ++out.probed;
        // The first sector of head 1 (a track-aligned start), else the cylinder's first sector.
        const std::uint64_t first = c * cylinderSectors;
        // For cylinder 2 with 16065 sectors each, sector 32193 is tried first, then 32130.
        std::uint64_t p = first + g.sectorsPerTrack;
        if (!readBoot(p)) {
            p = first;
            if (!readBoot(p)) continue;
        }
        // The full-table check comes before classification, so once full, the next marked sector
        // ends the search even if it would be unclassifiable or a duplicate.
        if (entry.partitionCount >= kMaxPartitionsPerDisk) {
            out.full = true;
            notes.push_back("the disk holds " + decimal(kMaxPartitionsPerDisk) +
                            " partitions; the search ended at sector " + decimal(p));
            break;
        }
        const auto cand = classify(buf);
        if (!cand) continue;
        if (cand->length == 0) {
            notes.push_back(std::string(toText(cand->fs)) + " boot sector at sector " + decimal(p) +
                            " gives a length of 0 sectors; not listed");
            continue;
        }
        // Ends are exclusive: a boot sector at 63 giving 1000 sectors ends at 1063.
        const std::uint64_t rawEnd = p + cand->length;
        std::uint64_t end = rawEnd;
        // A total-sectors field beyond the device would send later scans past its end.
        if (end > deviceSectors) {
            // Since readBoot succeeded, p is below deviceSectors, so the end becomes the device's
            // sector count and the slot keeps at least one sector.
            end = std::max(deviceSectors, p + 1);
            notes.push_back(std::string(toText(cand->fs)) + " boot sector at sector " + decimal(p) + " gives " +
                            decimal(cand->length) + " sectors, more than the disk holds; its end is set to sector " +
                            decimal(end));
        }
        // A partition counts as listed when start and file system match and the slot's end equals
        // either the clamped or the raw end.
        bool listed = false;
        for (std::uint32_t k = 0; k < entry.partitionCount && k < kMaxPartitionsPerDisk; ++k) {
            const PartitionSlot& s = entry.slots[k];
            // Inclusive ends, as the GUID walk records them, are turned exclusive here: a slot
            // 2048..4095 inclusive compares as 4096.
            const std::uint64_t slotEnd = s.endInclusive ? s.endSector + 1 : s.endSector;
            if (s.startSector == p && entry.partitionFs[k] == cand->fs && (slotEnd == end || slotEnd == rawEnd))
                listed = true;
        }
        if (listed) continue;
        const std::uint32_t k = entry.partitionCount;
        entry.partitionFs[k] = cand->fs;
        // The tree item is left as kNoItem; the callback fills it in if it adds one.
        entry.slots[k] = PartitionSlot{kNoItem, p, end, k, false};
        ++entry.partitionCount;
        if (!onRecorded(k)) break;
    }
    // After a stop the bar is left where it was; after a full table or a callback stop it is still
    // driven to 100%.
    if (!out.stopped) throttle.update(cylinders, cylinders);
    throttle.flush();
    return out;
}

bool validDisk(int disk) { return disk >= 0 && disk < kMaxDisks; }

} // namespace

SearchGeometry searchGeometryFromText(std::string_view cylinders, std::string_view heads,
                                      std::string_view sectorsPerTrack) {
    // Values above the 32-bit range are clamped to its maximum instead of wrapping: "5000000000"
    // gives 4294967295.
    auto u32 = [](std::string_view t) {
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(parseU64(t), std::numeric_limits<std::uint32_t>::max()));
    };
    return {parseU64(cylinders), u32(heads), u32(sectorsPerTrack)};
}

// Already 63 sectors per track: returned unchanged, heads included. Otherwise total sectors are
// divided by 16065 and the remainder dropped: 1000 × 16 × 32 = 512000 sectors gives 31 cylinders.
SearchGeometry probeGeometry(SearchGeometry g) {
    if (g.sectorsPerTrack == kProbeSectorsPerTrack) return g;
    const unsigned __int128 sectors = static_cast<unsigned __int128>(g.cylinders) * g.heads * g.sectorsPerTrack;
    const unsigned __int128 cyl = sectors / kProbeCylinderSectors;
    const std::uint64_t maxU64 = std::numeric_limits<std::uint64_t>::max();
    return {cyl > maxU64 ? maxU64 : static_cast<std::uint64_t>(cyl), kProbeHeads, kProbeSectorsPerTrack};
}

std::string noStorageAreaMessage(int disk) {
    return "No physical storage area found in Disk(Disk - " + decimal(disk) + ")" + std::string(kStorageHint);
}

std::string noStorageAreaDriveMessage(std::string_view driveChars) {
    return "No physical storage area found in Drive(Drive - " + std::string(driveChars) + " )" +
           std::string(kStorageHint);
}

// With 2 found, Disk scope and disk 1: "Found 2 more partitions in selected Disk ( Disk - 1 )";
// zero or a negative count gives the "No more" form.
std::string describeSearchResult(int foundCount, SearchScope scope, int diskNumber, std::string_view diskText) {
    const std::string k = scope == SearchScope::Disk ? "Disk" : "Drive";
    const std::string tail = scope == SearchScope::Disk ? decimal(diskNumber) : std::string(diskText);
    if (foundCount > 0)
        return "Found " + decimal(foundCount) + " more partitions in selected " + k + " ( " + k + " - " + tail + " )";
    return "No more partitions found in selected " + k + " ( " + k + " - " + tail + " )";
}

SearchStart startPartitionSearch(const DriveList& list, ItemId selected, TargetKind targetKind,
                                 bool deepSearch, std::optional<std::uint64_t> rangeEndSector) {
    const DriveItemRecord* rec = list.record(selected);
    // A target other than a hard disk proceeds only in Deep Search on a logical drive that has
    // volume text or a non-zero end sector; every other target is refused with the dialog's
    // selection hint.
    if (targetKind != TargetKind::HardDisk) {
        if (deepSearch && targetKind == TargetKind::Logical) {
            if ((rec && !rec->volume.empty()) || (rangeEndSector && *rangeEndSector != 0))
                return {SearchStartKind::LogicalDrive, {}};
            const std::string& label = list.tree.valid(selected) ? list.tree.label(selected) : std::string();
            // The drive message takes the first two characters of the item's label, or an empty
            // text for an invalid item.
            return {SearchStartKind::Refused, noStorageAreaDriveMessage(label.substr(0, 2))};
        }
        return {SearchStartKind::Refused,
                std::string(deepSearch ? kSelectPhysicalOrLogical : kSelectPhysicalDisk)};
    }
    // A hard disk is refused only when it has neither capacity text nor a non-zero end sector.
    if ((!rec || rec->capacity.empty()) && (!rangeEndSector || *rangeEndSector == 0)) {
        return {SearchStartKind::Refused, noStorageAreaMessage(list.diskNumber(selected))};
    }
    return {SearchStartKind::CylinderProbe, {}};
}

PartitionSearchResult partitionSearch(const DeviceMap& devices, DriveList& list, const PartitionSearchRequest& request,
                                      EngineSink& sink, std::stop_token stop) {
    PartitionSearchResult result;
    // An out-of-range disk is not probed and gets the "No more partitions" message with its
    // number.
    if (!validDisk(request.disk)) {
        result.notes.push_back("disk number " + decimal(request.disk) + " is out of range; nothing searched");
        result.message = describeSearchResult(0, SearchScope::Disk, request.disk, {});
        return result;
    }
    DiskPartitions& entry = list.partitions[static_cast<std::size_t>(request.disk)];
    const bool haveItem = list.tree.valid(request.diskItem);
    // Items are added only under a valid disk item; without one, partitions are still recorded and
    // counted, with kNoItem as their tree item. Returning true lets the probe run to the end.
    const auto outcome = probeDisk(devices, entry, request, sink, stop, result.notes, [&](std::uint32_t k) {
        ++result.foundCount;
        if (haveItem) {
            const ItemId item = addPartitionItem(list.tree, partitionLabel(k, toText(entry.partitionFs[k])), request.diskItem);
            entry.slots[k].treeItem = item;
            list.itemColors[item] = kFoundPartitionColor;
            result.added.push_back(item);
        }
        return true;
    });
    result.deviceOpened = outcome.opened;
    result.stopped = outcome.stopped;
    result.tableFull = outcome.full;
    result.cylindersProbed = outcome.probed;
    // Runs even after a stop or a failed open, so a disk item left without children still becomes
    // a whole-disk partition.
    finishPartitionSearch(list, request, result);
    return result;
}

void finishPartitionSearch(DriveList& list, const PartitionSearchRequest& request, PartitionSearchResult& result) {
    ItemTree& tree = list.tree;
    const ItemId disk = request.diskItem;
    if (tree.valid(disk) && validDisk(request.disk)) {
        DiskPartitions& entry = list.partitions[static_cast<std::size_t>(request.disk)];
        // The first child may come from an earlier table walk; its properties are filled only if
        // some slot holds that item, else they stay empty.
        if (tree.hasChildren(disk)) {
            const ItemId first = tree.children(disk).front();
            result.selectedItem = first;
            result.targetKind = TargetKind::Partition;
            result.selectedLabel = tree.label(first);
            for (std::uint32_t k = 0; k < entry.partitionCount && k < kMaxPartitionsPerDisk; ++k)
                if (entry.slots[k].treeItem == first) {
                    result.properties = partitionProperties(request.disk, k, entry, request.mode);
                    break;
                }
        } else {
            // Nothing listed: the whole disk becomes partition 1.
            int number = list.diskNumber(disk);
            if (number < 0) number = request.disk;
            const std::uint64_t total = request.diskTotalSectors;
            // 73400320 sectors (35 GiB) or more guess NTFS, 2048 or more FAT32, fewer Unknown with
            // the "Unknown Partition" label.
            const FileSystem guess = guessFsBySize(0, total);
            const std::string guessText(toText(guess));
            // The probe found nothing here, so the message becomes "Found 1 more partitions".
            ++result.foundCount;
            const std::string label =
                guess == FileSystem::Unknown ? std::string(kUnknownPartitionLabel) : "Partition - 1 ( " + guessText + " )";
            // The table is cleared so the whole disk is the only slot, 0 to total with an
            // exclusive end.
            entry.reset();
            entry.partitionCount = 1;
            entry.partitionFs[0] = guess;
            const ItemId item = addPartitionItem(tree, label, disk);
            entry.slots[0] = PartitionSlot{item, 0, total, 0, false};
            list.itemColors[item] = kFoundPartitionColor;
            result.added.push_back(item);
            result.selectedItem = item;
            result.targetKind = TargetKind::Partition;
            result.selectedLabel = label;
            // Saturates at the largest value instead of letting the shift overflow.
            const std::uint64_t bytes =
                total > (std::numeric_limits<std::uint64_t>::max() >> kSectorShift) ? std::numeric_limits<std::uint64_t>::max()
                                                                                    : total << kSectorShift;
            result.properties = {{"1. Disk Number : ", decimal(number)},
                                 {"2. Partition Number : ", "1"},
                                 {"3. Partition Type : ", guessText},
                                 {"4. Search Mode : ", request.mode},
                                 {"5. Start Sector : ", "0"},
                                 {"6. End Sector : ", decimal(total)},
                                 {"7. Size : ", trim(formatSize(bytes))}};
        }
    }
    // Read from slot 0 even when the disk item is invalid; file systems other than FAT16, FAT32
    // and NTFS become Unknown.
    if (validDisk(request.disk)) {
        const DiskPartitions& entry = list.partitions[static_cast<std::size_t>(request.disk)];
        if (entry.partitionCount > 0) result.fileSystemChoice = searchableFs(entry.partitionFs[0]);
    }
    result.message = describeSearchResult(result.foundCount, SearchScope::Disk, request.disk, {});
}

bool stopPartitionSearch(EngineSink& sink, std::stop_source& source) {
    // Any answer but Yes leaves the search running; after Yes the probe ends before its next
    // cylinder.
    if (sink.ask(kStopSearchQuestion) != Answer::Yes) return false;
    source.request_stop();
    return true;
}

std::vector<PartitionSearchResult> autoSearchPendingDisks(const DeviceMap& devices, DriveList& list,
                                                          std::string_view mode, EngineSink& sink,
                                                          std::stop_token stop) {
    std::vector<PartitionSearchResult> results;
    // A copy, so changes partitionSearch makes to list cannot disturb this loop.
    const std::vector<smpparam> pending = list.pendingSearch;
    for (const smpparam& rec : pending) {
        if (stop.stop_requested()) break;
        // Skipped disks add no result; currentDisk is left at the last disk searched.
        if (!list.isRemovableDisk(rec.treeItem)) continue;
        if (!validDisk(rec.disk)) continue;
        list.currentDisk = rec.disk;
        PartitionSearchRequest request;
        request.disk = rec.disk;
        request.devicePath = rec.devicePath;
        request.diskItem = rec.treeItem;
        request.geometry = {rec.cylinders, rec.tracksPerCylinder, rec.sectorsPerTrack};
        request.diskTotalSectors = rec.totalSectors;
        request.mode = std::string(mode);
        results.push_back(partitionSearch(devices, list, request, sink, stop));
    }
    return results;
}

bool waitingPartitionSearch(const DeviceMap& devices, TargetState& state, DiskPartitions& entry,
                            const PartitionSearchRequest& request, EngineSink& sink, std::stop_token stop) {
    bool found = false;
    std::vector<std::string> notes;  // the waiting caller reports only the outcome
    (void)probeDisk(devices, entry, request, sink, stop, notes, [&](std::uint32_t k) {
        state.target.startSector = entry.slots[k].startSector;
        state.target.endSector = entry.slots[k].endSector;
        state.target.fileSystem = entry.partitionFs[k];
        (void)computeVolumeParams(devices, state, {});
        found = true;
        return false;
    });
    return found;
}

} // namespace snapmend::device
