/*
 * Divides the media named by the sources into those attached to a DeviceMap and those listed as
 * unreadable, and words the tree label, property rows and message for the unreadable ones.
 * attachMediaSet tries command-line images before described ones and sets aside those failing the
 * open check. It then attaches the rest together with the sysfs disks, and afterwards adds any
 * removable sysfs disk that did not end up attached. openFailure decides readability: a path with
 * a granted source counts as readable untried; otherwise the injected checker, or checkOpen, is
 * asked.
 */
#include "ui/media_set.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <unistd.h>

#include "common/text.h"
#include "device/media_description.h"
#include "device/sysfs_disks.h"

namespace snapmend::ui {

namespace {

// Why a path cannot be opened for reading, in the system's words; empty when it opens.
struct OpenFailure {
    std::string reason;
    bool accessCanBeAsked = false;  // a block device refused for want of rights
};
OpenFailure openFailure(const MediaSources& sources, const std::string& path) {
    if (sources.granted.count(path)) return {};
    const OpenCheck check = sources.openCheck ? sources.openCheck(path) : checkOpen(path);
    if (check.error == 0) return {};
    // A block device refused with EACCES or EPERM can have access asked for; a refused image file,
    // or a device that is missing (ENOENT), cannot.
    return {std::strerror(check.error), check.blockDevice && (check.error == EACCES || check.error == EPERM)};
}

const char* const kAccessAdvice =
    "Give your user read access to the device (for example membership of the group that owns it, often 'disk'), or "
    "start Snapmend with rights to read it, then click 'Refresh Tree'.";
const char* const kAskAdvice =
    "Select it and click 'Next' (or 'Search More Partitions'): Snapmend asks the system for read-only access, which "
    "may ask for your password once.";

// std::filesystem::file_size fails on anything that is not a regular file, so a block device gets
// 0 and its label shows no size.
std::uint64_t fileSize(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

} // namespace

OpenCheck checkOpen(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    // errno is saved before stat can overwrite it; if stat itself fails the path is not counted as
    // a block device.
    const int err = errno;
    struct stat st {};
    return {err, ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode)};
}

MediaSet attachMediaSet(const MediaSources& sources) {
    MediaSet set;
    // The device map falls back to /sys even when sysfsRoot is empty; only the sysfs disk scan
    // below is skipped in that case.
    set.devices = std::make_unique<device::DeviceMap>(sources.sysfsRoot.empty() ? "/sys" : sources.sysfsRoot);
    // Granted paths are registered so attaching reads through the given descriptor instead of
    // opening the path.
    for (const auto& [path, source] : sources.granted) set.devices->provideSource(path, source);

    device::MediaDescription media;
    // A description that fails to parse records its detail in error, and attaching goes on with
    // the command-line media alone.
    if (!sources.mediaDescription.empty()) {
        auto parsed = device::readMediaDescription(sources.mediaDescription);
        if (parsed) media = std::move(*parsed);
        else set.error = parsed.error().detail;
    }

    // A described medium that does not open would fail the whole description; it is listed as
    // unreadable instead, and the rest still attaches.
    std::vector<device::DiskDescription> disks;
    for (const auto& p : sources.diskImages) {
        device::DiskDescription d;
        d.path = p;
        disks.push_back(std::move(d));
    }
    // Command-line disks come first, so they take the earliest physical-disk positions ahead of
    // described ones.
    disks.insert(disks.end(), media.disks.begin(), media.disks.end());
    media.disks.clear();
    for (auto& d : disks) {
        const OpenFailure why = openFailure(sources, d.path);
        if (why.reason.empty()) media.disks.push_back(std::move(d));
        else set.unreadable.push_back({d.path, fileSize(d.path), why.reason, false, why.accessCanBeAsked});
    }
    std::vector<device::VolumeDescription> volumes;
    for (const auto& p : sources.volumeImages) {
        device::VolumeDescription v;
        v.path = p;
        volumes.push_back(std::move(v));
    }
    volumes.insert(volumes.end(), media.volumes.begin(), media.volumes.end());
    media.volumes.clear();
    for (auto& v : volumes) {
        const OpenFailure why = openFailure(sources, v.path);
        if (!why.reason.empty()) {
            set.unreadable.push_back({v.path, fileSize(v.path), why.reason, true, why.accessCanBeAsked});
            continue;
        }
        v.letter.reset();  // letters follow from what actually attaches
        media.volumes.push_back(std::move(v));
    }

    std::vector<device::SysfsDisk> sysfs;
    if (!sources.sysfsRoot.empty()) sysfs = device::readSysfsDisks(sources.sysfsRoot, sources.devRoot);
    // Fails only as a whole; the media already listed as unreadable stay in set either way.
    auto machine = device::attachMedia(*set.devices, media, sysfs, set.notes);
    if (!machine) {
        // Only a medium that opened a moment ago and then failed gets here; list what we have.
        set.error = machine.error().detail;
        return set;
    }
    set.machine = std::move(*machine);

    for (const auto& s : sysfs) {
        // Non-removable disks and zero-sized ones (such as an empty card reader) are not reported.
        if (!s.removable || s.sizeSectors == 0) continue;
        bool attached = false;
        // A disk counts as attached only when an attached path equals its device node text
        // exactly.
        for (const auto& d : set.devices->disks()) attached = attached || d.path == s.devNode.string();
        if (attached) continue;
        const OpenFailure why = openFailure(sources, s.devNode.string());
        // A removable disk that passes the open check yet did not attach gets a fixed reason
        // rather than an empty one.
        set.unreadable.push_back({s.devNode.string(), s.sizeBytes(),
                                  why.reason.empty() ? "it could not be opened" : why.reason, false,
                                  why.accessCanBeAsked});
    }
    return set;
}

std::string unreadableLabel(const UnreadableMedium& medium) {
    const std::string name = std::filesystem::path(medium.path).filename().string();
    // For example /dev/sdb refused for want of rights, size unknown, gives "Locked Media (sdb)".
    std::string label = (medium.accessCanBeAsked ? "Locked Media (" : "Unreadable Media (") + name;
    if (medium.sizeBytes != 0) label += " - " + trim(device::formatSize(medium.sizeBytes));
    return label + ")";
}

std::vector<device::PropertyRow> unreadableProperties(const UnreadableMedium& medium) {
    // Capacity is left blank when the size is 0, that is, unknown.
    return {{"1. Device :", medium.path},
            {"2. Capacity(size) :", medium.sizeBytes ? trim(device::formatSize(medium.sizeBytes)) : std::string()},
            {"3. Status :", "Cannot be opened for reading: " + medium.reason},
            {"4. What to do :", medium.accessCanBeAsked ? kAskAdvice : kAccessAdvice}};
}

std::string unreadableMessage(const UnreadableMedium& medium, const std::string& refusal) {
    // Always ends with kAccessAdvice; the refusal paragraph appears only when one is given.
    std::string text = "The storage media " + medium.path + " cannot be opened for reading (" + medium.reason + ").";
    if (!refusal.empty()) text += "\n\nThe system did not give access: " + refusal + ".";
    return text + "\n\n" + kAccessAdvice;
}

} // namespace snapmend::ui
