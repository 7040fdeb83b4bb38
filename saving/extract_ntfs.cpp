/*
 * Saves one file of an NTFS volume from its MFT record. ExtractNtfsFile reads the record, applies
 * its fixups and finds the unnamed data attribute. Resident content is copied straight out of the
 * record bytes. Runs of non-resident content are decoded here into cluster runs, and WriteNtfsRuns
 * turns those into sector extents cut at the device's end and hands them to copyExtents. Both
 * entry points clear ctx.skipCurrent, so a Skip of one file does not carry over to the next.
 */
#include "saving/extract_ntfs.h"

#include <algorithm>
#include <array>

#include "fsrecovery/ntfs/ntfs_reader.h"
#include "saving/collision_name.h"
#include "saving/detail/copy_extents.h"
#include "saving/detail/output.h"

namespace snapmend::saving {

namespace {

using device::kSectorSize;
namespace ntfs = fsrecovery::ntfs;

// Used when a cluster has more than 7 sectors; otherwise each chunk is a single sector.
constexpr std::uint32_t kChunkSectors = 8;
// A header nibble can announce up to 15 bytes; a field wider than this fails the whole decoding.
constexpr std::size_t kMaxRunField = 4;
// Resident content is taken at the attribute's start + 24 (the header of an unnamed resident
// attribute) and must end by this byte of the record.
constexpr std::size_t kResidentContent = 24;
// The check is content + size <= 1023. For example, an attribute at byte 256 has its content at
// 280, so at most 743 bytes fit.
constexpr std::uint64_t kRecordLastByte = 1023;

// Little-endian value of width bytes from at, built from the highest byte down: 0x34 0x12 with
// width 2 gives 0x1234, and width 0 gives 0. The caller keeps at + width within bytes.
std::uint64_t readField(Bytes b, std::size_t at, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = width; i-- > 0;) v = (v << 8) | u8(b[at + i]);
    return v;
}

} // namespace

// The low nibble of each header is the length field's width and the high nibble is the offset
// field's width. For example, header 0x21 followed by 10 00 01 gives length 0x10 and offset
// 0x0100.
std::optional<std::vector<DataRun>> decodeDataRuns(Bytes bytes, std::size_t start, std::size_t end) {
    // Clamping end to the buffer keeps every read below inside bytes.
    end = std::min(end, bytes.size());
    std::vector<DataRun> runs;
    std::int64_t previous = 0;
    std::size_t pos = start;
    // Every run uses at least one byte, so the list is bounded by end - start.
    while (pos < end) {
        const std::uint8_t header = u8(bytes[pos]);
        // A zero header ends the list.
        if (header == 0) break;
        const std::size_t lengthSize = header & 0x0F;
        const std::size_t offsetSize = header >> 4;
        if (lengthSize > kMaxRunField || offsetSize > kMaxRunField) return std::nullopt;
        // pos < end here, so the subtraction cannot wrap; a run that needs more bytes than remain
        // fails the decoding.
        if (end - pos - 1 < lengthSize + offsetSize) return std::nullopt;
        const std::uint64_t length = readField(bytes, pos + 1, lengthSize);
        std::int64_t offset = static_cast<std::int64_t>(readField(bytes, pos + 1 + lengthSize, offsetSize));
        // Sign extension applies only after the first run. With a 1-byte field, 0xF0 reads as 240,
        // its top bit is set, and it becomes 240 - 256 = -16.
        if (!runs.empty() && offsetSize > 0 && (offset >> (8 * offsetSize - 1)) != 0)
            offset -= std::int64_t{1} << (8 * offsetSize);  // later runs: signed delta
        // A sparse run adds 0, so the next run's delta still counts from the last real start.
        previous += offset;
        // A negative position is kept in previous, so a later delta can bring the position back
        // into the volume.
        runs.push_back({previous < 0 ? kRunOutsideVolume : static_cast<std::uint64_t>(previous), length,
                        offsetSize == 0});
        pos += 1 + lengthSize + offsetSize;
    }
    return runs;
}

