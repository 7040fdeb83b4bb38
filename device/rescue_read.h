// Reads that cost no readable data: a read that fails part-way is retried sector by sector, so a
// bad sector hides only itself, not the rest of a block.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "device/device_map.h"

namespace snapmend::device {

// After this many unreadable sectors in a row the retries skip ahead, twice as far each time, and
// read the sectors skipped over backwards from the first one found readable again: a bad area
// costs a few reads more than its edges, not one read per sector.
inline constexpr std::size_t kMaxUnreadableRun = 64;
// The retries of one block stop after this long, for a card whose every failed read takes seconds
// (a reader's timeout) but that still answers some of them.
inline constexpr std::chrono::milliseconds kRetryTimeBudget{10'000};

struct RescueOutcome {
    std::uint64_t unreadable = 0;  // sectors that could not be read
    bool mediumGone = false;       // a read said the medium is no longer there
};

// Fills buffer (whole sectors) from byteOffset of the handle. What cannot be read comes back as
// zeros, and lost(from, to) is told each byte range of buffer left so, in order. A read past the
// device's end counts as unreadable too, so callers bound their ranges by sectorCount() first.
// Retries go around the page cache where the source can do that, so a bad sector costs only itself.
template <class OnLost>
RescueOutcome rescueRead(const DeviceHandle& handle, std::uint64_t byteOffset, std::span<std::byte> buffer,
                         OnLost&& lost) {
    RescueOutcome out;
    const ReadResult first = handle.tryReadAt(byteOffset, buffer);
    if (first.bytes == buffer.size()) return out;
    bool gone = first.mediumGone();
    const auto deadline = std::chrono::steady_clock::now() + kRetryTimeBudget;
    bool late = false;
    const std::size_t count = (buffer.size() + kSectorSize - 1) / kSectorSize;
    auto sectorAt = [&](std::size_t k) {
        const std::size_t pos = k * kSectorSize;
        return buffer.subspan(pos, std::min(kSectorSize, buffer.size() - pos));
    };
    // Reads sector k again; the bytes it delivered.
    auto retry = [&](std::size_t k) -> std::size_t {
        const auto sector = sectorAt(k);
        if (gone || late) {
            std::fill(sector.begin(), sector.end(), std::byte{0});
            return 0;
        }
        const ReadResult r = handle.tryRereadAt(byteOffset + k * kSectorSize, sector);  // zero-fills the rest
        gone = r.mediumGone();
        if (r.bytes < sector.size()) late = std::chrono::steady_clock::now() >= deadline;
        return r.bytes;
    };
    auto lose = [&](std::size_t k, std::size_t delivered) {
        ++out.unreadable;
        lost(k * kSectorSize + delivered, k * kSectorSize + sectorAt(k).size());
    };

    constexpr std::size_t kNone = ~std::size_t{0};
    std::size_t gapFrom = kNone;  // sectors [gapFrom, k) were skipped over, not read
    std::size_t run = 0;
    std::size_t stride = 1;
    std::size_t k = first.bytes / kSectorSize;
    while (k < count) {
        const std::size_t got = retry(k);
        if (got == sectorAt(k).size()) {
            if (gapFrom != kNone) {
                std::size_t j = k;
                while (j > gapFrom && retry(j - 1) == sectorAt(j - 1).size()) --j;
                for (std::size_t t = gapFrom; t < j; ++t) {
                    std::fill(sectorAt(t).begin(), sectorAt(t).end(), std::byte{0});
                    lose(t, 0);
                }
                gapFrom = kNone;
            }
            run = 0;
            stride = 1;
            ++k;
            continue;
        }
        if (gapFrom != kNone) {
            for (std::size_t t = gapFrom; t < k; ++t) lose(t, 0);  // bad at both ends: taken as bad
            gapFrom = kNone;
        }
        lose(k, got);
        ++k;
        if (gone || late) break;
        if (++run >= kMaxUnreadableRun && k < count) {
            // The last sector is always tried, so a bad area that ends before it costs no more.
            const std::size_t next = std::min(count - 1, k + stride);
            if (next > k) {
                gapFrom = k;
                k = next;
                stride *= 2;
            }
        }
    }
    if (gapFrom != kNone) k = gapFrom;
    for (; k < count; ++k) {
        std::fill(sectorAt(k).begin(), sectorAt(k).end(), std::byte{0});
        lose(k, 0);
    }
    out.mediumGone = gone;
    return out;
}

// The same, returning the sectors that could not be read.
template <class OnLost>
std::uint64_t readRescuing(const DeviceHandle& handle, std::uint64_t byteOffset, std::span<std::byte> buffer,
                           OnLost&& lost) {
    return rescueRead(handle, byteOffset, buffer, std::forward<OnLost>(lost)).unreadable;
}

inline std::uint64_t readRescuing(const DeviceHandle& handle, std::uint64_t byteOffset, std::span<std::byte> buffer) {
    return readRescuing(handle, byteOffset, buffer, [](std::size_t, std::size_t) {});
}

} // namespace snapmend::device
