#include "carving/format_end.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <string_view>
#include <vector>

namespace snapmend::carving {

namespace {

// Bytes fetched per read of the medium; structures are small, entropy-coded data is scanned through.
constexpr std::size_t kBlock = 128 * 1024;

// Caps on loops whose bounds come from the file. Each stops a crafted or random structure from
// making the walk run long; real files stay far below them.
constexpr int kMaxJpegSegments = 1 << 20;
constexpr int kMaxJpegFill = 64 * 1024;  // 0xFF fill bytes before one marker
constexpr int kMaxMpfImages = 64;
constexpr int kMaxBoxes = 1 << 16;       // top-level boxes of an ISO base media file
constexpr int kMaxAvixChunks = 4096;     // OpenDML continuation chunks after the first RIFF
constexpr int kMaxPngChunks = 1 << 22;
constexpr int kMaxGifBlocks = 1 << 24;   // blocks and sub-blocks together
constexpr int kMaxIfds = 512;
constexpr std::uint32_t kMaxIfdEntries = 4096;
constexpr std::uint32_t kMaxStrips = 1 << 20;  // strips or tiles of one image
constexpr std::uint64_t kMaxPsdRows = 56ull * 300000;  // channels x rows of the largest PSB

// Buffered access to the file's first limit bytes.
class Cursor {
public:
    Cursor(const FileBytes& src, std::uint64_t limit, std::stop_token stop)
        : m_src(src), m_limit(limit), m_stop(std::move(stop)) {}

    std::uint64_t limit() const { return m_limit; }
    // A stop came while the structure was read: whatever the walk made of it does not count.
    bool stopped() const { return m_stopped; }

    std::optional<std::uint8_t> u8(std::uint64_t off) {
        if (!load(off)) return std::nullopt;
        return static_cast<std::uint8_t>(m_data[static_cast<std::size_t>(off - m_base)]);
    }
    // n bytes at off into out (n <= 8), all or nothing.
    bool get(std::uint64_t off, std::uint8_t* out, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            if (off > UINT64_MAX - i) return false;
            const auto b = u8(off + i);
            if (!b) return false;
            out[i] = *b;
        }
        return true;
    }
    std::optional<std::uint64_t> uint(std::uint64_t off, std::size_t n, bool bigEndian) {
        std::uint8_t b[8];
        if (!get(off, b, n)) return std::nullopt;
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i) v = (v << 8) | b[bigEndian ? i : n - 1 - i];
        return v;
    }
    std::optional<std::uint32_t> u16(std::uint64_t off, bool big) {
        const auto v = uint(off, 2, big);
        return v ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*v)) : std::nullopt;
    }
    std::optional<std::uint64_t> u32(std::uint64_t off, bool big) { return uint(off, 4, big); }
    std::optional<std::uint64_t> u64(std::uint64_t off, bool big) { return uint(off, 8, big); }
    bool matches(std::uint64_t off, std::string_view text) {
        std::uint8_t b[8];
        if (text.size() > sizeof b || !get(off, b, text.size())) return false;
        return std::memcmp(b, text.data(), text.size()) == 0;
    }

    // The offset of the next byte equal to value at or after off.
    std::optional<std::uint64_t> find(std::uint64_t off, std::uint8_t value) {
        while (load(off)) {
            const auto i = static_cast<std::size_t>(off - m_base);
            const void* hit = std::memchr(m_data + i, value, m_have - i);
            if (hit) return m_base + static_cast<std::uint64_t>(static_cast<const std::byte*>(hit) - m_data);
            off = m_base + m_have;
        }
        return std::nullopt;
    }

private:
    bool load(std::uint64_t off) {
        if (off >= m_limit) return false;
        if (m_loaded && off >= m_base && off - m_base < m_have) return true;
        const std::uint64_t base = off / kBlock * kBlock;
        if (m_loaded && base == m_base) return false;  // this block ends before off
        if (m_stopped || m_stop.stop_requested()) {
            m_stopped = true;
            return false;
        }
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, m_limit - base));
        // Bytes already in memory are looked at where they are; the others are copied in.
        if (const auto view = m_src.held(base); view.size() >= want) {
            m_data = view.data();
            m_have = want;
        } else {
            if (m_buf.empty()) m_buf.resize(kBlock);
            m_have = std::min(m_src.read(base, std::span(m_buf.data(), want)), want);
            m_data = m_buf.data();
        }
        m_base = base;
        m_loaded = true;
        return off - m_base < m_have;
    }

    const FileBytes& m_src;
    std::uint64_t m_limit;
    std::stop_token m_stop;
    bool m_stopped = false;
    std::vector<std::byte> m_buf;
    const std::byte* m_data = nullptr;  // the current block: in m_buf, or where the source holds it
    std::uint64_t m_base = 0;
    std::size_t m_have = 0;
    bool m_loaded = false;
};

