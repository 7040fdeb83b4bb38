// snapmend partitions: walks an image's partition tables the way the drive tree does and prints
// the recognised partitions, as text or as JSON.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "app/cli/command.h"
#include "app/cli/media.h"
#include "app/cli/console_sink.h"
#include "app/cli/interrupt.h"
#include "common/item_tree.h"
#include "common/text.h"
#include "common/work_table.h"
#include "device/device_map.h"
#include "device/drive_enum.h"
#include "device/logical_drive_search.h"
#include "device/media_description.h"
#include "device/partition_search.h"
#include "device/partition_table.h"

namespace snapmend::cli {

namespace {

// Bytes a recorded partition spans; a GUID table entry's end sector is its last sector.
std::uint64_t partitionBytes(const device::PartitionSlot& slot) {
    // A GUID entry's end is its last sector. For example, start 2048 with inclusive end 4095
    // becomes end 4096, which is 2048 sectors, the same as an exclusive end of 4096.
    const std::uint64_t end = slot.endInclusive ? slot.endSector + 1 : slot.endSector;
    // An empty or inverted range yields 0 instead of wrapping the unsigned subtraction.
    if (end <= slot.startSector) return 0;
    // Shifting by kSectorShift turns the sector count into bytes.
    return (end - slot.startSector) << device::kSectorShift;
}

// "7.40 GB", "100.00 MB", "512.00 KB" (binary units), or plain bytes below 1 KB.
std::string humanSize(std::uint64_t bytes) {
    // The largest unit the value reaches is used. 1536 bytes prints "1.50 KB". 1023 prints "1023
    // bytes".
    constexpr std::uint64_t kKiB = 1024;
    constexpr std::uint64_t kMiB = kKiB * 1024;
    constexpr std::uint64_t kGiB = kMiB * 1024;
    // 64 characters hold any of the four formats.
    char text[64];
    if (bytes >= kGiB)
        std::snprintf(text, sizeof text, "%.2f GB", static_cast<double>(bytes) / static_cast<double>(kGiB));
    else if (bytes >= kMiB)
        std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / static_cast<double>(kMiB));
    else if (bytes >= kKiB)
        std::snprintf(text, sizeof text, "%.2f KB", static_cast<double>(bytes) / static_cast<double>(kKiB));
    else
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    return text;
}

// A linear scan of the recorded slots, bounded both by partitionCount and by the array size. When
// no slot has this tree item, a default slot is returned.
const device::PartitionSlot& slotOf(const device::DiskPartitions& entry, ItemId item) {
    // Static, so the returned reference stays valid after the function returns.
    static const device::PartitionSlot kNone{};
    for (std::uint32_t k = 0; k < entry.partitionCount && k < device::kMaxPartitionsPerDisk; ++k)
        if (entry.slots[k].treeItem == item) return entry.slots[k];
    return kNone;
}

// Reads the disk's entry as it stands after the search, since only there do the added items have
// slots.
nlohmann::ordered_json searchJson(const device::DriveList& list, int disk, const device::PartitionSearchResult& r) {
    const auto& entry = list.partitions[static_cast<std::size_t>(disk)];
    nlohmann::ordered_json added = nlohmann::ordered_json::array();
    for (const ItemId item : r.added) {
        const auto& slot = slotOf(entry, item);
        // Numbers are 1-based from slot.index, and the file system is looked up by the same index.
        added.push_back({{"number", slot.index + 1},
                         {"label", list.tree.label(item)},
                         {"fileSystem", device::toText(entry.partitionFs[slot.index])},
                         {"startSector", slot.startSector},
                         {"endSector", slot.endSector},
                         {"sizeBytes", partitionBytes(slot)}});
    }
    // The search's counters, stop flag, selected label, message and notes are passed through
    // unchanged.
    return {{"found", added},         {"foundCount", r.foundCount},       {"cylindersProbed", r.cylindersProbed},
            {"stopped", r.stopped},   {"selected", r.selectedLabel},      {"message", r.message},
            {"notes", r.notes}};
}

// The logical drive search over a volume image attached as drive E:.
int searchVolume(const std::string& image, bool json) {
    // A map holding only this volume, so it is attached as the first drive letter.
    device::DeviceMap devices;
    const auto letter = devices.attachVolume(image);
    if (!letter) {
        std::fprintf(stderr, "snapmend partitions: %s\n", letter.error().detail.c_str());
        return kExitUsage;
    }
    const std::string path = device::logicalDrivePath(*letter);
    // The byte size derived from the sector count feeds the label. A zero size shows "Unknown Size
    // ".
    const std::uint64_t sectors = devices.volume(*letter)->sectorCount;
    const auto boot = device::readVolumeBootSector(devices, path);
    const std::uint64_t bytes = sectors << device::kSectorShift;
    // The label is built from the drive letter, the size, the boot sector's label and its file
    // system name, with "Unknown" for an empty name.
    const std::string label = std::string(1, *letter) + ":\\ (" +
                              (bytes ? trim(device::formatSize(bytes)) : std::string("Unknown Size ")) + " - " +
                              boot.label + " - " + (boot.fileSystem.empty() ? "Unknown" : boot.fileSystem) + ")";
    device::DriveList drives;
    ItemTree& tree = drives.tree;
    // The drive is a root item (parent kNoItem), and the search adds its finds beneath it.
    const ItemId driveItem = tree.insert(kNoItem, label);
    // The search adds one row to this table per file system it recognises.
    WorkTable foundFs(device::foundFsColumns());
    device::LogicalSearchRequest request{path, driveItem, sectors};

    StopOnInterrupt interrupt;
    ConsoleSink sink(std::nullopt, interrupt.token());
    // Fixes the progress line's phase and unit (sectors) for the whole search.
    sink.holdPhase(Phase{"Searching the volume for older file systems", ProgressUnit::Sectors, {}});
    const auto r = device::searchLogicalDrive(devices, drives, foundFs, request, sink, interrupt.token());
    sink.finishLine();

    if (json) {
        nlohmann::ordered_json rows = nlohmann::ordered_json::array();
        // Row i is labelled with the i-th tree item the search added, so the rows and r.added are
        // read in step.
        for (std::size_t i = 0; i < foundFs.rowCount(); ++i)
            rows.push_back({{"label", tree.label(r.added.at(i))},
                            {"fileSystem", foundFs.cell(i, device::kFfFileSystemName)},
                            {"startSector", foundFs.u64At(i, device::kFfStartSector)},
                            {"endSector", foundFs.u64At(i, device::kFfEndSector)},
                            {"size", foundFs.cell(i, device::kFfSize)}});
        const nlohmann::ordered_json out = {{"image", image},      {"drive", label},          {"sectors", sectors},
                                            {"recognised", rows},  {"stopped", r.stopped},    {"message", r.message}};
        std::printf("%s\n", out.dump(2).c_str());
    } else {
        std::printf("%s: %llu sectors\n", label.c_str(), static_cast<unsigned long long>(sectors));
        // The header is printed only when at least one file system was recognised.
        if (foundFs.rowCount() != 0)
            std::printf("%-30s %14s %14s\n", "Recognised", "Start sector", "End sector");
        for (std::size_t i = 0; i < foundFs.rowCount(); ++i)
            std::printf("%-30s %14s %14s\n", tree.label(r.added.at(i)).c_str(),
                        foundFs.cell(i, device::kFfStartSector).c_str(), foundFs.cell(i, device::kFfEndSector).c_str());
        if (r.stopped) std::printf("Stopped: the file systems found so far are listed.\n");
        std::printf("%s\n", r.message.c_str());
    }
    // A stopped search exits with kExitFailure after listing its partial finds.
    return r.stopped ? kExitFailure : kExitOk;
}

// image and volume exclude each other. search and json are plain flags.
struct PartitionsOptions {
    std::optional<std::string> image;
    std::optional<std::string> volume;
    bool search = false;
    bool json = false;
};

// --volume takes the logical drive search path. Otherwise the image is attached as a disk, its
// tables are walked, and a partition search optionally runs. Missing or misplaced arguments throw
// UsageError.
int runPartitions(const PartitionsOptions& o) {
    const bool json = o.json;
    const bool search = o.search;
    if (o.volume) {
        // A volume has nothing to list without the search, so --volume alone is a usage error.
        if (!search) throw UsageError("--volume is searched with --search (see 'snapmend partitions --help')");
        return searchVolume(*o.volume, json);
    }
    if (!o.image) throw UsageError("needs an IMAGE or --volume IMAGE (see 'snapmend partitions --help')");
    const std::string& image = *o.image;

    device::DeviceMap devices;
    const auto disk = devices.attachDisk(image);
    if (!disk) {
        std::fprintf(stderr, "snapmend partitions: %s\n", disk.error().detail.c_str());
        return kExitUsage;
    }
    // Whole sectors only: a trailing partial sector is dropped by the shift.
    const std::uint64_t sectors = devices.disk(*disk)->sizeBytes >> device::kSectorShift;

    device::DriveList list;
    // Reset first so the physical group exists to insert the disk item under.
    device::resetDriveList(list);
    ItemTree& tree = list.tree;
    const ItemId diskItem = tree.insert(list.physicalGroup, image);
    device::DiskPartitions& entry = list.partitions[static_cast<std::size_t>(*disk)];
    // Walks the tables from sector 0 across the whole disk, filling the disk's entry and
    // collecting notes.
    auto notes = device::walkPartitionTable(devices, *disk, tree, diskItem, 0, sectors, entry);

    // The search may turn the whole disk into a partition: the table is listed as walked.
    const device::DiskPartitions walked = entry;
    std::optional<device::PartitionSearchResult> found;
    if (search) {
        // The geometry handed to the search is the image-derived one, not one read from the
        // system.
        const auto info = device::imageDiskInfo(*disk, devices.disk(*disk)->sizeBytes, {});
        device::PartitionSearchRequest request;
        request.disk = *disk;
        request.devicePath = device::DevicePathTable[static_cast<std::size_t>(*disk)];
        request.diskItem = diskItem;
        request.geometry = {info.cylinders, info.tracksPerCylinder, info.sectorsPerTrack};
        request.diskTotalSectors = sectors;
        // The same mode name the drives command passes, so the search behaves as in the drive
        // tree.
        request.mode = "Basic Search";
        StopOnInterrupt interrupt;
        ConsoleSink sink(std::nullopt, interrupt.token());
        found = device::partitionSearch(devices, list, request, sink, interrupt.token());
        sink.finishLine();
    }

    if (json) {
        nlohmann::ordered_json partitions = nlohmann::ordered_json::array();
        // Only the walked table is listed here. The search's additions go under "search".
        for (std::uint32_t k = 0; k < walked.partitionCount; ++k) {
            const auto& slot = walked.slots[k];
            partitions.push_back({{"number", k + 1},
                                  {"label", tree.label(slot.treeItem)},
                                  {"fileSystem", device::toText(walked.partitionFs[k])},
                                  {"startSector", slot.startSector},
                                  {"endSector", slot.endSector},
                                  {"sizeBytes", partitionBytes(slot)}});
        }
        nlohmann::ordered_json out = {
            {"image", image}, {"sectors", sectors}, {"partitions", partitions}, {"notes", notes.notes}};
        if (found) out["search"] = searchJson(list, *disk, *found);
        std::printf("%s\n", out.dump(2).c_str());
        // Only a stopped search changes the exit code.
        return found && found->stopped ? kExitFailure : kExitOk;
    }

    std::printf("%s: %llu sectors\n", image.c_str(), static_cast<unsigned long long>(sectors));
    // With no table entries, sector 0 is checked for a boot sector to tell a bare volume from an
    // empty disk.
    if (walked.partitionCount == 0) {
        // Sticks and volume images often carry a file system from sector 0, without a table.
        const std::string volumeFs =
            bootSectorFileSystem(devices, device::DevicePathTable[static_cast<std::size_t>(*disk)], 0);
        if (!volumeFs.empty()) {
            std::printf("Sector 0 holds a %s boot sector: this is a single volume without a partition table "
                        "(take it whole with --volume).\n",
                        volumeFs.c_str());
            // What the walk read as table entries is the boot sector's code: notes on it would mislead.
            notes.notes.clear();
        } else {
            std::printf("No recognised partition was found; search the disk for lost ones with --search.\n");
        }
    } else {
        std::printf("%-26s %14s %14s %12s\n", "Partition", "Start sector", "End sector", "Size");
        for (std::uint32_t k = 0; k < walked.partitionCount; ++k) {
            const auto& slot = walked.slots[k];
            std::printf("%-26s %14llu %14llu %12s\n", tree.label(slot.treeItem).c_str(),
                        static_cast<unsigned long long>(slot.startSector),
                        static_cast<unsigned long long>(slot.endSector), humanSize(partitionBytes(slot)).c_str());
        }
    }
    // Notes are printed after either branch, unless the bare-volume case cleared them.
    for (const auto& n : notes.notes) std::printf("note: %s\n", n.c_str());
    if (found) {
        std::printf("\nPartition search (%llu cylinders probed):\n", static_cast<unsigned long long>(found->cylindersProbed));
        for (const ItemId item : found->added) {
            // Looked up in the post-search entry, not in walked, because the added items exist
            // only there.
            const auto& slot = slotOf(entry, item);
            std::printf("%-26s %14llu %14llu %12s  [found]\n", tree.label(item).c_str(),
                        static_cast<unsigned long long>(slot.startSector),
                        static_cast<unsigned long long>(slot.endSector), humanSize(partitionBytes(slot)).c_str());
        }
        for (const auto& n : found->notes) std::printf("note: %s\n", n.c_str());
        if (found->stopped) std::printf("Stopped: the partitions found so far are listed.\n");
        std::printf("%s\n", found->message.c_str());
        // A stopped search exits with kExitFailure after its partial list.
        return found->stopped ? kExitFailure : kExitOk;
    }
    return kExitOk;
}

} // namespace

