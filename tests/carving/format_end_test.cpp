#include "carving/format_end.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace snapmend::carving {
namespace {

// A file under construction, field by field.
struct Builder {
    std::vector<std::byte> b;
    Builder& u8(int v) {
        b.push_back(std::byte(v & 0xFF));
        return *this;
    }
    Builder& bytes(std::initializer_list<int> vs) {
        for (int v : vs) u8(v);
        return *this;
    }
    Builder& be16(std::uint32_t v) { return u8(static_cast<int>(v >> 8)).u8(static_cast<int>(v)); }
    Builder& be32(std::uint32_t v) { return be16(v >> 16).be16(v & 0xFFFF); }
    Builder& le16(std::uint32_t v) { return u8(static_cast<int>(v)).u8(static_cast<int>(v >> 8)); }
    Builder& le32(std::uint32_t v) { return le16(v & 0xFFFF).le16(v >> 16); }
    Builder& ascii(std::string_view s) {
        for (char c : s) u8(c);
        return *this;
    }
    Builder& fill(std::size_t n, int v) {
        for (std::size_t i = 0; i < n; ++i) u8(v);
        return *this;
    }
    // Zeros up to an absolute offset, so the next field lands there.
    Builder& at(std::size_t off) {
        if (b.size() < off) b.resize(off);
        return *this;
    }
    std::size_t size() const { return b.size(); }
    void patchBe32(std::size_t off, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[off + static_cast<std::size_t>(i)] = std::byte((v >> (24 - 8 * i)) & 0xFF);
    }
    void patchLe32(std::size_t off, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[off + static_cast<std::size_t>(i)] = std::byte((v >> (8 * i)) & 0xFF);
    }
};

// What follows a file on a card: old bytes that must not be taken for more of it.
Builder& junk(Builder& f) { return f.ascii("old bytes of whatever the card held before; ").fill(600, 0x5A); }

// Records the furthest byte asked for, to check that no parser reads at or past its limit.
class RecordingBytes final : public FileBytes {
public:
    explicit RecordingBytes(std::span<const std::byte> data) : m_memory(data) {}
    std::size_t read(std::uint64_t offset, std::span<std::byte> out) const override {
        if (!out.empty()) furthest = std::max(furthest, offset + out.size());
        return m_memory.read(offset, out);
    }
    mutable std::uint64_t furthest = 0;

private:
    MemoryFileBytes m_memory;
};

// JPEG: an Exif thumbnail (with its own EOI) inside APP1, tables, a scan whose data holds stuffed
// bytes, a restart marker and fill, then EOI.
Builder baselineJpeg(bool progressive = false) {
    Builder j;
    j.bytes({0xFF, 0xD8});
    j.bytes({0xFF, 0xE1}).be16(18).ascii(std::string_view("Exif\0\0", 6)).bytes({0xFF, 0xD8, 0xFF, 0xDB, 0, 4, 0, 0, 0xFF, 0xD9});
    j.bytes({0xFF, 0xDB, 0, 4, 1, 2}).bytes({0xFF, 0xC0, 0, 5, 8, 0, 1}).bytes({0xFF, 0xC4, 0, 3, 0});
    j.bytes({0xFF, 0xDA, 0, 3, 0}).bytes({0x12, 0x34, 0xFF, 0x00, 0x56, 0xFF, 0xD0, 0x78});
    if (progressive) j.bytes({0xFF, 0xC4, 0, 3, 0}).bytes({0xFF, 0xDA, 0, 3, 0}).bytes({0x9A, 0xFF, 0x00});
    j.bytes({0xFF, 0xFF, 0xFF, 0xD9});
    return j;
}

// A multi-picture JPEG: the MP Entry list in APP2 places a second image right after the first.
Builder mpfJpeg(std::size_t& end) {
    Builder j;
    j.bytes({0xFF, 0xD8});
    j.bytes({0xFF, 0xE2}).be16(64).ascii(std::string_view("MPF\0", 4));
    const std::size_t mpHeader = j.size();
    j.ascii("II").le16(42).le32(8);                 // MP header, index IFD at 8
    j.le16(1).le16(0xB002).le16(7).le32(32).le32(26);  // MP Entry: two 16-byte entries at 26
    j.le32(0);                                       // no next IFD
    j.le32(0x20030000).le32(0).le32(0).le32(0);      // the first image: offset 0
    const std::size_t second = j.size();
    j.le32(0).le32(0).le32(0).le32(0);               // patched below
    j.bytes({0xFF, 0xDA, 0, 3, 0}).bytes({0x11, 0x22, 0xFF, 0xD9});
    const std::size_t secondStart = j.size();
    j.bytes({0xFF, 0xD8, 0xFF, 0xDA, 0, 3, 0, 0x33, 0xFF, 0xD9});
    j.patchLe32(second + 4, static_cast<std::uint32_t>(j.size() - secondStart));
    j.patchLe32(second + 8, static_cast<std::uint32_t>(secondStart - mpHeader));
    end = j.size();
    return j;
}

// ftyp, wide, a 64-bit mdat and moov.
Builder isoMovie() {
    Builder m;
    m.be32(20).ascii("ftypisom").be32(0x200).ascii("isom");
    m.be32(8).ascii("wide");
    m.be32(1).ascii("mdat").be32(0).be32(16 + 100).fill(100, 0xAB);
    m.be32(24).ascii("moov").fill(16, 0x01);
    return m;
}

Builder riffAvi() {
    Builder r;
    r.ascii("RIFF").le32(4 + 20).ascii("AVI ").fill(20, 0x11);
    r.ascii("RIFF").le32(4 + 8).ascii("AVIX").fill(8, 0x22);
    return r;
}

Builder png() {
    Builder p;
    p.bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
    p.be32(13).ascii("IHDR").fill(13, 0).be32(0);
    p.be32(5).ascii("IDAT").fill(5, 0x78).be32(0);
    p.be32(0).ascii("IEND").be32(0xAE426082);
    return p;
}

Builder gif() {
    Builder g;
    g.ascii("GIF89a").le16(1).le16(1).bytes({0x80, 0, 0}).fill(6, 0xFF);  // two-colour global table
    g.bytes({0x21, 0xF9, 4, 0, 0, 0, 0, 0});                            // graphic control extension
    g.u8(0x2C).le16(0).le16(0).le16(1).le16(1).u8(0);                  // image descriptor
    g.bytes({2, 2, 0x4C, 0x01, 0});                                     // LZW code size, one sub-block
    g.u8(0x3B);
    return g;
}

Builder bmp() {
    Builder m;
    m.ascii("BM").le32(70).le32(0).le32(54).le32(40).at(70);
    return m;
}

Builder psd(int compression) {
    Builder p;
    p.ascii("8BPS").be16(1).fill(6, 0).be16(3).be32(2).be32(3).be16(8).be16(3);
    p.be32(0).be32(4).fill(4, 0x38).be32(0).be16(static_cast<std::uint32_t>(compression));
    if (compression == 0) p.fill(3 * 2 * 3, 0x10);  // channels x rows x bytes per row
    if (compression == 1) {
        for (int row = 0; row < 3 * 2; ++row) p.be16(2);
        p.fill(3 * 2 * 2, 0x7F);
    }
    return p;
}

// Little-endian TIFF: two strips (offsets in a block, counts inline), an Exif IFD with a maker
// note, and a second IFD with a JPEG thumbnail, which ends last.
Builder tiff() {
    Builder t;
    t.ascii("II").le16(42).le32(8);
    t.le16(4);
    t.le16(256).le16(3).le32(1).le32(1);
    t.le16(273).le16(4).le32(2).le32(64);       // strips: offsets at 64
    t.le16(279).le16(3).le32(2).le16(10).le16(20);
    t.le16(34665).le16(4).le32(1).le32(100);    // Exif IFD at 100
    t.le32(120);                                // IFD1 at 120
    t.at(64).le32(200).le32(300);
    t.at(100).le16(1).le16(37500).le16(7).le32(30).le32(150).le32(0);  // maker note at 150..180
    t.at(120).le16(2).le16(513).le16(4).le32(1).le32(400).le16(514).le16(4).le32(1).le32(50).le32(0);
    t.at(450);
    return t;
}

// Big-endian TIFF whose image lies in tiles of a sub-IFD.
Builder tiledTiff() {
    Builder t;
    t.ascii("MM").be16(42).be32(8);
    t.be16(1).be16(330).be16(4).be32(1).be32(60).be32(0);
    t.at(60).be16(2).be16(324).be16(4).be32(2).be32(100).be16(325).be16(4).be32(2).be32(108).be32(0);
    t.at(100).be32(120).be32(150).be32(30).be32(40);
    t.at(190);
    return t;
}

// A CR2: the RAW directory is not chained from IFD0, only named at byte 12.
Builder cr2() {
    Builder t;
    t.ascii("II").le16(42).le32(16).ascii("CR").bytes({2, 0}).le32(40);
    t.at(16).le16(1).le16(256).le16(3).le32(1).le32(1).le32(0);
    t.at(40).le16(2).le16(273).le16(4).le32(1).le32(100).le16(279).le16(4).le32(1).le32(64).le32(0);
    t.at(164);
    return t;
}

Builder transportStream(std::size_t packet, int packets) {
    Builder s;
    for (int k = 0; k < packets; ++k) {
        if (packet == 192) s.le32(0x00E562F0u + static_cast<std::uint32_t>(k));
        s.u8(0x47).fill(187, k == 0 ? 0x40 : 0x11);
    }
    return s;
}

Builder withJunk(Builder f) { return junk(f); }

TEST(FormatEnd, EndsEachFormatWhereItsStructureEnds) {
    std::size_t mpfEnd = 0;
    Builder mpf = mpfJpeg(mpfEnd);
    const struct Case {
        const char* what;
        Builder file;
        std::uint64_t end;
    } cases[] = {
        {"jpeg: thumbnail in APP1 skipped, stuffing, restart and fill", withJunk(baselineJpeg()), baselineJpeg().size()},
        {"jpeg: progressive, tables between scans", withJunk(baselineJpeg(true)), baselineJpeg(true).size()},
        {"jpeg: multi-picture, the second image after the first EOI", withJunk(mpf), mpfEnd},
        {"iso: ftyp, wide, 64-bit mdat, moov", withJunk(isoMovie()), isoMovie().size()},
        {"iso: the next file's ftyp ends this one", [] { Builder m = isoMovie(); m.be32(20).ascii("ftypisom").be32(0).ascii("isom"); return withJunk(m); }(), isoMovie().size()},
        {"riff: AVI with an AVIX continuation", withJunk(riffAvi()), riffAvi().size()},
        {"riff: odd size gets its pad byte", [] { Builder r; r.ascii("RIFF").le32(13).ascii("WEBP").fill(9, 1); return withJunk(r); }(), 22},
        {"png: chunks to IEND", withJunk(png()), png().size()},
        {"gif: extension and image blocks to the trailer", withJunk(gif()), gif().size()},
        {"bmp: the file size field", withJunk(bmp()), 70},
        {"psd: raw image data", withJunk(psd(0)), psd(0).size()},
        {"psd: RLE rows with their byte counts", withJunk(psd(1)), psd(1).size()},
        {"tiff: strips, Exif IFD and the thumbnail of IFD1", withJunk(tiff()), 450},
        {"tiff: big-endian tiles in a sub-IFD", withJunk(tiledTiff()), 190},
        {"tiff: CR2 RAW directory named at byte 12", withJunk(cr2()), 164},
        {"ts: 188-byte packets up to the first lost sync byte", withJunk(transportStream(188, 5)), 5 * 188},
        {"ts: 192-byte packets with time codes", withJunk(transportStream(192, 6)), 6 * 192},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingBytes bytes(c.file.b);
        const std::uint64_t limit = c.file.size();
        const auto end = formatEnd(bytes, limit);
        ASSERT_TRUE(end.has_value());
        EXPECT_EQ(*end, c.end);
        EXPECT_LE(bytes.furthest, limit);
    }
}

TEST(FormatEnd, LeavesTheEndOpenWhenTheStructureCannotBeRead) {
    const struct Case {
        const char* what;
        Builder file;
        std::uint64_t limit;  // 0: the whole file
    } cases[] = {
        {"jpeg: the scan runs past the limit", [] { Builder j = baselineJpeg(); j.b.resize(j.size() - 2); return j; }(), 0},
        {"jpeg: a reserved marker", [] { Builder j; j.bytes({0xFF, 0xD8, 0xFF, 0x02, 0, 4, 0, 0}); return withJunk(j); }(), 0},
        {"jpeg: EOI before any scan", [] { Builder j; j.bytes({0xFF, 0xD8, 0xFF, 0xDB, 0, 4, 1, 2, 0xFF, 0xD9}); return withJunk(j); }(), 0},
        {"iso: no moov or meta", [] { Builder m; m.be32(20).ascii("ftypisom").be32(0).ascii("isom").be32(16).ascii("mdat").fill(8, 0); return withJunk(m); }(), 0},
        {"iso: a box that runs to the end of the file", [] { Builder m = isoMovie(); m.be32(0).ascii("mdat"); return withJunk(m); }(), 0},
        {"png: cut off before IEND", [] { Builder p = png(); p.b.resize(p.size() - 12); return p; }(), 0},
        {"png: IEND beyond the limit", withJunk(png()), 40},
        {"gif: an unknown block", [] { Builder g = gif(); g.b.back() = std::byte{0x99}; return withJunk(g); }(), 0},
        {"bmp: a header size no BMP has", [] { Builder m = bmp(); m.patchLe32(14, 41); return withJunk(m); }(), 0},
        {"psd: ZIP-compressed data has no length", withJunk(psd(2)), 0},
        {"tiff: strips without byte counts", [] { Builder t; t.ascii("II").le16(42).le32(8).le16(1).le16(273).le16(4).le32(1).le32(64).le32(0); return withJunk(t); }(), 0},
        {"tiff: IFD beyond the limit", withJunk(tiff()), 110},
        {"ts: no sync bytes where packets would start", [] { Builder s = transportStream(188, 5); s.b[188] = std::byte{0}; return s; }(), 0},
        {"unknown format", [] { Builder u; u.ascii("hello, this is not a picture"); return withJunk(u); }(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingBytes bytes(c.file.b);
        const std::uint64_t limit = c.limit ? c.limit : c.file.size();
        EXPECT_FALSE(formatEnd(bytes, limit).has_value());
        EXPECT_LE(bytes.furthest, limit);
    }
}

// A clip far longer than what is held in memory is read block by block; a stop part-way ends the
// walk at the next block and leaves the end open, for every format that reads far ahead.
TEST(FormatEnd, StopEndsALongWalkWithinABlock) {
    class StoppingBytes final : public FileBytes {
    public:
        StoppingBytes(std::span<const std::byte> data, std::stop_source stop, int stopAfter)
            : m_memory(data), m_stop(std::move(stop)), m_stopAfter(stopAfter) {}
        std::size_t read(std::uint64_t offset, std::span<std::byte> out) const override {
            if (++reads == m_stopAfter) m_stop.request_stop();
            return m_memory.read(offset, out);
        }
        mutable int reads = 0;

    private:
        MemoryFileBytes m_memory;
        std::stop_source m_stop;
        int m_stopAfter;
    };
    const struct Case {
        const char* what;
        Builder file;
    } cases[] = {
        {"ts: a 2 MiB clip of 188-byte packets", transportStream(188, 2 * 1024 * 1024 / 188)},
        {"ts: a 2 MiB clip of 192-byte packets", transportStream(192, 2 * 1024 * 1024 / 192)},
        {"jpeg: 2 MiB of entropy-coded data", [] {
             Builder j;
             j.bytes({0xFF, 0xD8, 0xFF, 0xDA}).be16(8).fill(6, 1).fill(2 * 1024 * 1024, 0x33).bytes({0xFF, 0xD9});
             return j;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint64_t limit = c.file.size();
        StoppingBytes whole(c.file.b, {}, 0);
        EXPECT_TRUE(formatEnd(whole, limit).has_value());  // the walk itself goes through
        std::stop_source stop;
        StoppingBytes bytes(c.file.b, stop, 3);
        EXPECT_FALSE(formatEnd(bytes, limit, stop.get_token()).has_value());
        EXPECT_EQ(bytes.reads, 3);
    }
}

std::vector<std::byte> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> out(chars.size());
    std::transform(chars.begin(), chars.end(), out.begin(), [](char c) { return std::byte(c); });
    return out;
}

// Real camera files followed by old card bytes end exactly where the camera ended them.
TEST(FormatEnd, RealCameraFilesEndAtTheirOwnLength) {
    const std::filesystem::path source(SNAPMEND_SOURCE_DIR);
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(source / "data" / "demo-photos"))
        if (e.path().extension() == ".jpg") files.push_back(e.path());
    for (const char* name : {"exiftool_CanonRaw.cr3", "exiftool_Nikon.nef", "apple_iphone6_with-gps.mov",
                             "sony_ilce-7m3.mts", "gopro_hero6_GOPR0024.GPR"})
        files.push_back(source / "tests" / "data" / "carving" / name);
    ASSERT_GT(files.size(), 5u);
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        auto data = readFile(path);
        ASSERT_FALSE(data.empty());
        const std::size_t size = data.size();
        data.resize(size + 300000, std::byte{0x5A});
        const MemoryFileBytes bytes(data);
        EXPECT_EQ(formatEnd(bytes, data.size()), std::optional<std::uint64_t>(size));
    }
    // ExifTool's cut-down CR2 carries a test text after its last strip that no structure names.
    auto cr2 = readFile(source / "tests" / "data" / "carving" / "exiftool_CanonRaw.cr2");
    const MemoryFileBytes cr2Bytes(cr2);
    EXPECT_EQ(formatEnd(cr2Bytes, cr2.size()), std::optional<std::uint64_t>(8706));
}

} // namespace
} // namespace snapmend::carving
