/*
 * Reloads a saved recovery log into a session. LoadRecoveryLog reads and checks the whole file
 * first. If the log was saved in the other search mode, it stores the path in state.pendingLogPath
 * so that the other dialog can reload it without asking. Otherwise it finds the logged medium in
 * MediaTables: the disk identity table for physical disks, the drive table for logical drives. It
 * asks the user before accepting a replacement medium, and only then does applyRecoveryLog reset
 * the session and rebuild its folder tree and NTFS tables. The tables themselves are built from
 * the attached disks and volumes, with volume-only images added by identity.
 */
#include "saving/log_reload.h"

#include "common/progress_throttle.h"
#include "common/text.h"
#include "device/media_description.h"
#include "device/scan_target.h"
#include "fsrecovery/fat/fat_walker.h"
#include "fsrecovery/folder_listing.h"

namespace snapmend::saving {

namespace {

// A disk identity splits before its last "||": the description and size, then the disk number.
struct IdentityParts {
    // Text before the last "||".
    std::string head;
    // Text after it, with every '|' removed and trimmed.
    std::string number;
};
// For example, "Card 8GB||3|" splits into "Card 8GB" and "3". Without any "||", the whole text is
// the head and the number is empty.
IdentityParts splitIdentity(std::string_view identity) {
    const auto bar = identity.rfind("||");
    if (bar == std::string_view::npos) return {std::string(identity), {}};
    std::string number;
    for (const char c : identity.substr(bar + 2))
        if (c != '|') number += c;
    return {std::string(identity.substr(0, bar)), trim(number)};
}

// For example, "E:|15523840" gives "15523840"; text without a '|' gives an empty string.
std::string afterLastBar(std::string_view text) {
    const auto bar = text.rfind('|');
    return bar == std::string_view::npos ? std::string() : std::string(text.substr(bar + 1));
}

// Disk numbers a table may name; anything else is no disk this program can open.
std::optional<int> diskNumber(std::string_view text) {
    // At most three digits keeps parseInt32 well within range; empty or non-digit text is rejected
    // before parsing.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos || text.size() > 3)
        return std::nullopt;
    const int n = parseInt32(text);
    if (n >= device::kMaxDisks) return std::nullopt;
    return n;
}

// Refused means a replacement was found but the user declined it.
enum class Found : std::uint8_t { Yes, Missing, Refused };

Found findPhysical(const LogMedia& media, const MediaTables& tables, EngineSink& sink, LogLoadState& state,
                   std::string& devicePath) {
    // An exact identity match keeps the disk number saved in the log.
    const std::string saved = trim(media.diskIdentity);
    for (const auto& entry : tables.diskIdentityTable) {
        if (trim(entry) != saved) continue;
        devicePath = device::physicalDrivePath(media.currentDisk);
        return Found::Yes;
    }
    const IdentityParts savedParts = splitIdentity(saved);
    for (const auto& entry : tables.diskIdentityTable) {
        const IdentityParts parts = splitIdentity(trim(entry));
        // A disk with the same description and size but a different number counts as a
        // replacement.
        if (parts.head != savedParts.head) continue;
        const auto number = diskNumber(parts.number);
        if (!number) continue;
        // The first matching head decides the outcome: declining returns Refused without trying
        // later entries.
        if (sink.ask(diskReplacedQuestion(savedParts.number, parts.number)) != Answer::Yes) return Found::Refused;
        // Accepting a replacement drops any pending log path.
        state.pendingLogPath.clear();
        devicePath = device::physicalDrivePath(*number);
        return Found::Yes;
    }
    return Found::Missing;
}

Found findLogical(const LogMedia& media, const MediaTables& tables, EngineSink& sink, LogLoadState& state,
                  std::string& devicePath) {
    // Drive table entries have the form path|sector count in decimal, so the exact key names both
    // the same drive and the same size.
    const std::string count = decimal(media.sectorCount);
    const std::string key = media.drivePath + "|" + count;
    for (const auto& entry : tables.logDriveTable) {
        if (entry != key) continue;
        devicePath = media.drivePath;
        return Found::Yes;
    }
    // The first drive of the same size is offered.
    for (const auto& entry : tables.logDriveTable) {
        if (afterLastBar(entry) != count) continue;
        // afterLastBar matched, so the entry holds a '|' and rfind finds it.
        const std::string path = entry.substr(0, entry.rfind('|'));
        if (sink.ask(driveReplacedQuestion(media.drivePath, path)) != Answer::Yes) return Found::Refused;
        state.pendingLogPath.clear();
        devicePath = path;
        return Found::Yes;
    }
    return Found::Missing;
}

// Every failed load clears the pending path, so a later empty path does not reload a broken log.
LoadOutcome ended(LoadStatus status, LogLoadState& state) {
    state.pendingLogPath.clear();
    LoadOutcome outcome;
    outcome.status = status;
    return outcome;
}

} // namespace

std::string diskReplacedQuestion(std::string_view savedNumber, std::string_view newNumber) {
    return "Original Media connection order on Disk number '" + std::string(savedNumber) +
           "' has been replaced with media of disk number '" + std::string(newNumber) +
           "' since you saved the selected recovery Log.\n\nDo you want to continue?";
}

std::string driveReplacedQuestion(std::string_view savedPath, std::string_view newPath) {
    return "Original Media connection order on Drive letter '" + std::string(savedPath) +
           "' has been replaced with media of drive letter '" + std::string(newPath) +
           "' since you saved the selected recovery Log.\n\nDo you want to continue?";
}

namespace {

// A medium named by the user is described as removable even when sysfs calls it fixed: otherwise
// the listing would give it no identity and a log of it could never be re-found.
device::DiskDescription describeDisk(const device::AttachedDisk& disk, const std::vector<device::SysfsDisk>& sysfs) {
    device::DiskDescription d;
    d.path = disk.path;
    // Disks are matched by device node path. With no match, or an empty sysfs list, only the path
    // is filled in.
    for (const auto& s : sysfs) {
        if (s.devNode.string() != disk.path) continue;
        d.model = s.model;
        d.vendor = s.vendor;
        d.revision = s.revision;
        d.serial = s.serial;
        d.bus = device::busName(s.busType);
        d.bytesPerSector = s.logicalBlockSize;
        break;
    }
    return d;
}

// Every drive record carries a mode name; none of the tables depends on it.
constexpr std::string_view kListingMode = "Basic Search";

} // namespace

// Lists a machine made of this one disk and takes the first identity from the listing. An unknown
// disk number, or an empty listing, gives an empty string.
std::string volumeImageIdentity(const device::DeviceMap& devices, int disk) {
    const device::AttachedDisk* d = devices.disk(disk);
    if (!d) return {};
    device::MachineDrives machine;
    machine.disks.push_back(device::imageDiskInfo(disk, d->sizeBytes, describeDisk(*d, {})));
    device::DriveList list;
    device::resetDriveList(list);
    device::listPhysicalDisks(devices, machine, kListingMode, list);
    return list.diskIdentityTable.empty() ? std::string() : list.diskIdentityTable.front();
}

MediaTables mediaTablesOf(const device::DeviceMap& devices, const device::DriveList& list) {
    // Identities of volume-only images are appended, so that a log of such an image can be matched
    // by findPhysical. Empty identities are skipped.
    MediaTables tables{list.diskIdentityTable, list.logDriveTable};
    for (const auto& disk : devices.disks())
        if (disk.volumeOnly)
            if (auto identity = volumeImageIdentity(devices, disk.number); !identity.empty())
                tables.diskIdentityTable.push_back(std::move(identity));
    return tables;
}

device::MachineDrives describeAttachedMedia(const device::DeviceMap& devices,
                                            const std::vector<device::SysfsDisk>& sysfsDisks) {
    device::MachineDrives machine;
    // Volume-only images become drives through the volume list rather than disks.
    for (const auto& disk : devices.disks())
        if (!disk.volumeOnly)
            machine.disks.push_back(device::imageDiskInfo(disk.number, disk.sizeBytes, describeDisk(disk, sysfsDisks)));
    for (const auto& volume : devices.volumes()) {
        device::LogicalDriveInfo info;
        info.letter = volume.letter;
        // Drive size in bytes, from the sector count shifted by the sector size.
        info.totalBytes = volume.sectorCount << device::kSectorShift;
        machine.drives.push_back(std::move(info));
    }
    return machine;
}

MediaTables attachedMediaTables(const device::DeviceMap& devices, const std::vector<device::SysfsDisk>& sysfsDisks) {
    device::DriveList list;
    device::listDrives(devices, describeAttachedMedia(devices, sysfsDisks), kListingMode, list);
    return mediaTablesOf(devices, list);
}

void applyRecoveryLog(fsrecovery::Session& session, RecoveryLog log, const std::string& devicePath,
                      EngineSink& sink, std::stop_token stop) {
    // The session is reset before anything is stored, so nothing from a previous scan or log
    // survives the load.
    session.reset();
    session.stop = stop;
    auto& state = session.target;
    state.targetKind = log.targetKind;
    state.target = std::move(log.target);
    state.calculatedParams = std::move(log.calculatedParams);
    state.activeParams = std::move(log.activeParams);
    state.devicePath = devicePath;
    // A logical device path is set only when devicePath names a volume letter.
    session.logicalDevicePath = device::volumeLetterOf(devicePath) ? devicePath : std::string();

    auto& rt = session.recovered;
    const bool ntfs = state.activeParams.partType == device::FileSystem::Ntfs;
    rt.deepSearch = log.deep();
    rt.ntfsDates = ntfs;
    // The handler is only installed for FAT logs of a basic search. It captures session by
    // reference, so the session must outlive its tree.
    if (!ntfs && !log.deep()) {
        // As after a scan: expanding a FAT folder names its child folders from its directory.
        rt.tree.setExpandingHandler([&session](ItemTree&, ItemId item) {
            const auto node = session.recovered.nodeOf(item);
            if (node != fsrecovery::kNoNode) fsrecovery::fat::nameChildFolders(session, node);
        });
    }

    ProgressThrottle throttle(sink);
    // Entry 0 of log.tree is the root and is not counted, so the tree must hold at least the root.
    const std::uint64_t total = (log.tree.size() - 1) + log.ntfsFiles.size();
    std::uint64_t done = 0;
    rt.loadingLog = true;
    const ItemId root = rt.ensureRoot();
    // Maps log entries to tree items. Each entry's parent must come earlier in the log, or its
    // item is still kNoItem when it is looked up.
    std::vector<ItemId> items(log.tree.size(), kNoItem);
    items[0] = root;
    // A stop leaves the remaining entries unadded.
    for (std::size_t i = 1; i < log.tree.size() && !stop.stop_requested(); ++i) {
        auto& r = log.tree[i].record;
        items[i] = rt.AddFolder(items[log.tree[i].parent], std::move(r.name), r.selfCluster, r.parentCluster, r.date,
                                r.time, r.deleted != 0, r.cluster0Start);
        throttle.update(++done, total);
    }
    rt.loadingLog = false;

    // Deep volume rows are appended without a stop check or any progress update.
    for (auto& row : log.deepVolumes) session.DeepVolumeList.append(std::move(row));
    for (auto& row : log.ntfsFiles) {
        if (stop.stop_requested()) break;
        session.NtfsFileTable.append(std::move(row));
        throttle.update(++done, total);
    }
    session.ntfsReserved = log.ntfsReserved;
    for (auto& row : log.deepNtfsVolumes) session.DeepNtfsVolumeList.append(std::move(row));
    throttle.flush();
    // More than one file record: the listing has something to show.
    session.resultsFound = session.NtfsFileTable.rowCount() >= 2;
    session.loadedFromLog = true;

    // The root is expanded and its children sorted only after all folders are added.
    rt.tree.expand(root);
    rt.tree.sortChildren(root);
}

LoadOutcome LoadRecoveryLog(fsrecovery::Session& session, LogMode dialogMode, std::filesystem::path path,
                            const MediaTables& tables, LogLoadState& state, EngineSink& sink,
                            std::stop_token stop) {
    // An empty path means the pending path left by a mode switch; switching is cleared.
    const bool fromPending = path.empty();
    if (fromPending) {
        path = state.pendingLogPath;
        state.switching = false;
    }
    sink.field(Field::StatusLine, fsrecovery::countsText(0, 0));

    auto bytes = readLogFile(path, stop);
    if (!bytes) {
        LoadOutcome outcome;
        // A cancelled read returns without clearing the pending path.
        if (bytes.error().code == Errc::Cancelled) {
            outcome.stopped = true;
            return outcome;
        }
        // Read errors other than corruption end the program only when the log came from a pending
        // switch.
        if (bytes.error().code != kLogErrCorrupt) {
            outcome.endProgram = fromPending;
            return outcome;
        }
        sink.message(MessageKind::Information, kLogCorrupted);
        return ended(LoadStatus::Corrupt, state);
    }

    const auto header = parseLogHeader(*bytes);
    if (!header) {
        // A wrong magic gets its own message and status; every other header error counts as
        // corrupt.
        const bool magic = header.error().code == kLogErrWrongMagic;
        sink.message(MessageKind::Information, magic ? kLogWrongMagic : kLogCorrupted);
        return ended(magic ? LoadStatus::WrongMagic : LoadStatus::Corrupt, state);
    }
    if (header->mode != dialogMode) {
        // A number that is no mode names no dialog to switch to.
        if (!header->mode) {
            sink.message(MessageKind::Information, kMediumMovedOrRemoved);
            return ended(LoadStatus::MediumMissing, state);
        }
        // The question offers the dialog of the log's own mode.
        const auto question = header->mode == LogMode::Deep ? kSwitchToDeepQuestion : kSwitchToBasicQuestion;
        LoadOutcome outcome;
        outcome.logMode = header->mode;
        if (sink.ask(question) != Answer::Yes) {
            outcome.status = LoadStatus::SwitchDeclined;
            return outcome;
        }
        // The other mode loads the same file without asking for it.
        state.pendingLogPath = path.string();
        state.switching = true;
        outcome.status = LoadStatus::SwitchMode;
        return outcome;
    }

    // Everything is read and checked before the medium is looked for or the session touched.
    auto log = parseRecoveryLog(*bytes);
    if (!log || log->media.form == LogMedia::Form::None) {
        // A media block with an unknown tag names no medium to read the tree's files from.
        sink.message(MessageKind::Information, kLogCorrupted);
        return ended(LoadStatus::Corrupt, state);
    }
    // A stop here leaves the session untouched.
    if (stop.stop_requested()) {
        LoadOutcome outcome;
        outcome.stopped = true;
        return outcome;
    }

    std::string devicePath;
    // Any form other than Logical is looked up as a physical disk.
    const Found found = log->media.form == LogMedia::Form::Logical
                            ? findLogical(log->media, tables, sink, state, devicePath)
                            : findPhysical(log->media, tables, sink, state, devicePath);
    if (found == Found::Missing) {
        sink.message(MessageKind::Information, kMediumMovedOrRemoved);
        return ended(LoadStatus::MediumMissing, state);
    }
    // A declined replacement ends the load with no message.
    if (found == Found::Refused) return ended(LoadStatus::MediumRefused, state);

    LoadOutcome outcome;
    outcome.logMode = log->mode;
    outcome.rangeText = device::searchRangeText(log->target.startSector, log->target.endSector);
    sink.field(Field::SearchRange, outcome.rangeText);
    sink.field(Field::BusyText, kLoadingTreeStatus);
    applyRecoveryLog(session, std::move(*log), devicePath, sink, stop);
    // The status is still Loaded when a stop cut the tree short; stopped tells the caller.
    outcome.stopped = stop.stop_requested();

    outcome.status = LoadStatus::Loaded;
    outcome.recoveredItems = 10;
    outcome.devicePath = devicePath;
    // The disk number comes from the path itself, or else from the disk that holds the lettered
    // volume.
    if (const auto disk = device::diskNumberOf(devicePath)) {
        outcome.diskNumber = *disk;
    } else if (const auto letter = device::volumeLetterOf(devicePath)) {
        if (const auto* v = session.devices.volume(*letter)) outcome.diskNumber = v->disk;
    }
    sink.field(Field::StatusLine, fsrecovery::countsText(0, 0));
    sink.message(MessageKind::Information, kLogLoaded);
    // Selecting the first item lists the root folder.
    fsrecovery::FolderListingWorker(session, session.recovered.tree.firstItem(), sink, stop);
    return outcome;
}

} // namespace snapmend::saving