ExtractOutcome WriteNtfsRuns(const SourceVolume& source, SaveContext& ctx, const std::string& outputPath,
                             std::span<const DataRun> runs, std::uint64_t size, bool counted) {
    ExtractOutcome outcome;
    const auto& params = source.params;
    const device::DeviceHandle device = source.devices.openDevice(source.devicePath);
    if (!device) return outcome;

    OpenedOutput out = detail::createOutput(ctx, outputPath, outcome);
    if (!out.file) {
        // When the output cannot be created, the bytes text still shows the file as fully
        // processed.
        if (!ctx.previewMode && ctx.progress) ctx.progress->bytesText(bytesText(size, size));
        return outcome;
    }
    if (!ctx.previewMode && ctx.progress) ctx.progress->currentFileBar(0, size);

    const std::uint64_t spc = params.SPC;
    const std::uint64_t deviceSectors = device.sectorCount();
    // Clusters whose first sector lies before the device's end; the rest of a run is cut.
    const std::uint64_t clustersOnDevice =
        spc == 0 || params.Cluster0Start >= deviceSectors ? 0 : (deviceSectors - params.Cluster0Start) / spc + 1;
    std::vector<detail::Extent> extents;
    for (const DataRun& run : runs) {
        if (run.sparse) {
            // A sparse extent's first sector is never read, and appendExtent merges consecutive
            // sparse extents whatever their start.
            detail::appendExtent(extents, {0, run.count * spc, true, true});
            continue;
        }
        // This also drops runs marked kRunOutsideVolume; they add no extent.
        if (run.start >= clustersOnDevice) continue;
        const std::uint64_t count = std::min(run.count, clustersOnDevice - run.start);
        detail::appendExtent(extents, {run.start * spc + params.Cluster0Start, count * spc, true, false});
    }
    const std::size_t chunkBytes = (params.SPC > 7 ? kChunkSectors : 1) * kSectorSize;
    const auto copied = detail::copyExtents(device, ctx, *out.file, outcome, extents, size, chunkBytes, counted);
    const bool finished = copied.finished;
    outcome.complete = finished;
    outcome.unreadableBytes = copied.unreadable;
    outcome.runs = detail::byteRuns(extents, outcome.bytes);
    detail::closeOutput(ctx, *out.file, outcome);
    // The bar is set to full after closing, whatever the outcome.
    if (!ctx.previewMode && ctx.progress) ctx.progress->currentFileBar(size, size);
    ctx.skipCurrent = false;
    return outcome;
}

ExtractOutcome ExtractNtfsFile(const SourceVolume& source, SaveContext& ctx, std::string outputPath,
                               std::string displayName, std::uint64_t size, std::uint64_t recordSector,
                               bool counted) {
    ExtractOutcome outcome;
    // Clearing skipCurrent means a Skip pressed for the previous file does not stop this one.
    ctx.skipCurrent = false;
    // Only counted files are checked for a name collision and get a bytes text.
    if (counted) {
        if (!CheckCollision(ctx, outputPath, displayName)) return outcome;
        if (!ctx.previewMode && ctx.progress) ctx.progress->bytesText(bytesText(0, size));
    }
    detail::stepTotalFiles(ctx);

    std::array<std::byte, ntfs::kRecordSize> record{};
    // An unreadable record gives no output file.
    if (!source.devices.readSectors(source.devicePath, recordSector, ntfs::kRecordSectors, record)) return outcome;
    ntfs::ApplyFixups(record, ctx.stop);

    const ntfs::DataAttribute data = ntfs::findUnnamedData(record);
    if (!data.found) {
        // No unnamed data attribute: the file had no content to recover.
        OpenedOutput out = detail::createOutput(ctx, outputPath, outcome);
        if (out.file) {
            // A missing attribute matches the listing only when the listed size is 0.
            outcome.complete = size == 0;
            detail::closeOutput(ctx, *out.file, outcome);
        }
        return outcome;
    }

    if (data.resident) {
        const std::uint64_t content = data.offset + kResidentContent;
        // The first test keeps content + size from wrapping around when size is huge.
        if (size > kRecordLastByte || content + size > kRecordLastByte) return outcome;
        OpenedOutput out = detail::createOutput(ctx, outputPath, outcome);
        if (!out.file) return outcome;
        const auto bytes = Bytes(record).subspan(static_cast<std::size_t>(content), static_cast<std::size_t>(size));
        // The file is marked complete only when the write succeeds.
        if (detail::writeOutput(ctx, *out.file, bytes, outcome)) outcome.complete = true;
        if (!ctx.previewMode && ctx.progress) ctx.progress->currentFileBar(outcome.bytes, size);
        detail::closeOutput(ctx, *out.file, outcome);
        return outcome;
    }

    // The reader's own decoder gives sectors and treats a run without offset as sparse; the save
    // keeps its cluster rules, so the list is decoded here.
    const auto runs = decodeDataRuns(Bytes(record), data.runListStart, data.runListEnd);
    // A failed decoding, or a list with no runs, gives no output file.
    if (!runs || runs->empty()) return outcome;
    return WriteNtfsRuns(source, ctx, outputPath, *runs, size, counted);
}

} // namespace snapmend::saving
