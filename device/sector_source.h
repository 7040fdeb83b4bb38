// Where sectors come from: an image file, a block device, or (in tests) a source that fails on
// purpose. Every engine reads through a SectorSource, reached via DeviceMap and DeviceHandle.
//
// For a desktop program: attach media with DeviceMap::attachDisk/attachVolume (image files and
// block devices) or DeviceMap::attachSource (anything implementing this interface). Reads come
// from worker threads only, several at once: implementations must be safe for concurrent reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/result.h"

namespace snapmend::device {

inline constexpr std::size_t kSectorSize = 512;
inline constexpr std::uint32_t kSectorShift = 9;
// One sector's bytes, and a read-only view of them.
using Sector = std::array<std::byte, kSectorSize>;
using SectorView = std::span<const std::byte, kSectorSize>;

// How a read went: the bytes delivered from the start of the request, and the errno that cut it
// short (0 when it was not cut short by an error: a read past the end simply delivers less).
struct ReadResult {
    std::size_t bytes = 0;
    int error = 0;

    std::uint64_t sectors() const { return bytes / kSectorSize; }
    bool complete(std::size_t wanted) const { return bytes == wanted; }
    // The medium is gone (unplugged card, removed reader), as opposed to a bad sector.
    bool mediumGone() const;
};

// Bytes of a source seen in place, without a copy; they stay valid while this object lives.
class MappedBytes {
public:
    virtual ~MappedBytes() = default;
    virtual std::span<const std::byte> bytes() const = 0;
    // False once a byte of it could not be brought back from the file (the file was cut short, or
    // a page dropped from memory failed to read again). Touching such a byte does not kill the
    // process: it reads as zero, and this says the bytes are no longer the medium's.
    virtual bool intact() const { return true; }
};

class SectorSource {
public:
    virtual ~SectorSource() = default;

    virtual std::uint64_t sizeBytes() const = 0;
    std::uint64_t sectorCount() const { return sizeBytes() / kSectorSize; }

    // Reads out.size() bytes from byteOffset. Delivers a prefix of the request; what it did not
    // deliver is left for the caller to handle (DeviceHandle zero-fills it).
    virtual ReadResult readAt(std::uint64_t byteOffset, std::span<std::byte> out) const = 0;

    // A second try at a range an earlier read could not deliver. A block device is read around the
    // page cache here, so a failed page or read-ahead does not take the sectors beside a bad one
    // with it; other sources just read again.
    virtual ReadResult rereadAt(std::uint64_t byteOffset, std::span<std::byte> out) const { return readAt(byteOffset, out); }

    // count whole sectors from firstSector; out holds at least count x 512 bytes.
    ReadResult readSectors(std::uint64_t firstSector, std::uint64_t count, std::span<std::byte> out) const;

    // False once the medium has gone away; opening it then fails until it comes back.
    virtual bool available() const { return true; }
    // [byteOffset, byteOffset + length) in place, when the source can show it without a copy and
    // every byte of it is in memory (an image file in the page cache); null otherwise, and readAt
    // is the way, which reports a failure where a mapping could only fault. A byte lost after the
    // check (the file cut short meanwhile) reads as zero and clears MappedBytes::intact.
    virtual std::unique_ptr<MappedBytes> mapResident(std::uint64_t /*byteOffset*/, std::size_t /*length*/) const {
        return nullptr;
    }
    // A hint that the source will be read front to back.
    virtual void adviseSequential(std::uint64_t /*byteOffset*/, std::uint64_t /*length*/) const {}
    // Whether this is a block device rather than an image file.
    virtual bool blockDevice() const { return false; }
    // Major/minor of a block device, for tracing a partition back to its disk.
    virtual std::uint64_t deviceNumber() const { return 0; }
};

// Opens an image file or a block device read-only. When the user may not read it, the error's
// detail ends with accessAdvice.
Result<std::shared_ptr<const SectorSource>> openSectorSource(const std::string& path);

// Takes over fd, an image file or block device opened elsewhere (a privileged helper hands such a
// descriptor over); name is what messages call it. The descriptor is the source's from then on,
// closed also when it is refused. One open for writing is refused: the medium is only ever read.
Result<std::shared_ptr<const SectorSource>> sectorSourceFromDescriptor(int fd, const std::string& name);

// What a user who may not read path can do: run as root, or join the group owning the device.
std::string accessAdvice(const std::string& path);
// The same text for a device owned by group (empty: root's group, which nobody should join) and
// the user who runs the program.
std::string accessAdviceText(const std::string& path, const std::string& group, const std::string& user);

} // namespace snapmend::device