bool addOverflows(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b; }

// --- JPEG -------------------------------------------------------------------------------------

// Multi-picture files (MPF, CIPA DC-007) append their other images after the first one's EOI;
// the MP Entry list in APP2 gives each image's size and offset from the MP header.
std::uint64_t withMpfImages(Cursor& c, std::uint64_t primaryEnd, std::uint64_t mpHeader) {
    std::uint64_t end = primaryEnd;
    const auto order = c.u8(mpHeader);
    if (!order || (*order != 'I' && *order != 'M')) return end;
    const bool big = *order == 'M';
    const auto ifd = c.u32(mpHeader + 4, big);
    if (!ifd) return end;
    const std::uint64_t at = mpHeader + *ifd;
    const auto n = c.u16(at, big);
    if (!n || *n > 64) return end;
    for (std::uint32_t i = 0; i < *n; ++i) {
        const std::uint64_t e = at + 2 + 12ull * i;
        const auto tag = c.u16(e, big);
        const auto count = c.u32(e + 4, big);
        const auto value = c.u32(e + 8, big);
        if (!tag || !count || !value) return end;
        if (*tag != 0xB002) continue;  // MP Entry: 16 bytes per image
        const std::uint64_t images = std::min<std::uint64_t>(*count / 16, kMaxMpfImages);
        for (std::uint64_t k = 1; k < images; ++k) {
            const std::uint64_t rec = mpHeader + *value + 16 * k;
            const auto size = c.u32(rec + 4, big);
            const auto offset = c.u32(rec + 8, big);
            if (!size || !offset || *offset == 0) continue;
            end = std::max(end, mpHeader + *offset + *size);
        }
    }
    return end;
}

// The offset of the marker that ends the entropy-coded data starting at pos: an 0xFF that is not
// stuffing (FF 00), a restart marker or fill.
std::optional<std::uint64_t> entropyEnd(Cursor& c, std::uint64_t pos) {
    for (;;) {
        const auto ff = c.find(pos, 0xFF);
        if (!ff) return std::nullopt;
        const auto next = c.u8(*ff + 1);
        if (!next) return std::nullopt;
        if (*next == 0x00 || (*next >= 0xD0 && *next <= 0xD7)) {
            pos = *ff + 2;
        } else if (*next == 0xFF) {
            pos = *ff + 1;
        } else {
            return *ff;
        }
    }
}

// Marker segments from SOI on, each scan's entropy-coded data, to EOI. APP segments (and the Exif
// thumbnail inside APP1) are skipped by their lengths.
std::optional<std::uint64_t> jpegEnd(Cursor& c) {
    std::uint64_t pos = 2;
    bool sawScan = false;
    std::optional<std::uint64_t> mpHeader;
    for (int segment = 0; segment < kMaxJpegSegments; ++segment) {
        const auto lead = c.u8(pos);
        if (!lead || *lead != 0xFF) return std::nullopt;
        std::uint64_t p = pos + 1;
        std::optional<std::uint8_t> marker = c.u8(p);
        for (int fill = 0; marker && *marker == 0xFF; ++fill) {
            if (fill >= kMaxJpegFill) return std::nullopt;
            marker = c.u8(++p);
        }
        if (!marker) return std::nullopt;
        const std::uint64_t after = p + 1;
        if (*marker == 0xD9) {
            if (!sawScan) return std::nullopt;  // an image without a scan is not what ends here
            return mpHeader ? withMpfImages(c, after, *mpHeader) : after;
        }
        if (*marker == 0x01 || (*marker >= 0xD0 && *marker <= 0xD7)) {
            pos = after;  // markers without a length
            continue;
        }
        // Reserved markers and a second SOI do not occur in a JPEG: these bytes are something else.
        if (*marker < 0xC0 || *marker == 0xD8) return std::nullopt;
        const auto length = c.u16(after, true);
        if (!length || *length < 2) return std::nullopt;
        if (*marker == 0xE2 && !mpHeader && *length >= 8 && c.matches(after + 2, std::string_view("MPF\0", 4)))
            mpHeader = after + 6;
        pos = after + *length;
        if (*marker == 0xDA) {
            sawScan = true;
            const auto next = entropyEnd(c, pos);
            if (!next) return std::nullopt;
            pos = *next;
        }
    }
    return std::nullopt;
}

