/*
 * Adds the target and file system options to a command and turns an image path into a scan target.
 * chooseTarget first probes sector 0 in a throw-away DeviceMap to decide between a volume image
 * and a partitioned disk. It then attaches the image to the caller's map, fills a TargetSelection
 * and passes it to setTargetFromSelection. wholeImage builds a selection spanning the whole disk
 * but leaves the target state unset. Failures come back through ChooseFailure as an exit code and
 * a text, except a partition number that is too high, which throws UsageError.
 */
#include "app/cli/media.h"

#include <array>

#include <CLI/CLI.hpp>

#include "app/cli/command.h"
#include "common/bytes.h"
#include "common/item_tree.h"
#include "common/text.h"
#include "device/partition_table.h"

namespace snapmend::cli {

namespace {

// The file system a boot sector's signature names; None for an unreadable sector or no boot sector.
device::FileSystem bootSectorFs(const device::DeviceMap& devices, const std::string& path, std::uint64_t sector) {
    std::array<std::byte, device::kSectorSize> buf{};
    // A read that fails yields None, so an unreadable sector counts as having no boot sector.
    if (!devices.readSectors(path, sector, 1, buf)) return device::FileSystem::None;
    const ByteReader r{Bytes(buf)};
    // Bytes 510 and 511 must hold the 0x55 0xAA boot signature; without it the sector is never
    // handed to bootSignatureFs.
    if (r.le8(510) != 0x55 || r.le8(511) != 0xAA) return device::FileSystem::None;
    return device::bootSignatureFs(buf);
}

} // namespace

// Converts the FileSystem that bootSectorFs finds into its text form through device::toText.
std::string bootSectorFileSystem(const device::DeviceMap& devices, const std::string& path, std::uint64_t sector) {
    return std::string(device::toText(bootSectorFs(devices, path, sector)));
}

void addTargetOptions(CLI::App& cmd, TargetChoice& choice, std::string_view partitionHelp,
                      std::string_view volumeHelp) {
    cmd.add_option("IMAGE", choice.image, "a disk image file or a block device (for example /dev/sdb), only read")
        ->required();
    // The callback runs only when --partition is given, so choice.partition stays empty otherwise
    // and chooseTarget falls back to probing.
    auto* partition = cmd.add_option_function<unsigned long>(
                             "--partition", [&choice](const unsigned long& n) { choice.partition = n; },
                             std::string(partitionHelp))
                          ->type_name("N")
                          ->check(CLI::Validator(
                              [](std::string& text) -> std::string {
                                  // Rejects empty text, any non-digit (signs and spaces included)
                                  // and all-zero text such as "0" or "000". "007" passes, so any
                                  // accepted number is at least 1, which the later n - 1 index
                                  // relies on.
                                  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
                                      text.find_first_not_of('0') == std::string::npos)
                                      return "takes a number from 1 on, not '" + text + "'";
                                  // An empty returned text tells CLI11 the value is accepted.
                                  return {};
                              },
                              ""));
    auto* volume = cmd.add_flag("--volume", choice.forceVolume, std::string(volumeHelp));
    // Giving both --partition and --volume is a usage error.
    partition->excludes(volume);
    volume->excludes(partition);
}

void addFileSystemOption(CLI::App& cmd, std::string& fileSystem, std::string_view help) {
    cmd.add_option("--fs", fileSystem, std::string(help))
        ->type_name("FAT16|FAT32|NTFS")
        ->transform(CLI::Validator(
            [](std::string& text) -> std::string {
                // Matches without regard to case and rewrites the text to the canonical spelling,
                // so "fat32" is stored as "FAT32".
                for (const char* kind : {"FAT16", "FAT32", "NTFS"})
                    if (iequals(text, kind)) {
                        text = kind;
                        return {};
                    }
                // "Unknown" is accepted and stored as an empty string.
                if (iequals(text, "Unknown")) {
                    text.clear();
                    return {};
                }
                return "takes FAT16, FAT32 or NTFS, not '" + text + "'";
            },
            ""));
}

// The end is printed as given; (0, 2048) becomes "sectors 0 up to 2048".
std::string sectorsText(std::uint64_t start, std::uint64_t end) {
    return "sectors " + std::to_string(start) + " up to " + std::to_string(end);
}