Runner definePartitions(CLI::App& cmd) {
    auto o = std::make_shared<PartitionsOptions>();
    cmd.description(
        "Lists the recognised FAT16, FAT32 and NTFS partitions as the drive tree shows them: label, start sector, "
        "end sector and size.");
    // Optional at parse time because --volume replaces it. runPartitions rejects having neither.
    auto* image = cmd.add_option("IMAGE", o->image, "a disk image file or a block device, only read");
    cmd.add_flag("--search", o->search,
                 "then probe the disk cylinder by cylinder for the boot sectors of lost partitions and list the new "
                 "ones; a disk left without any partition becomes one whole-disk partition");
    auto* volume = cmd.add_option("--volume", o->volume,
                                  "with --search: read a volume (a drive) for the NTFS and FAT16 boot sectors of "
                                  "older file systems and list them as Recognised items")
                       ->type_name("IMAGE");
    // Excluding in both directions rejects IMAGE together with --volume in either order.
    image->excludes(volume);
    volume->excludes(image);
    cmd.add_flag("--json", o->json, "print a machine-readable list");
    cmd.footer("Ctrl-C stops a search; what was found so far is still listed.\n" + std::string(kExitCodesText));
    return [o] { return runPartitions(*o); };
}

} // namespace snapmend::cli
