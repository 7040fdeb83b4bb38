/*
 * Turns the engines' device paths into reads on attached media. A disk path parses to a number
 * indexing three parallel vectors: m_disks, m_media and m_reopenPaths. A volume path parses to a
 * letter looked up in m_volumes, which names a disk plus a sector window on it. openDevice builds
 * a DeviceHandle holding the medium, a base and a length; each read is clipped to that window and
 * zero-fills what it did not get. m_mediaMutex guards the media and provided sources, because
 * mediumOf may swap in a reopened medium while other threads open handles.
 */
#include "device/device_map.h"

#include <cerrno>
#include <fstream>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>

namespace snapmend::device {

namespace {

// These escaped literals hold the backslash-backslash-dot-backslash form the header shows; volume
// paths use only the four-character prefix.
constexpr std::string_view kDiskPrefix = "\\\\.\\PhysicalDrive";
constexpr std::string_view kVolumePrefix = "\\\\.\\";

std::array<std::string, kMaxDisks> makeDevicePathTable() {
    std::array<std::string, kMaxDisks> table;
    for (int i = 0; i < kMaxDisks; ++i) table[static_cast<std::size_t>(i)] = physicalDrivePath(i);
    return table;
}

} // namespace

const std::array<std::string, kMaxDisks> DevicePathTable = makeDevicePathTable();

std::string physicalDrivePath(int disk) { return std::string(kDiskPrefix) + std::to_string(disk); }

std::string logicalDrivePath(char letter) { return std::string(kVolumePrefix) + letter + ':'; }

std::optional<int> diskNumberOf(std::string_view path) {
    // The prefix comparison is case-sensitive, and a path shorter than the prefix yields a shorter
    // substring that never matches.
    if (path.substr(0, kDiskPrefix.size()) != kDiskPrefix) return std::nullopt;
    const auto digits = path.substr(kDiskPrefix.size());
    // One or two digits only: "…PhysicalDrive7" gives 7 and "…PhysicalDrive25" gives 25.
    // "…PhysicalDrive26" parses but is rejected below; "…PhysicalDrive007" is rejected here for
    // length.
    if (digits.empty() || digits.size() > 2) return std::nullopt;
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n >= kMaxDisks) return std::nullopt;
    return n;
}

std::optional<char> volumeLetterOf(std::string_view path) {
    // Exactly the prefix, one letter and a colon, six characters in all.
    if (path.size() != kVolumePrefix.size() + 2 || path.substr(0, kVolumePrefix.size()) != kVolumePrefix ||
        path.back() != ':')
        return std::nullopt;
    char letter = path[kVolumePrefix.size()];
    // Lower case is folded, so a path with "e:" finds the volume attachVolume lettered 'E'.
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    return letter;
}

char detectAccessMode() { return 'N'; }

namespace {

std::optional<std::uint64_t> readSysfsNumber(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::uint64_t v = 0;
    // Takes the first whitespace-separated unsigned number; a missing file or text that is not a
    // number gives nullopt.
    if (!(in >> v)) return std::nullopt;
    return v;
}

} // namespace

std::uint64_t DeviceHandle::seek(std::uint64_t byteOffset) {
    // No bounds check: an offset past the end is accepted, and later reads there return no bytes
    // and a zero-filled buffer.
    if (!m_medium) return ~std::uint64_t{0};
    m_position = byteOffset;
    return m_position;
}

std::uint64_t seekDevice(DeviceHandle& handle, std::uint64_t byteOffset) { return handle.seek(byteOffset); }

std::size_t DeviceHandle::readAt(std::uint64_t byteOffset, std::span<std::byte> buffer) const {
    return tryReadAt(byteOffset, buffer).bytes;
}

ReadResult DeviceHandle::tryReadAt(std::uint64_t byteOffset, std::span<std::byte> buffer) const {
    return readFromMedium(byteOffset, buffer, false);
}

ReadResult DeviceHandle::tryRereadAt(std::uint64_t byteOffset, std::span<std::byte> buffer) const {
    return readFromMedium(byteOffset, buffer, true);
}

ReadResult DeviceHandle::readFromMedium(std::uint64_t byteOffset, std::span<std::byte> buffer, bool retry) const {
    ReadResult r;
    if (!m_medium) {
        r.error = ENODEV;
    } else if (byteOffset < m_length) {
        const std::uint64_t room = m_length - byteOffset;
        // The read is clipped to the window: with a length of 1000, an offset of 900 and a
        // 512-byte buffer, want is 100.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room, buffer.size()));
        r = retry ? m_medium->rereadAt(m_base + byteOffset, buffer.first(want))
                  : m_medium->readAt(m_base + byteOffset, buffer.first(want));
        r.bytes = std::min(r.bytes, want);  // a source never gets to claim more than was asked
    }
    // This one fill covers both the tail cut off by the window and any part the medium failed to
    // deliver.
    if (r.bytes < buffer.size())
        std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(r.bytes), buffer.end(), std::byte{0});
    return r;
}