// --- ISO base media ---------------------------------------------------------------------------

bool isTopLevelBox(const std::uint8_t* type) {
    static constexpr std::array<std::string_view, 19> kKinds = {
        "ftyp", "styp", "moov", "mdat", "free", "skip", "wide", "uuid", "meta", "pdin",
        "moof", "mfra", "sidx", "ssix", "prft", "emsg", "pnot", "PICT", "udta"};
    const std::string_view t(reinterpret_cast<const char*>(type), 4);
    return std::find(kKinds.begin(), kKinds.end(), t) != kKinds.end();
}

// The sum of the top-level boxes while they are boxes of known kinds. A file needs its index box
// (moov, or meta for still images) to count as read.
std::optional<std::uint64_t> isoEnd(Cursor& c) {
    std::uint64_t pos = 0;
    bool sawIndex = false;
    for (int box = 0; box < kMaxBoxes; ++box) {
        std::uint8_t type[4];
        const auto size32 = c.u32(pos, true);
        if (!size32 || !c.get(pos + 4, type, 4) || !isTopLevelBox(type)) break;
        const std::string_view kind(reinterpret_cast<const char*>(type), 4);
        if (pos > 0 && kind == "ftyp") break;  // the next file begins here
        std::uint64_t size = *size32;
        if (size == 1) {
            const auto large = c.u64(pos + 8, true);
            if (!large || *large < 16) break;
            size = *large;
        } else if (size == 0) {
            return std::nullopt;  // the box runs to the end of a file whose end is the question
        } else if (size < 8) {
            break;
        }
        if (kind == "moov" || kind == "meta" || kind == "moof") sawIndex = true;
        if (addOverflows(pos, size)) return std::nullopt;
        pos += size;
        if (pos >= c.limit()) break;
    }
    if (!sawIndex || pos == 0) return std::nullopt;
    return pos;
}

// --- RIFF, PNG, GIF, BMP, PSD -------------------------------------------------------------------

// The RIFF chunk's size; an AVI over 1 GiB goes on in "AVIX" RIFF chunks right after it.
std::optional<std::uint64_t> riffEnd(Cursor& c) {
    const auto size = c.u32(4, false);
    if (!size || *size < 4) return std::nullopt;
    std::uint64_t end = 8 + *size + (*size & 1);
    if (!c.matches(8, "AVI ")) return end;
    for (int i = 0; i < kMaxAvixChunks && end < c.limit(); ++i) {
        if (!c.matches(end, "RIFF") || !c.matches(end + 8, "AVIX")) break;
        const auto more = c.u32(end + 4, false);
        if (!more) break;
        end += 8 + *more + (*more & 1);
    }
    return end;
}

bool asciiLetters(const std::uint8_t* t) {
    for (int i = 0; i < 4; ++i)
        if (!((t[i] >= 'A' && t[i] <= 'Z') || (t[i] >= 'a' && t[i] <= 'z'))) return false;
    return true;
}

