// The media a mode window lists: the images and block devices named on the command line or in a
// media description, the removable disks sysfs reports, and images attached later from the drive
// tree. Media that are there but cannot be opened for reading are kept apart so that the tree can
// say so instead of leaving them out.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/device_map.h"
#include "device/drive_enum.h"

namespace snapmend::ui {

// Whether a medium opens for reading: 0 or the errno of the refusal, and whether it is a block
// device (whose access the system can be asked for).
struct OpenCheck {
    int error = 0;
    bool blockDevice = false;
};
using OpenChecker = std::function<OpenCheck(const std::string& path)>;
// Opens path read-only and closes it again.
OpenCheck checkOpen(const std::string& path);

struct MediaSources {
    std::vector<std::string> diskImages;    // each the next physical disk
    std::vector<std::string> volumeImages;  // each the next drive letter from E:
    std::string mediaDescription;           // a JSON media description, or empty
    std::string sysfsRoot = "/sys";         // where removable disks are looked up ("" skips them)
    std::string devRoot = "/dev";
    // Devices the user may not open but was given a descriptor for (UDisks2), by path.
    std::map<std::string, std::shared_ptr<const device::SectorSource>> granted;
    // How media are tried before they are listed; empty means checkOpen. Tests running as root
    // put a refusing one here.
    OpenChecker openCheck;
};

struct UnreadableMedium {
    std::string path;
    std::uint64_t sizeBytes = 0;  // 0 when not known
    std::string reason;           // the system's error text
    bool volume = false;
    // A block device the user lacks the rights for: the system (UDisks2) can be asked for access.
    bool accessCanBeAsked = false;
};

struct MediaSet {
    std::unique_ptr<device::DeviceMap> devices;
    device::MachineDrives machine;
    std::vector<UnreadableMedium> unreadable;
    std::vector<std::string> notes;
    std::string error;  // a media description that could not be read
};

// Attaches every medium that opens; never fails as a whole because one medium does not open.
MediaSet attachMediaSet(const MediaSources& sources);

// Label of the drive-tree item of a medium that cannot be read, e.g. "Unreadable Media (sdb - 7.40 GB)",
// or "Locked Media (sdb - 7.40 GB)" for one whose access can be asked for.
std::string unreadableLabel(const UnreadableMedium& medium);
// Property rows of that item: where it is, why it cannot be read and what to do about it.
std::vector<device::PropertyRow> unreadableProperties(const UnreadableMedium& medium);
// The message shown when such an item is chosen for a scan or a partition search (access that can
// be asked for is asked for instead), or when the system did not give access (refusal: its reason).
std::string unreadableMessage(const UnreadableMedium& medium, const std::string& refusal = {});

} // namespace snapmend::ui