std::unique_ptr<MappedBytes> DeviceHandle::mapResident(std::uint64_t byteOffset, std::size_t length) const {
    // Writing the test as length > m_length - byteOffset avoids overflowing byteOffset + length; a
    // range not wholly in the window gives null.
    if (!m_medium || byteOffset >= m_length || length > m_length - byteOffset) return nullptr;
    return m_medium->mapResident(m_base + byteOffset, length);
}

std::size_t DeviceHandle::read(std::span<std::byte> buffer) {
    // The position advances only by the bytes actually read, so after a short read the next read
    // starts at the first undelivered byte.
    const std::size_t got = readAt(m_position, buffer);
    m_position += got;
    return got;
}

void DeviceHandle::adviseSequential() const {
    if (m_medium) m_medium->adviseSequential(m_base, m_length);
}

DeviceMap::DeviceMap(std::string sysfsRoot) : m_sysfsRoot(std::move(sysfsRoot)), m_accessMode(detectAccessMode()) {}
DeviceMap::~DeviceMap() = default;

Result<int> DeviceMap::attachDisk(const std::string& path) {
    // The limit is checked before opening, so no source is opened for a disk that cannot be
    // numbered.
    if (static_cast<int>(m_disks.size()) >= kMaxDisks)
        return makeError(Errc::Unsupported, "no more than 26 disks can be attached");
    auto opened = openProvided(path);
    if (!opened) return opened.error();
    AttachedDisk d;
    d.path = path;
    // The path doubles as the reopen path, which lets mediumOf open a gone medium again.
    return addDisk(std::move(d), std::move(*opened), path);
}

void DeviceMap::provideSource(const std::string& path, std::shared_ptr<const SectorSource> source) {
    std::lock_guard lock(m_mediaMutex);
    m_provided[path] = std::move(source);
}

Result<std::shared_ptr<const SectorSource>> DeviceMap::openProvided(const std::string& path) const {
    {
        std::lock_guard lock(m_mediaMutex);
        // Only the map lookup holds the lock; openSectorSource runs after it is released.
        if (const auto p = m_provided.find(path); p != m_provided.end()) return p->second;
    }
    return openSectorSource(path);
}

Result<int> DeviceMap::attachSource(std::shared_ptr<const SectorSource> source, const std::string& name) {
    if (static_cast<int>(m_disks.size()) >= kMaxDisks)
        return makeError(Errc::Unsupported, "no more than 26 disks can be attached");
    AttachedDisk d;
    d.path = name;
    // An empty reopen path means mediumOf never reopens this source.
    return addDisk(std::move(d), std::move(source), {});
}

int DeviceMap::addDisk(AttachedDisk d, std::shared_ptr<const SectorSource> source, std::string reopenPath) {
    // The number is the index in m_disks, m_media and m_reopenPaths, which grow together here.
    d.number = static_cast<int>(m_disks.size());
    d.sizeBytes = source->sizeBytes();
    d.blockDevice = source->blockDevice();
    m_disks.push_back(d);
    std::lock_guard lock(m_mediaMutex);
    m_media.push_back(std::move(source));
    m_reopenPaths.push_back(std::move(reopenPath));
    return d.number;
}

Result<char> DeviceMap::attachVolume(const std::string& path) {
    // Letters follow the count of volumes: E through Z allow 22, and the 23rd volume is refused.
    const char letter = static_cast<char>(kFirstVolumeLetter + static_cast<int>(m_volumes.size()));
    if (letter > 'Z') return makeError(Errc::Unsupported, "no drive letter is left for " + path);
    auto opened = openProvided(path);
    if (!opened) return opened.error();
    const std::shared_ptr<const SectorSource>& source = *opened;

    AttachedVolume v;
    v.letter = letter;
    v.path = path;
    v.sectorCount = source->sectorCount();

    // A partition block device is read through its disk, at the partition's start.
    if (source->blockDevice()) {
        namespace fs = std::filesystem;
        // The device number's major and minor name the sysfs entry, e.g. dev/block/8:1.
        const auto rdev = static_cast<dev_t>(source->deviceNumber());
        const fs::path sys =
            fs::path(m_sysfsRoot) / "dev/block" / (std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)));
        std::error_code ec;
        if (fs::exists(sys / "partition", ec)) {
            // sysfs gives a partition's start and size in 512-byte units, matching the sector
            // numbers used here.
            const auto start = readSysfsNumber(sys / "start");
            const auto size = readSysfsNumber(sys / "size");
            // The resolved dev/block link ends in the partition's folder, whose parent folder is
            // named after the whole disk, e.g. sda1 under sda gives /dev/sda.
            const fs::path parentDir = fs::canonical(sys, ec).parent_path();
            if (start && size && !ec) {
                const std::string parentDev = "/dev/" + parentDir.filename().string();
                int diskNo = -1;
                for (const auto& d : m_disks)
                    if (d.path == parentDev) diskNo = d.number;
                // The disk is reused when its path string matches; otherwise it is attached. If
                // that fails, the volume falls through and becomes its own disk.
                if (diskNo < 0) {
                    auto attached = attachDisk(parentDev);
                    if (attached) diskNo = *attached;
                }
                if (diskNo >= 0) {
                    v.disk = diskNo;
                    v.firstSector = *start;
                    v.sectorCount = *size;
                    m_volumes.push_back(v);
                    return letter;
                }
            }
        }
    }

    // Otherwise the volume is its own disk, with the volume at sector 0.
    if (static_cast<int>(m_disks.size()) >= kMaxDisks)
        return makeError(Errc::Unsupported, "no more than 26 disks can be attached");
    AttachedDisk d;
    d.path = path;
    // volumeOnly keeps this volume-backed disk out of the physical-disk listing.
    d.volumeOnly = true;
    v.disk = addDisk(std::move(d), source, path);
    v.firstSector = 0;
    m_volumes.push_back(v);
    return letter;
}