std::optional<ChosenTarget> chooseTarget(device::DeviceMap& devices, const TargetChoice& choice, device::SearchMode mode,
                                         ChooseFailure& failure) {
    // Probe sector 0 first: a volume image has a boot sector there, not a partition table.
    bool asVolume = choice.forceVolume;
    // Probing happens only when neither option has already decided how to read the image.
    if (!asVolume && !choice.partition) {
        // A separate map keeps the probe's attachment out of the caller's devices, which gets only
        // the final one.
        device::DeviceMap probe;
        const auto attached = probe.attachDisk(choice.image);
        if (!attached) {
            failure = {kExitUsage, attached.error().detail};
            return std::nullopt;
        }
        // Any recognised file system in a signed sector 0 means the image is itself a volume.
        asVolume = bootSectorFs(probe, device::DevicePathTable[0], 0) != device::FileSystem::None;
    }

    ChosenTarget chosen;
    device::TargetSelection sel;
    if (asVolume) {
        const auto letter = devices.attachVolume(choice.image);
        if (!letter) {
            failure = {kExitUsage, letter.error().detail};
            return std::nullopt;
        }
        const auto* vol = devices.volume(*letter);
        chosen.logicalDevicePath = device::logicalDrivePath(*letter);
        sel.kind = device::TargetKind::Logical;
        sel.diskIndex = vol->disk;
        // The file system is read again, this time from sector 0 of the newly attached logical
        // drive.
        sel.fileSystem = bootSectorFs(devices, chosen.logicalDevicePath, 0);
        sel.start = 0;
        sel.end = vol->sectorCount;
        sel.diskTotalSectors = devices.disk(vol->disk)->sizeBytes / device::kSectorSize;
        // Records the volume's absolute span on its disk; firstSector 2048 with 1000 sectors gives
        // 2048 up to 3048.
        sel.volumeOnDisk = device::VolumeOnDisk{vol->disk, vol->firstSector, vol->firstSector + vol->sectorCount, false};
        sel.logicalDevicePath = chosen.logicalDevicePath;
        chosen.description = "the volume image " + choice.image;
    } else {
        const auto disk = devices.attachDisk(choice.image);
        if (!disk) {
            failure = {kExitUsage, disk.error().detail};
            return std::nullopt;
        }
        // Integer division drops any trailing partial sector.
        const std::uint64_t sectors = devices.disk(*disk)->sizeBytes / device::kSectorSize;
        ItemTree tree;
        const ItemId diskItem = tree.insert(kNoItem, "Disk");
        device::DiskPartitions entry;
        (void)device::walkPartitionTable(devices, *disk, tree, diskItem, 0, sectors, entry);
        // A disk with no recognised partitions is a usage failure, not an exception.
        if (entry.partitionCount == 0) {
            failure = {kExitUsage, "the file system of " + choice.image +
                                         " is unknown: no FAT16, FAT32 or NTFS partition or volume was found"};
            return std::nullopt;
        }
        // Without --partition, the first partition is taken.
        const unsigned long n = choice.partition.value_or(1);
        // For example, --partition 3 on a disk with 2 partitions throws "there is no partition 3
        // on IMG (it has 2)".
        if (n > entry.partitionCount)
            throw UsageError("there is no partition " + std::to_string(n) + " on " + choice.image + " (it has " +
                             std::to_string(entry.partitionCount) + ")");
        const auto& slot = entry.slots[n - 1];
        sel.kind = device::TargetKind::Partition;
        sel.diskIndex = *disk;
        sel.partitionIndex = static_cast<std::uint32_t>(n - 1);
        sel.fileSystem = entry.partitionFs[n - 1];
        sel.start = slot.startSector;
        sel.end = slot.endSector;
        sel.diskTotalSectors = sectors;
        chosen.description = tree.label(slot.treeItem) + " of " + choice.image;
    }

    // Both branches end here. A refusal at this point is kExitFailure rather than a usage error,
    // because the image itself was read.
    const auto outcome = device::setTargetFromSelection(chosen.state, sel, mode);
    if (!outcome) {
        failure = {kExitFailure, outcome.error().detail};
        return std::nullopt;
    }
    chosen.rangeText = outcome->noticePrefix + outcome->rangeText;
    chosen.selection = std::move(sel);
    return chosen;
}

// Returns only the selection. chosen.state stays default-constructed for the caller to fill.
std::optional<ChosenTarget> wholeImage(device::DeviceMap& devices, const std::string& image, ChooseFailure& failure) {
    const auto disk = devices.attachDisk(image);
    if (!disk) {
        failure = {kExitUsage, disk.error().detail};
        return std::nullopt;
    }
    ChosenTarget chosen;
    const std::uint64_t sectors = devices.disk(*disk)->sizeBytes / device::kSectorSize;
    auto& sel = chosen.selection;
    sel.kind = device::TargetKind::HardDisk;
    sel.diskIndex = *disk;
    sel.start = 0;
    sel.end = sectors;
    sel.diskTotalSectors = sectors;
    ItemTree tree;
    const ItemId diskItem = tree.insert(kNoItem, "Disk");
    device::DiskPartitions entry;
    (void)device::walkPartitionTable(devices, *disk, tree, diskItem, 0, sectors, entry);
    // Stops at the smaller of the partition count and kMaxPartitionsPerDisk.
    for (std::uint32_t k = 0; k < entry.partitionCount && k < device::kMaxPartitionsPerDisk; ++k)
        sel.partitionFileSystems.push_back(entry.partitionFs[k]);
    chosen.description = "the whole of " + image;
    return chosen;
}

} // namespace snapmend::cli
