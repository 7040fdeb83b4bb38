#include "saving/extract_fat.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "device/fat_entry.h"
#include "saving/collision_name.h"
#include "saving/detail/copy_extents.h"
#include "saving/detail/output.h"

namespace snapmend::saving {

namespace {

using device::kSectorSize;

// Chunks are 8 sectors when a cluster has at least 8, else single sectors.
constexpr std::uint32_t kChunkSectors = 8;

// Reads FAT sectors through the file's device handle, keeping the last one: consecutive entries
// of a chain usually share a sector.
class FatReader {
public:
    FatReader(const device::DeviceHandle& device, std::uint32_t fatStart) : m_device(device), m_fatStart(fatStart) {}

    // The entry of cluster, or nullopt when its FAT sector cannot be read.
    std::optional<std::uint32_t> entry(std::uint32_t cluster, bool fat32) {
        const std::uint64_t sector = std::uint64_t{m_fatStart} + (fat32 ? cluster >> 7 : cluster >> 8);
        if (sector != m_cached) {
            m_cached = ~std::uint64_t{0};
            if (m_device.readAt(sector * kSectorSize, m_sector) != m_sector.size()) return std::nullopt;
            m_cached = sector;
        }
        const ByteReader r{Bytes(m_sector)};
        if (fat32) return r.le32Unchecked((cluster & 0x7F) * 4);
        return r.le16Unchecked((cluster & 0xFF) * 2);
    }

private:
    const device::DeviceHandle& m_device;
    std::uint32_t m_fatStart;
    std::array<std::byte, kSectorSize> m_sector{};
    std::uint64_t m_cached = ~std::uint64_t{0};
};

// The file's chain through the FAT at fatStart. It is built until an end entry or a free (0)
// entry, and never beyond needed + 1 elements: a longer chain only has to fail the caller's length
// test. A cluster met a second time ends it with loopsTo set: the FAT loops there.
struct Chain {
    std::vector<std::uint32_t> clusters;
    std::optional<std::uint32_t> loopsTo;
};

// One past the highest cluster number the volume can have: its FAT has an entry for it and it
// lies on the device. A number from the medium at or above it names no cluster of this volume.
std::uint64_t clusterLimit(const device::DeviceHandle& device, const device::VolumeParams& params, bool fat32) {
    const std::uint64_t fatEntries = std::uint64_t{params.SPF} * (fat32 ? kSectorSize / 4 : kSectorSize / 2);
    const std::uint64_t sectors = device.sectorCount();
    const std::uint64_t onDevice =
        params.SPC == 0 || sectors <= params.Cluster0Start ? 0 : (sectors - params.Cluster0Start + params.SPC - 1) / params.SPC;
    return std::min({fatEntries, onDevice, std::uint64_t{fat32 ? 0x0FFFFFF7u : 0xFFF7u}});
}

Chain buildChain(const device::DeviceHandle& device, const device::VolumeParams& params, std::uint32_t fatStart,
                 std::uint32_t firstCluster, std::uint64_t needed, const SaveContext& ctx) {
    Chain chain{{firstCluster}, std::nullopt};
    const bool fat32 = params.partType == device::FileSystem::Fat32;
    if (needed < 1 || (!fat32 && fatStart == 0)) return chain;
    // Cluster numbers stay below the limit, so the bits below cost at most one per cluster of the
    // volume: a number read from a hostile entry must not size them.
    const std::uint64_t limit = clusterLimit(device, params, fat32);
    if (firstCluster < 2 || firstCluster >= limit) return chain;
    FatReader fat(device, fatStart);
    // One bit per cluster number met.
    std::vector<bool> seen;
    const auto meet = [&seen](std::uint32_t c) {
        if (c >= seen.size()) seen.resize(std::size_t{c} + 1);
        const bool before = seen[c];
        seen[c] = true;
        return !before;
    };
    meet(firstCluster);
    std::uint32_t current = firstCluster;
    while (chain.clusters.size() <= needed && !ctx.stopAll && !ctx.skipCurrent) {
        const auto next = fat.entry(current, fat32);
        if (!next || !device::isNextCluster(*next, fat32)) break;
        const std::uint32_t link = device::fatEntryValue(*next, fat32);
        if (link >= limit) break;  // off the volume: the chain is broken here
        current = link;
        if (!meet(current)) {
            chain.loopsTo = current;
            break;
        }
        chain.clusters.push_back(current);
    }
    return chain;
}

// The chain to follow: empty for contiguous clusters, or shorter than needed with loopsTo set when
// the FAT loops before the file's size is reached (no FAT copy holds a chain of the right length).
Chain chooseChain(const device::DeviceHandle& device, const device::VolumeParams& params,
                  std::uint32_t firstCluster, std::uint64_t needed, const SaveContext& ctx) {
    Chain looped;
    auto fits = [&](std::uint32_t fatStart) {
        auto chain = buildChain(device, params, fatStart, firstCluster, needed, ctx);
        if (chain.clusters.size() == needed) {
            chain.loopsTo.reset();  // a loop past the file's last cluster does not matter
            return chain;
        }
        if (chain.loopsTo && !looped.loopsTo) looped = chain;
        return Chain{};
    };
    Chain chosen;
    switch (ctx.fatCopyChoice) {
        case FatCopyChoice::FirstThenSecond:
            chosen = fits(params.firstFAT);
            if (chosen.clusters.empty()) chosen = fits(params.secondFAT);
            break;
        case FatCopyChoice::FirstOnly:
            chosen = fits(params.firstFAT);
            break;
        case FatCopyChoice::SecondOnly:
            chosen = fits(params.secondFAT);
            break;
        case FatCopyChoice::Contiguous:
            return {};
    }
    // A looping chain is still the file's own clusters up to the loop; contiguous clusters past
    // them would be another file's bytes.
    return chosen.clusters.empty() ? looped : chosen;
}

// First sector of a cluster, in 64 bits; nullopt when it does not fit.
std::optional<std::uint64_t> clusterSector(const device::VolumeParams& params, std::uint64_t cluster) {
    std::uint64_t offset = 0;
    std::uint64_t sector = 0;
    if (__builtin_mul_overflow(cluster, std::uint64_t{params.SPC}, &offset) ||
        __builtin_add_overflow(params.Cluster0Start, offset, &sector))
        return std::nullopt;
    return sector;
}

} // namespace

ExtractOutcome ExtractFatFile(const SourceVolume& source, SaveContext& ctx, std::string outputPath,
                              std::string displayName, std::uint64_t size, std::uint32_t firstCluster,
                              bool counted) {
    ExtractOutcome outcome;
    ctx.skipCurrent = false;
    const auto& params = source.params;
    if (params.SPC == 0) return outcome;  // no cluster size: nothing can be located

    if (!ctx.previewMode && ctx.progress) {
        ctx.progress->fileShown(displayPath(outputPath), displayName);
        ctx.progress->bytesText(bytesText(0, size));
        ctx.progress->filesText(filesText(ctx.savedFileCount + 1, ctx.totalFileCount));
        ctx.progress->currentFileBar(0, size);
    }
    if (counted && !CheckCollision(ctx, outputPath, displayName)) return outcome;
    detail::stepTotalFiles(ctx);

    const device::DeviceHandle device = source.devices.openDevice(source.devicePath);
    if (!device) return outcome;

    const std::uint64_t clusterBytes = std::uint64_t{params.SPC} * kSectorSize;
    const std::uint64_t needed = size / clusterBytes + (size % clusterBytes != 0 ? 1 : 0);
    const Chain chosen = needed == 0 ? Chain{} : chooseChain(device, params, firstCluster, needed, ctx);
    const std::vector<std::uint32_t>& chain = chosen.clusters;
    std::uint64_t toWrite = size;
    std::uint64_t clusters = needed;
    if (chosen.loopsTo) {
        clusters = chain.size();
        toWrite = std::min(size, clusters * clusterBytes);
        outcome.cutReason = "its cluster chain loops back to cluster " + std::to_string(*chosen.loopsTo);
    }
    // Contiguous clusters past the device's end cannot be read: a size of 4 GiB on a small card
    // must not cost millions of extents.
    const std::uint64_t deviceSectors = device.sectorCount();

    OpenedOutput out = detail::createOutput(ctx, outputPath, outcome);
    if (!out.file) return outcome;

    // The file's clusters as stretches of consecutive sectors.
    std::vector<detail::Extent> extents;
    std::uint64_t cluster = firstCluster;
    for (std::uint64_t index = 0; index < clusters; ++index, ++cluster) {
        if (!chain.empty()) cluster = chain[index];
        const auto first = clusterSector(params, cluster);
        if (chain.empty() && (!first || *first >= deviceSectors)) break;  // the rest lies past the end
        detail::appendExtent(extents, {first.value_or(0), params.SPC, first.has_value(), false});
    }
    const std::size_t chunkBytes = (params.SPC >= kChunkSectors ? kChunkSectors : 1) * kSectorSize;
    const auto copied = detail::copyExtents(device, ctx, *out.file, outcome, extents, toWrite, chunkBytes, counted);
    outcome.complete = copied.finished && !chosen.loopsTo;
    outcome.unreadableBytes = copied.unreadable;
    outcome.runs = detail::byteRuns(extents, outcome.bytes);
    detail::closeOutput(ctx, *out.file, outcome);
    ctx.skipCurrent = false;
    return outcome;
}

} // namespace snapmend::saving