const AttachedDisk* DeviceMap::disk(int number) const {
    if (number < 0 || number >= static_cast<int>(m_disks.size())) return nullptr;
    return &m_disks[static_cast<std::size_t>(number)];
}

const AttachedVolume* DeviceMap::volume(char letter) const {
    for (const auto& v : m_volumes)
        if (v.letter == letter) return &v;
    return nullptr;
}

std::shared_ptr<const SectorSource> DeviceMap::mediumOf(int number) const {
    std::shared_ptr<const SectorSource> medium;
    std::string reopenPath;
    {
        std::lock_guard lock(m_mediaMutex);
        // The bounds check sits under the lock because m_media can grow while another thread calls
        // this.
        if (number < 0 || number >= static_cast<int>(m_media.size())) return nullptr;
        medium = m_media[static_cast<std::size_t>(number)];
        // Only an unavailable medium is considered for reopening; an available one is returned at
        // once.
        if (medium->available()) return medium;
        reopenPath = m_reopenPaths[static_cast<std::size_t>(number)];
    }
    // A gone medium stays gone through its old descriptor; the card put back in is a new open.
    // It must be the same size, or it is another card in the same slot.
    if (reopenPath.empty()) return medium;
    auto reopened = openProvided(reopenPath);
    // The reopened source is kept only if it opened, is a different object, is available and has
    // the old size; otherwise the old medium is returned.
    if (!reopened || *reopened == medium || !(*reopened)->available() ||
        (*reopened)->sizeBytes() != medium->sizeBytes())
        return medium;
    std::lock_guard lock(m_mediaMutex);
    auto& slot = m_media[static_cast<std::size_t>(number)];
    // If another thread swapped the slot first, its replacement is kept and this reopened source
    // is dropped.
    if (slot == medium) slot = *reopened;  // another thread may have opened it again first
    return slot;
}

DeviceHandle DeviceMap::openDevice(std::string_view path) const {
    if (const auto n = diskNumberOf(path)) {
        if (auto medium = mediumOf(*n); medium && medium->available()) {
            const auto size = medium->sizeBytes();
            return DeviceHandle(std::move(medium), 0, size);
        }
        return {};
    }
    if (const auto letter = volumeLetterOf(path)) {
        if (const auto* v = volume(*letter)) {
            if (auto medium = mediumOf(v->disk); medium && medium->available()) {
                // Sector numbers become byte offsets (sector 2048 is byte 1048576). A base past
                // the medium's end gives length 0, a valid handle that reads nothing.
                const std::uint64_t base = v->firstSector << kSectorShift;
                const std::uint64_t size = medium->sizeBytes();
                // The length is clipped to the bytes the medium has after the base.
                const std::uint64_t length = base >= size ? 0 : std::min(v->sectorCount << kSectorShift, size - base);
                return DeviceHandle(std::move(medium), base, length);
            }
        }
    }
    return {};
}

bool DeviceMap::readSectors(std::string_view path, std::uint64_t startSector, std::uint32_t count,
                            std::span<std::byte> buffer) const {
    // count is widened before the shift, so the byte count cannot overflow 32 bits.
    const std::uint64_t bytes = static_cast<std::uint64_t>(count) << kSectorShift;
    if (count == 0 || buffer.size() < bytes) return false;
    // Start sectors whose byte offset would overflow are refused before any handle is opened,
    // leaving the buffer untouched.
    if (startSector > (~std::uint64_t{0} >> kSectorShift)) return false;  // offset would not fit 64 bits
    const DeviceHandle handle = openDevice(path);
    if (!handle) return false;
    // True only when every requested byte arrived; readAt has already zero-filled any shortfall.
    return handle.readAt(startSector << kSectorShift, buffer.first(static_cast<std::size_t>(bytes))) == bytes;
}

} // namespace snapmend::device