std::optional<std::uint64_t> pngEnd(Cursor& c) {
    std::uint64_t pos = 8;
    for (int chunk = 0; chunk < kMaxPngChunks; ++chunk) {
        std::uint8_t type[4];
        const auto length = c.u32(pos, true);
        if (!length || *length > 0x7FFFFFFF || !c.get(pos + 4, type, 4) || !asciiLetters(type)) return std::nullopt;
        pos += 12 + *length;  // length, type, data, CRC
        if (std::memcmp(type, "IEND", 4) == 0) return pos;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> gifEnd(Cursor& c) {
    const auto screenFlags = c.u8(10);
    if (!screenFlags) return std::nullopt;
    std::uint64_t pos = 13;
    if (*screenFlags & 0x80) pos += 3ull << ((*screenFlags & 7) + 1);  // global colour table
    int blocks = 0;
    // Data sub-blocks: a length byte, that many bytes, until a zero length.
    auto skipSubBlocks = [&]() -> bool {
        for (; blocks < kMaxGifBlocks; ++blocks) {
            const auto n = c.u8(pos);
            if (!n) return false;
            pos += 1 + *n;
            if (*n == 0) return true;
        }
        return false;
    };
    while (blocks < kMaxGifBlocks) {
        ++blocks;
        const auto introducer = c.u8(pos);
        if (!introducer) return std::nullopt;
        if (*introducer == 0x3B) return pos + 1;  // trailer
        if (*introducer == 0x21) {                // extension: label, then sub-blocks
            pos += 2;
        } else if (*introducer == 0x2C) {  // image descriptor, local colour table, LZW code size
            const auto flags = c.u8(pos + 9);
            if (!flags) return std::nullopt;
            pos += 10;
            if (*flags & 0x80) pos += 3ull << ((*flags & 7) + 1);
            pos += 1;
        } else {
            return std::nullopt;
        }
        if (!skipSubBlocks()) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> bmpEnd(Cursor& c) {
    const auto size = c.u32(2, false);
    const auto dataOffset = c.u32(10, false);
    const auto header = c.u32(14, false);
    if (!size || !dataOffset || !header) return std::nullopt;
    static constexpr std::array<std::uint64_t, 7> kHeaderSizes = {12, 40, 52, 56, 64, 108, 124};
    if (std::find(kHeaderSizes.begin(), kHeaderSizes.end(), *header) == kHeaderSizes.end()) return std::nullopt;
    if (*dataOffset < 14 + *header || *dataOffset > *size) return std::nullopt;
    return *size;
}

// Header, colour mode data, image resources, layer and mask information (each with its length),
// then the merged image: raw rows, or RLE rows whose byte counts come first.
std::optional<std::uint64_t> psdEnd(Cursor& c) {
    const auto version = c.u16(4, true);
    const auto channels = c.u16(12, true);
    const auto height = c.u32(14, true);
    const auto width = c.u32(18, true);
    const auto depth = c.u16(22, true);
    if (!version || !channels || !height || !width || !depth) return std::nullopt;
    if ((*version != 1 && *version != 2) || *channels < 1 || *channels > 56 || *height > 300000 || *width > 300000)
        return std::nullopt;
    if (*depth != 1 && *depth != 8 && *depth != 16 && *depth != 32) return std::nullopt;
    const bool psb = *version == 2;
    std::uint64_t pos = 26;
    for (int section = 0; section < 3; ++section) {
        const bool wide = psb && section == 2;  // a PSB's layer section has an 8-byte length
        const auto length = wide ? c.u64(pos, true) : c.u32(pos, true);
        if (!length || addOverflows(pos + (wide ? 8 : 4), *length)) return std::nullopt;
        pos += (wide ? 8 : 4) + *length;
    }
    const auto compression = c.u16(pos, true);
    if (!compression) return std::nullopt;
    pos += 2;
    const std::uint64_t rows = static_cast<std::uint64_t>(*channels) * *height;
    if (*compression == 0) return pos + rows * ((static_cast<std::uint64_t>(*width) * *depth + 7) / 8);
    if (*compression != 1 || rows > kMaxPsdRows) return std::nullopt;  // ZIP data gives no length
    const std::size_t countBytes = psb ? 4 : 2;
    std::uint64_t data = 0;
    for (std::uint64_t r = 0; r < rows; ++r) {
        const auto n = c.uint(pos + r * countBytes, countBytes, true);
        if (!n) return std::nullopt;
        data += *n;
    }
    return pos + rows * countBytes + data;
}

// --- TIFF and the RAW formats built on it -------------------------------------------------------

std::uint64_t tiffTypeSize(std::uint32_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;  // BYTE, ASCII, SBYTE, UNDEFINED
        case 3: case 8: return 2;                  // SHORT, SSHORT
        case 4: case 9: case 11: case 13: return 4;  // LONG, SLONG, FLOAT, IFD
        case 5: case 10: case 12: return 8;          // RATIONAL, SRATIONAL, DOUBLE
        default: return 0;
    }
}

// Tags whose values the walk needs.
constexpr std::uint32_t kStripOffsets = 273, kStripByteCounts = 279, kTileOffsets = 324, kTileByteCounts = 325;
constexpr std::uint32_t kSubIfds = 330, kJpegOffset = 513, kJpegLength = 514;
constexpr std::uint32_t kExifIfd = 34665, kGpsIfd = 34853, kInteropIfd = 40965;
constexpr std::uint32_t kPrivateData = 50740;  // Sony's SR2Private points at an IFD of its own
constexpr std::uint32_t kSr2Offset = 0x7200, kSr2Length = 0x7201;

class TiffWalk {
public:
    TiffWalk(Cursor& c, bool big) : m_c(c), m_big(big) {}

    std::optional<std::uint64_t> run(std::vector<std::uint64_t> start) {
        m_queue = std::move(start);
        int ifds = 0;
        while (!m_queue.empty()) {
            const std::uint64_t at = m_queue.back();
            m_queue.pop_back();
            if (!m_seen.insert(at).second) continue;
            if (++ifds > kMaxIfds || !readIfd(at)) return std::nullopt;
        }
        return m_end;
    }

private:
    // The values of an entry (SHORT, LONG or IFD), at most kMaxStrips of them.
    std::optional<std::vector<std::uint64_t>> values(std::uint32_t type, std::uint64_t count, std::uint64_t at) {
        const std::uint64_t size = tiffTypeSize(type);
        if ((type != 3 && type != 4 && type != 13) || count > kMaxStrips) return std::nullopt;
        std::vector<std::uint64_t> out;
        out.reserve(static_cast<std::size_t>(count));
        for (std::uint64_t i = 0; i < count; ++i) {
            const auto v = m_c.uint(at + i * size, static_cast<std::size_t>(size), m_big);
            if (!v) return std::nullopt;
            out.push_back(*v);
        }
        return out;
    }

    // Each offset with its byte count; a missing or zero count leaves the data's end unknown.
    bool addExtents(const std::optional<std::vector<std::uint64_t>>& offsets,
                    const std::optional<std::vector<std::uint64_t>>& counts) {
        if (!offsets) return true;
        if (!counts || counts->size() != offsets->size()) return false;
        for (std::size_t i = 0; i < offsets->size(); ++i) {
            if ((*counts)[i] == 0) return false;
            m_end = std::max(m_end, (*offsets)[i] + (*counts)[i]);
        }
        return true;
    }

    bool readIfd(std::uint64_t at) {
        const auto n = m_c.u16(at, m_big);
        if (!n || *n > kMaxIfdEntries) return false;
        const std::uint64_t nextAt = at + 2 + 12ull * *n;
        const auto next = m_c.u32(nextAt, m_big);
        if (!next) return false;
        m_end = std::max(m_end, nextAt + 4);
        if (*next != 0) m_queue.push_back(*next);

        std::optional<std::vector<std::uint64_t>> strips, stripCounts, tiles, tileCounts;
        std::optional<std::uint64_t> jpeg, jpegLength, sr2, sr2Length;
        for (std::uint32_t i = 0; i < *n; ++i) {
            const std::uint64_t e = at + 2 + 12ull * i;
            const auto tag = m_c.u16(e, m_big);
            const auto type = m_c.u16(e + 2, m_big);
            const auto count = m_c.u32(e + 4, m_big);
            const auto pointer = m_c.u32(e + 8, m_big);
            if (!tag || !type || !count || !pointer) return false;
            const std::uint64_t size = tiffTypeSize(*type);
            if (size == 0 || *count == 0) continue;  // unknown types are skipped, as readers must
            const std::uint64_t bytes = *count * size;
            const std::uint64_t valueAt = bytes <= 4 ? e + 8 : *pointer;
            if (bytes > 4) m_end = std::max(m_end, *pointer + bytes);
            auto single = [&]() -> std::optional<std::uint64_t> {
                const auto v = values(*type, 1, valueAt);
                return v ? std::optional<std::uint64_t>(v->front()) : std::nullopt;
            };
            switch (*tag) {
                case kStripOffsets: strips = values(*type, *count, valueAt); if (!strips) return false; break;
                case kStripByteCounts: stripCounts = values(*type, *count, valueAt); break;
                case kTileOffsets: tiles = values(*type, *count, valueAt); if (!tiles) return false; break;
                case kTileByteCounts: tileCounts = values(*type, *count, valueAt); break;
                case kJpegOffset: jpeg = single(); break;
                case kJpegLength: jpegLength = single(); break;
                case kSr2Offset: sr2 = single(); break;
                case kSr2Length: sr2Length = single(); break;
                case kSubIfds:
                case kExifIfd:
                case kGpsIfd:
                case kInteropIfd:
                case kPrivateData: {
                    if (*tag == kPrivateData && !(*count == 1 && (*type == 4 || *type == 13))) break;
                    const auto ifds = values(*type, *count, valueAt);
                    if (!ifds) return false;
                    for (const auto v : *ifds)
                        if (v != 0) m_queue.push_back(v);
                    break;
                }
                default: break;
            }
        }
        if (!addExtents(strips, stripCounts) || !addExtents(tiles, tileCounts)) return false;
        if (jpeg && jpegLength) m_end = std::max(m_end, *jpeg + *jpegLength);
        if (sr2 && sr2Length) m_end = std::max(m_end, *sr2 + *sr2Length);
        return true;
    }

    Cursor& m_c;
    bool m_big;
    std::uint64_t m_end = 8;
    std::vector<std::uint64_t> m_queue;
    std::set<std::uint64_t> m_seen;
};

// The TIFF header and its RAW variants: "II*\0"/"MM\0*", Olympus "IIRO"/"IIRS"/"MMOR", Panasonic
// "IIU\0". Canon CR2 keeps the RAW directory's offset at byte 12 as well.
std::optional<std::uint64_t> tiffEnd(Cursor& c) {
    const auto order = c.u8(0);
    if (!order) return std::nullopt;
    const bool big = *order == 'M';
    const auto first = c.u32(4, big);
    if (!first) return std::nullopt;
    std::vector<std::uint64_t> start{*first};
    if (c.matches(8, "CR")) {
        if (const auto raw = c.u32(12, big); raw && *raw != 0) start.push_back(*raw);
    }
    return TiffWalk(c, big).run(std::move(start));
}

bool isTiff(const std::uint8_t* h) {
    if (h[0] == 'I' && h[1] == 'I')
        return (h[2] == 0x2A && h[3] == 0) || (h[2] == 'R' && (h[3] == 'O' || h[3] == 'S')) || (h[2] == 'U' && h[3] == 0);
    if (h[0] == 'M' && h[1] == 'M') return (h[2] == 0 && h[3] == 0x2A) || (h[2] == 'O' && h[3] == 'R');
    return false;
}

// --- MPEG transport streams ---------------------------------------------------------------------

// 188-byte packets, or 192-byte ones with a 4-byte time code before each (AVCHD, Blu-ray).
std::optional<std::uint64_t> transportStreamEnd(Cursor& c) {
    constexpr int kProbe = 4;  // packets whose sync bytes decide the form
    for (const auto& [packet, sync] : {std::pair<std::uint64_t, std::uint64_t>{188, 0}, {192, 4}}) {
        bool form = true;
        for (int k = 0; k < kProbe && form; ++k) {
            const auto b = c.u8(k * packet + sync);
            form = b && *b == 0x47;
        }
        if (!form) continue;
        // Bounded by the limit: a clip can take the whole of it, but no packet lies past it.
        const std::uint64_t most = c.limit() / packet;
        std::uint64_t k = 0;
        for (; k < most; ++k) {
            const auto b = c.u8(k * packet + sync);
            if (!b || *b != 0x47 || !c.u8(k * packet + packet - 1)) break;
        }
        return k * packet;
    }
    return std::nullopt;
}

} // namespace

std::size_t MemoryFileBytes::read(std::uint64_t offset, std::span<std::byte> out) const {
    if (offset >= m_data.size()) return 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), m_data.size() - offset));
    std::memcpy(out.data(), m_data.data() + offset, n);
    return n;
}

