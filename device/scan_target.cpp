/*
 * Turns a drive-tree selection into the one current scan target, choosing the device path, sector
 * range and file system and returning the range text the caller shows. setTargetFromSelection and
 * setRangeTarget both go through startFrom. It copies the current state, clears the target and
 * sets the parts every mode shares. Each then adjusts the range and path by kind and writes the
 * state back only on success. The text converters map each enum to and from the exact words a
 * recovery log keeps.
 */
#include "device/scan_target.h"

#include <algorithm>

#include "common/text.h"
#include "device/device_map.h"
#include "device/partition_table.h"

namespace snapmend::device {

std::string_view toText(SearchMode mode) {
    switch (mode) {
    case SearchMode::None: return "";
    case SearchMode::Basic: return "Basic Search";
    case SearchMode::Deep: return "Deep Search";
    case SearchMode::Photo: return "Photo Search";
    case SearchMode::Video: return "Video Search";
    case SearchMode::Raw: return "Raw Search";
    }
    // Reached only for a value outside the enumerators, which then reads as the empty text of
    // None.
    return "";
}

// Round-trips through toText, so the empty text parses as None rather than failing.
std::optional<SearchMode> parseSearchMode(std::string_view text) {
    for (const SearchMode mode : {SearchMode::None, SearchMode::Basic, SearchMode::Deep, SearchMode::Photo,
                                  SearchMode::Video, SearchMode::Raw})
        if (toText(mode) == text) return mode;
    return std::nullopt;
}

std::string_view toText(TargetKind kind) {
    switch (kind) {
    case TargetKind::None: return "";
    case TargetKind::HardDisk: return "Hard Disk";
    case TargetKind::Logical: return "Logical";
    case TargetKind::Partition: return "part";
    case TargetKind::Recognised: return "Recognised";
    case TargetKind::Unreadable: return "Unreadable";
    }
    return "";
}

std::optional<TargetKind> parseTargetKind(std::string_view text) {
    for (const TargetKind kind : {TargetKind::None, TargetKind::HardDisk, TargetKind::Logical, TargetKind::Partition,
                                  TargetKind::Recognised, TargetKind::Unreadable})
        if (toText(kind) == text) return kind;
    return std::nullopt;
}

// Leaves targetKind, devicePath and the listed range alone; callers set the first two themselves.
void resetTarget(TargetState& state) {
    auto& t = state.target;
    t.diskIndex = 0;
    t.partitionIndex = 0;
    t.fileSystem = FileSystem::None;
    t.searchMode = SearchMode::None;
    t.startSector = 0;
    t.endSector = 0;
    state.calculatedParams = VolumeParams{};
    state.activeParams = VolumeParams{};
}

std::string searchRangeText(std::uint64_t start, std::uint64_t end) {
    return "Search Range : " + decimal(start) + " to " + decimal(end);
}

FileSystem scannableFileSystem(FileSystem fs) {
    return fs == FileSystem::Fat16 || fs == FileSystem::Fat32 || fs == FileSystem::Ntfs ? fs : FileSystem::Unknown;
}

// Returns the shared name when every partition agrees, so all-Unknown partitions give Unknown
// rather than a guess. For example, {Fat32, Fat32} gives Fat32, while {Fat32, Ntfs} or an empty
// list falls back to guessFsBySize(start, end).
FileSystem wholeDiskFileSystem(const std::vector<FileSystem>& partitionFileSystems, std::uint64_t start,
                               std::uint64_t end) {
    std::optional<FileSystem> agreed;
    for (const FileSystem fs : partitionFileSystems) {
        const FileSystem name = scannableFileSystem(fs);
        if (!agreed) {
            agreed = name;
        } else if (*agreed != name) {
            agreed.reset();
            break;
        }
    }
    if (!partitionFileSystems.empty() && agreed) return *agreed;
    return guessFsBySize(start, end);
}

namespace {

// The parts every mode's start shares: reset, disk number, file system, device path.
TargetState startFrom(const TargetState& current, const TargetSelection& sel, SearchMode mode,
                      std::uint64_t rangeStart, std::uint64_t rangeEnd) {
    // Starting from a copy keeps the fields resetTarget does not touch, and state is untouched
    // until a caller moves this in.
    TargetState next = current;
    resetTarget(next);
    next.targetKind = sel.kind;
    next.target.diskIndex = static_cast<std::uint16_t>(sel.diskIndex);
    next.target.partitionIndex = sel.partitionIndex;
    next.target.fileSystem = sel.kind == TargetKind::HardDisk ? wholeDiskFileSystem(sel.partitionFileSystems, rangeStart, rangeEnd)
                                                       : scannableFileSystem(sel.fileSystem);
    next.target.searchMode = mode;
    // The clamp keeps a disk number outside 0..kMaxDisks-1 from indexing past the table; it picks
    // the nearest entry instead.
    next.devicePath = DevicePathTable[static_cast<std::size_t>(std::clamp(sel.diskIndex, 0, kMaxDisks - 1))];
    return next;
}

} // namespace

Result<TargetOutcome> setTargetFromSelection(TargetState& state, const TargetSelection& sel, SearchMode mode) {
    TargetOutcome outcome;
    TargetState next = startFrom(state, sel, mode, sel.start, sel.end);
    std::uint64_t start = sel.start;
    std::uint64_t end = sel.end;

    // HardDisk and Partition items keep the DevicePathTable path from startFrom; only logical and
    // recognised items change it.
    if (sel.kind == TargetKind::Logical && sel.volumeOnDisk) {
        // A logical drive is always scanned through its physical disk.
        const auto& v = *sel.volumeOnDisk;
        next.devicePath = physicalDrivePath(v.disk);
        next.target.diskIndex = static_cast<std::uint16_t>(v.disk);
        start = v.firstSector;
        end = v.endSector;
        if (sel.diskTotalSectors != 0) end = std::min(end, sel.diskTotalSectors);
        if (v.dynamic) outcome.noticePrefix = std::string(kDynamicDiskNotice);
    } else if (sel.kind == TargetKind::Logical || sel.kind == TargetKind::Recognised) {
        next.devicePath = sel.logicalDevicePath;
    }

    // The listed end is taken before the span cap below, so it still shows the item's own end.
    const std::uint64_t listedEnd = end;
    // With start 100, end 2000 and a 1000-sector disk, the 1900-sector span exceeds the disk, so
    // end becomes 1000.
    if (sel.diskTotalSectors != 0 && end > start && end - start > sel.diskTotalSectors) end = sel.diskTotalSectors;

    // Returning here leaves state as it was, since next is only moved in after this check.
    if (end == 0) return makeError(Errc::InvalidArgument, std::string(kEndSectorRefused));

    next.target.startSector = start;
    next.target.endSector = end;
    next.target.listedStartSector = start;
    next.target.listedEndSector = listedEnd;
    state = std::move(next);
    outcome.rangeText = searchRangeText(start, end);
    return outcome;
}

Result<TargetOutcome> setRangeTarget(TargetState& state, const TargetSelection& sel, SearchMode mode,
                                     std::uint64_t chosenStart, std::uint64_t chosenEnd, std::uint64_t minSector,
                                     std::uint64_t maxSector) {
    // Checked before anything is built, so a refused range changes nothing.
    if (chosenEnd <= chosenStart) return makeError(Errc::InvalidArgument, std::string(kEndSectorRefused));

    TargetOutcome outcome;
    TargetState next = startFrom(state, sel, mode, chosenStart, chosenEnd);
    std::uint64_t start = chosenStart;
    std::uint64_t end = chosenEnd;

    if (sel.kind == TargetKind::Logical && sel.volumeOnDisk) {
        // Move the chosen range onto the disk behind the drive.
        const auto& v = *sel.volumeOnDisk;
        next.devicePath = physicalDrivePath(v.disk);
        next.target.diskIndex = static_cast<std::uint16_t>(v.disk);
        // The offset of the chosen start inside the item is carried onto the disk. With the volume
        // at 2048..10048, min 0, max 8000 and chosen 100..7000, start becomes 2148 and the cut of
        // 1000 gives an end of 9048. The min calls keep each subtraction from wrapping below zero.
        start = v.firstSector + (chosenStart - std::min(chosenStart, minSector));
        const std::uint64_t cut = maxSector - std::min(maxSector, chosenEnd);
        end = v.endSector - std::min(v.endSector, cut);
        if (sel.diskTotalSectors != 0) end = std::min(end, sel.diskTotalSectors);
        if (v.dynamic) outcome.noticePrefix = std::string(kDynamicDiskNotice);
    } else if (sel.kind == TargetKind::Logical || sel.kind == TargetKind::Recognised) {
        next.devicePath = sel.logicalDevicePath;
    }
    // Also catches a volume whose cut end falls at or before the moved start.
    if (end <= start) return makeError(Errc::InvalidArgument, std::string(kEndSectorRefused));

    next.target.startSector = start;
    next.target.endSector = end;
    // Other modes set no listed range here, so they keep whatever listed range the copied current
    // state held.
    if (mode == SearchMode::Deep) {
        // The listed range is the selected item itself, whatever range was chosen inside it.
        if (sel.kind == TargetKind::HardDisk) {
            next.target.listedStartSector = 0;
            next.target.listedEndSector = sel.diskTotalSectors;
        } else if (sel.kind == TargetKind::Logical && sel.volumeOnDisk) {
            next.target.listedStartSector = sel.volumeOnDisk->firstSector;
            next.target.listedEndSector = sel.diskTotalSectors;
        } else {
            next.target.listedStartSector = sel.start;
            next.target.listedEndSector = sel.end;
        }
    }
    state = std::move(next);
    outcome.rangeText = searchRangeText(start, end);
    return outcome;
}

} // namespace snapmend::device
