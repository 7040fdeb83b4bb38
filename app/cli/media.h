// How the command line turns an image path and its options into a scan target: a partition of a
// disk image, or a volume image (or stick) whose sector 0 is itself a boot sector.
#pragma once

#include <optional>
#include <string>

#include "device/device_map.h"
#include "device/scan_target.h"

namespace CLI {
class App;
}

namespace snapmend::cli {

struct TargetChoice {
    std::string image;
    std::optional<unsigned long> partition;  // 1-based, as labelled
    bool forceVolume = false;
};

// IMAGE, --partition N and --volume, which exclude each other. partitionHelp and volumeHelp say
// what the command does without them.
void addTargetOptions(CLI::App& cmd, TargetChoice& choice, std::string_view partitionHelp,
                      std::string_view volumeHelp);

// --fs FAT16|FAT32|NTFS, any case; "Unknown" gives an empty text.
void addFileSystemOption(CLI::App& cmd, std::string& fileSystem, std::string_view help);

struct ChosenTarget {
    device::TargetState state;
    std::string logicalDevicePath;  // set when the image is taken as a logical drive
    std::string description;        // for the first output line
    std::string rangeText;
    device::TargetSelection selection;  // what the target was filled from, for a chosen range
};

// "sectors START up to END" (END not included), as the command line says a range.
std::string sectorsText(std::uint64_t start, std::uint64_t end);

// The file system a boot sector announces ("FAT32", "FAT16", "NTFS"), or empty.
std::string bootSectorFileSystem(const device::DeviceMap& devices, const std::string& path, std::uint64_t sector);

// Attaches the image to devices and fills the target for mode. Throws UsageError for a bad
// partition number; returns an error text (exit 2 for an unreadable image, 1 otherwise) through
// the failure fields.
struct ChooseFailure {
    int exitCode = 0;
    std::string text;
};
std::optional<ChosenTarget> chooseTarget(device::DeviceMap& devices, const TargetChoice& choice, device::SearchMode mode,
                                         ChooseFailure& failure);

// The whole image as one disk (a "Hard Disk" item with its partitions' labels); the selection
// only, the caller fills the target for its mode.
std::optional<ChosenTarget> wholeImage(device::DeviceMap& devices, const std::string& image, ChooseFailure& failure);

} // namespace snapmend::cli
