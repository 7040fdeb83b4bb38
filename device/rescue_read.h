// Reads that cost no readable data: a read that fails part-way is retried sector by sector, so a
// bad sector hides only itself, not the rest of a block.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "device/device_map.h"

namespace snapmend::device {

// After this many unreadable sectors in a row the rest of a block is taken as unreadable without
// asking: a dying card answers every read slowly, and the scan or save must still end.
inline constexpr std::size_t kMaxUnreadableRun = 64;

// Fills buffer (whole sectors) from byteOffset of the handle. What cannot be read comes back as
// zeros, and lost(from, to) is told each byte range of buffer left so. Returns the sectors that
// could not be read; a read past the device's end counts as unreadable too, so callers bound their
// ranges by sectorCount() first.
template <class OnLost>
std::uint64_t readRescuing(const DeviceHandle& handle, std::uint64_t byteOffset, std::span<std::byte> buffer,
                           OnLost&& lost) {
    const ReadResult first = handle.tryReadAt(byteOffset, buffer);
    if (first.bytes == buffer.size()) return 0;
    std::uint64_t unreadable = 0;
    std::size_t run = 0;
    bool gone = first.mediumGone();
    for (std::size_t pos = first.bytes - first.bytes % kSectorSize; pos < buffer.size(); pos += kSectorSize) {
        const auto sector = buffer.subspan(pos, std::min(kSectorSize, buffer.size() - pos));
        ReadResult r;
        if (!gone && run < kMaxUnreadableRun) {
            r = handle.tryReadAt(byteOffset + pos, sector);  // zero-fills what it cannot read
            gone = r.mediumGone();
        } else {
            std::fill(sector.begin(), sector.end(), std::byte{0});
        }
        const bool ok = r.bytes == sector.size();
        run = ok ? 0 : run + 1;
        if (!ok) {
            ++unreadable;
            lost(pos + r.bytes, pos + sector.size());
        }
    }
    return unreadable;
}

inline std::uint64_t readRescuing(const DeviceHandle& handle, std::uint64_t byteOffset, std::span<std::byte> buffer) {
    return readRescuing(handle, byteOffset, buffer, [](std::size_t, std::size_t) {});
}

} // namespace snapmend::device