std::span<const std::byte> MemoryFileBytes::held(std::uint64_t offset) const {
    if (offset >= m_data.size()) return {};
    return m_data.subspan(static_cast<std::size_t>(offset));
}

namespace {

std::optional<std::uint64_t> structureEnd(Cursor& c) {
    std::uint8_t h[12];
    if (!c.get(0, h, sizeof h)) return std::nullopt;
    if (h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) return jpegEnd(c);
    if (std::memcmp(h, "\x89PNG\r\n\x1A\n", 8) == 0) return pngEnd(c);
    if (std::memcmp(h, "GIF87a", 6) == 0 || std::memcmp(h, "GIF89a", 6) == 0) return gifEnd(c);
    if (std::memcmp(h, "8BPS", 4) == 0) return psdEnd(c);
    if (std::memcmp(h, "RIFF", 4) == 0) return riffEnd(c);
    if (h[0] == 'B' && h[1] == 'M') return bmpEnd(c);
    if (isTiff(h)) return tiffEnd(c);
    if (isTopLevelBox(h + 4)) return isoEnd(c);
    return transportStreamEnd(c);
}

} // namespace

std::optional<std::uint64_t> formatEnd(const FileBytes& bytes, std::uint64_t limit, std::stop_token stop) {
    Cursor c(bytes, limit, std::move(stop));
    const auto end = structureEnd(c);
    if (c.stopped()) return std::nullopt;
    return end;
}

} // namespace snapmend::carving
