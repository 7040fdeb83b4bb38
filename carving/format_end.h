// Where a carved file ends by its own structure: JPEG markers to EOI, the top-level boxes of ISO
// base media, RIFF sizes, PNG chunks to IEND, GIF blocks to the trailer, BMP and PSD sizes, the
// directories and strips of TIFF and the RAW formats built on it, and runs of MPEG transport
// stream packets. The carving engine uses it to stop a file there instead of at the next header
// or the type's maximum size; whatever cannot be read falls back to that rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>

namespace snapmend::carving {

// The bytes of one carved file, from its first byte on.
class FileBytes {
public:
    virtual ~FileBytes() = default;
    // Fills out from offset; returns how many bytes exist there (short at the medium's end or at
    // an unreadable sector).
    virtual std::size_t read(std::uint64_t offset, std::span<std::byte> out) const = 0;
    // The bytes from offset on that are in memory already and can be looked at without a copy;
    // empty when there are none.
    virtual std::span<const std::byte> held(std::uint64_t /*offset*/) const { return {}; }
};

// The file over a buffer in memory.
class MemoryFileBytes final : public FileBytes {
public:
    explicit MemoryFileBytes(std::span<const std::byte> data) : m_data(data) {}
    std::size_t read(std::uint64_t offset, std::span<std::byte> out) const override;
    std::span<const std::byte> held(std::uint64_t offset) const override;

private:
    std::span<const std::byte> m_data;
};

// The length the file's structure gives, or nullopt when the format is not one of those above or
// its structure cannot be read within the first limit bytes. A length above limit may be
// returned; the caller caps it. Reads no byte at or beyond limit. A long structure (a camcorder
// clip, a large RAW) is read block by block on the caller's thread: stop is checked before each
// block, and a stop gives nullopt.
std::optional<std::uint64_t> formatEnd(const FileBytes& bytes, std::uint64_t limit, std::stop_token stop = {});

} // namespace snapmend::carving
