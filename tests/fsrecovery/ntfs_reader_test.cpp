// The NTFS record reader on hand-built records and volumes (byte-level faults) and on a volume made
// by mkntfs and filled through the NTFS driver, compared with what sleuthkit reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <stop_token>

#include "tests/support/tree_paths.h"
#include "common/bytes.h"
#include "common/text.h"
#include "device/device_map.h"
#include "fsrecovery/file_type.h"
#include "fsrecovery/ntfs/ntfs_reader.h"
#include "fsrecovery/session.h"
#include "tests/support/scripted_sink.h"
#include "tests/support/test_media.h"

namespace snapmend::fsrecovery::ntfs {
namespace {

using test::treePaths;
using test::UnchangedGuard;
using RunOfList = ntfs::Run;  // "Run" alone names the test's own Run()

// MFT runs as (start, length) pairs, comparable in expectations.
using RunPairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
// Flattens each MftRun to its start and length, in list order, so a whole run list can be checked
// with one EXPECT_EQ against a brace list.
RunPairs pairs(const MftRunList& runs) {
    RunPairs out;
    for (const MftRun& r : runs) out.emplace_back(r.start, r.length);
    return out;
}

// Each int is cast to one byte, so a value above 0xFF would wrap; every table in this file stays
// within 0..0xFF.
std::vector<std::byte> bytesOf(std::initializer_list<int> values) {
    std::vector<std::byte> out;
    for (int v : values) out.push_back(std::byte(v));
    return out;
}

// Rounds up to the next multiple of 8, which the builder uses for attribute lengths and value
// offsets: 13 gives 16, 16 stays 16 and 0 stays 0.
std::size_t align8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

// The default creation time of every $FILE_NAME the builder writes, so folder dates, table cells
// and date text can all be checked against this one value.
constexpr std::uint64_t kFiletime20130305 = 130069658380000000ULL;  // 2013-03-05 14:03:58

// Builds one 1024-byte MFT record the way it lies on disk: header, attributes, end marker, then
// the update sequence written over the last two bytes of each sector.
class RecordBuilder {
public:
    // Flag byte values as the tests use them: 1 is a file in use, 0 a deleted file, 3 a directory
    // in use and 2 a deleted directory. The attribute position m_pos starts at 0x38 to agree with
    // the first-attribute field set here.
    explicit RecordBuilder(std::uint8_t flags) : m_b(kRecordSize) {
        putAscii(m_b, 0, "FILE");
        putLe16(m_b, 4, 0x30);  // update-sequence array
        putLe16(m_b, 6, 3);     // sequence number + one entry per sector
        putLe16(m_b, 0x10, 1);
        putLe16(m_b, 0x14, 0x38);  // first attribute
        m_b[0x16] = std::byte(flags);
        putLe32(m_b, 0x1C, kRecordSize);
    }
    // Writes the base-record field, which makes this record an extension of that record: record 8
    // of the hand-built volume names record 4, and record 2 in the attribute-list test names
    // record 0.
    RecordBuilder& base(std::uint32_t record) {
        putLe32(m_b, 0x20, record);
        return *this;
    }
    RecordBuilder& firstAttribute(std::uint16_t offset) {
        putLe16(m_b, 0x14, offset);
        return *this;
    }
    // Appends a resident attribute: a 0x18-byte header, the UTF-16 name right after it, then the
    // value at the next 8-byte boundary. A 12-character file name gives a 0x42 + 24 = 90-byte
    // value, so the attribute takes align8(0x18 + 90) = 120 bytes and the position moves on by
    // 120. The caller must leave room, because the bytes go straight into the 1024-byte buffer.
    RecordBuilder& resident(std::uint32_t type, std::span<const std::byte> value, std::u16string_view name = {}) {
        const std::size_t valueOffset = 0x18 + align8(2 * name.size());
        const std::size_t length = align8(valueOffset + value.size());
        header(type, length, 0, name, 0x18);
        putLe32(m_b, m_pos + 16, static_cast<std::uint32_t>(value.size()));
        putLe16(m_b, m_pos + 20, static_cast<std::uint16_t>(valueOffset));
        std::copy(value.begin(), value.end(), m_b.begin() + static_cast<std::ptrdiff_t>(m_pos + valueOffset));
        m_pos += length;
        return *this;
    }
    // Appends a non-resident attribute: a 0x40-byte header, the name, then the run list at the
    // next 8-byte boundary plus one extra byte. The buffer starts zeroed, so that byte ends the
    // list even when runList has no terminator, as with record 12 of the hand-built volume. The
    // allocated size is realSize rounded up to 8, and the two sizes after it equal realSize.
    RecordBuilder& nonResident(std::uint32_t type, std::span<const std::byte> runList, std::uint64_t realSize,
                               std::uint64_t lowestVcn = 0, std::u16string_view name = {}) {
        const std::size_t runOffset = 0x40 + align8(2 * name.size());
        const std::size_t length = align8(runOffset + runList.size() + 1);
        header(type, length, 1, name, 0x40);
        putLe64(m_b, m_pos + 0x10, lowestVcn);
        putLe16(m_b, m_pos + 0x20, static_cast<std::uint16_t>(runOffset));
        putLe64(m_b, m_pos + 0x28, align8(realSize));
        putLe64(m_b, m_pos + 0x30, realSize);
        putLe64(m_b, m_pos + 0x38, realSize);
        std::copy(runList.begin(), runList.end(), m_b.begin() + static_cast<std::ptrdiff_t>(m_pos + runOffset));
        m_pos += length;
        return *this;
    }
    // Builds a $FILE_NAME value of type 0x30. It holds the parent reference at 0, the creation
    // time at 8, the name length in characters at 0x40, the namespace at 0x41 and the UTF-16 name
    // from 0x42. The namespaces follow NTFS: 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS.
    RecordBuilder& fileName(std::uint32_t parent, std::uint8_t ns, std::u16string_view name,
                            std::uint64_t created = kFiletime20130305) {
        std::vector<std::byte> v(0x42 + 2 * name.size());
        // Bits 48..63 of a file reference hold a sequence number. Setting it to 1 means a reader
        // that failed to drop it would report a parent far above the plain record numbers the
        // tests expect.
        putLe64(v, 0, parent | (std::uint64_t{1} << 48));
        putLe64(v, 8, created);
        v[0x40] = std::byte(name.size());
        v[0x41] = std::byte(ns);
        for (std::size_t i = 0; i < name.size(); ++i) putLe16(v, 0x42 + 2 * i, name[i]);
        return resident(0x30, v);
    }
    // A filler attribute that makes the next one start at offset.
    RecordBuilder& padTo(std::size_t offset) {
        // The filler is a type-0x10 resident attribute whose whole length is offset minus the
        // position, rounded up to 8. So offset must be at least 0x18 past the position, or the
        // size_t subtraction wraps. It must also be a multiple of 8 away to land exactly. From
        // 0x38, padTo(408) writes 328 value bytes in a 352-byte attribute that ends at 408.
        return resident(0x10, std::vector<std::byte>(offset - m_pos - 0x18));
    }
    // Each list entry is 0x20 bytes: the attribute type at 0, the entry length 0x20 at 4 and the
    // record number holding the attribute at 16. The other bytes stay zero, so no entry carries a
    // name.
    RecordBuilder& attributeList(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> typeAndRecord) {
        std::vector<std::byte> v;
        for (const auto& [type, record] : typeAndRecord) {
            std::vector<std::byte> e(0x20);
            putLe32(e, 0, type);
            putLe16(e, 4, 0x20);
            putLe64(e, 16, record);
            v.insert(v.end(), e.begin(), e.end());
        }
        return resident(0x20, v);
    }
    // Raw bytes at the current position (damaged attributes); the record then ends without a marker.
    RecordBuilder& raw(std::span<const std::byte> bytes) {
        // The position does not move, and m_raw stops build() from writing the end marker. So the
        // damaged header is what the reader walks into next, with no marker written over it.
        std::copy(bytes.begin(), bytes.end(), m_b.begin() + static_cast<std::ptrdiff_t>(m_pos));
        m_raw = true;
        return *this;
    }
    std::size_t position() const { return m_pos; }

    // Works on a copy, so build() can be called again and by fixed(). It writes the end marker
    // (unless raw) and stores usn in the array's first slot. Then, for each of the two 512-byte
    // sectors, it saves the sector's last two bytes into the next slot and writes usn over them.
    // Saving comes after all content is in place, so whatever fell on bytes 510-511 or 1022-1023
    // is what ApplyFixups must restore.
    std::vector<std::byte> build(std::uint16_t usn = 0x4242) const {
        std::vector<std::byte> b = m_b;
        if (!m_raw) putLe32(b, m_pos, 0xFFFFFFFF);
        putLe16(b, 0x30, usn);
        for (std::size_t i = 0; i < 2; ++i) {
            b[0x32 + 2 * i] = b[510 + 512 * i];
            b[0x33 + 2 * i] = b[511 + 512 * i];
            putLe16(b, 510 + 512 * i, usn);
        }
        return b;
    }
    // The record as a reader sees it after the fixups.
    std::vector<std::byte> fixed() const {
        auto b = build();
        // A failed fixup is recorded here, and the bytes are still returned, so the case using the
        // record fails too and shows which record it was.
        EXPECT_TRUE(ApplyFixups(b));
        return b;
    }

private:
    // Writes the header part shared by both attribute kinds: type, total length, the non-resident
    // byte, name length in characters and name offset, then the name in UTF-16LE. It leaves the
    // position alone; resident() and nonResident() advance it after writing their own fields.
    void header(std::uint32_t type, std::size_t length, std::uint8_t nonResident, std::u16string_view name,
                std::size_t nameOffset) {
        putLe32(m_b, m_pos, type);
        putLe32(m_b, m_pos + 4, static_cast<std::uint32_t>(length));
        m_b[m_pos + 8] = std::byte(nonResident);
        m_b[m_pos + 9] = std::byte(name.size());
        putLe16(m_b, m_pos + 10, static_cast<std::uint16_t>(nameOffset));
        for (std::size_t i = 0; i < name.size(); ++i) putLe16(m_b, m_pos + nameOffset + 2 * i, name[i]);
    }

    std::vector<std::byte> m_b;
    std::size_t m_pos = 0x38;
    bool m_raw = false;
};

// Asks ReadRecordName for each namespace in kNamespaceOrder and returns the first hit, so the
// order decides which name a record with several names reports. The "Win32 before DOS" case shows
// the Win32 name wins over the DOS one. With no name at all, it returns a default FileNameInfo.
FileNameInfo firstName(std::span<const std::byte> record, bool decode = true) {
    for (const std::uint8_t ns : kNamespaceOrder) {
        FileNameInfo info = ReadRecordName(record, ns, decode, {});
        if (info.found) return info;
    }
    return {};
}

// --- Fixups -------------------------------------------------------------------------------------

TEST(NtfsFixups, RestoreBothSectorEndsSoANameAcrossTheFirstSectorReads) {
    // Name characters 498..517 straddle the first sector's last two bytes.
    const RecordBuilder rb = RecordBuilder(1).padTo(408).fileName(5, 1, u"DSC_0001.JPG");
    // Before fixups, bytes 510-511 hold usn and fall inside the name's characters, so the name
    // cannot read right yet.
    std::vector<std::byte> record = rb.build();
    EXPECT_NE(firstName(record).name, "DSC_0001.JPG");  // the update sequence number sits in the name

    ASSERT_TRUE(ApplyFixups(record));
    EXPECT_EQ(firstName(record).name, "DSC_0001.JPG");
    // Byte-for-byte equality with fixed() shows ApplyFixups changed only the two sector ends.
    EXPECT_EQ(record, rb.fixed());
}

// Every record here is filled with 0x5A, so the stored sequence number and every sector end would
// agree. The refusal must therefore come from the array's shape: no sector slots, more sectors
// than the record holds, slots past the record end (1020 + 6 > 1024), or a record shorter than one
// 512-byte sector. The record must also come back untouched.
TEST(NtfsFixups, RefuseArraysThatDoNotFitTheRecord) {
    struct Case {
        const char* name;
        std::uint16_t arrayOffset;
        std::uint16_t count;
        std::size_t recordSize;
    };
    const Case cases[] = {
        {"no entries", 0x30, 0, 1024},
        {"sequence number only", 0x30, 1, 1024},
        {"more sectors than the record", 0x30, 4, 1024},
        {"array past the end", 1020, 3, 1024},
        {"huge count", 0x30, 0xFFFF, 1024},
        {"record shorter than one sector", 0x30, 2, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::byte> record(c.recordSize, std::byte{0x5A});
        putLe16(record, 4, c.arrayOffset);
        putLe16(record, 6, c.count);
        const auto before = record;
        EXPECT_FALSE(ApplyFixups(record));
        EXPECT_EQ(record, before);
    }
}

TEST(NtfsFixups, StopWhenCancelled) {
    std::vector<std::byte> record = RecordBuilder(1).fileName(5, 1, u"a").build();
    const auto before = record;
    std::stop_source cancel;
    cancel.request_stop();
    // The stop is requested before the call, so ApplyFixups must give up before restoring any
    // sector end, and usn stays in place.
    EXPECT_FALSE(ApplyFixups(record, cancel.get_token()));
    EXPECT_EQ(record, before);
}

// --- Run lists ----------------------------------------------------------------------------------

TEST(NtfsRunList, DecodesRunsIntoSectors) {
    // Each run begins with a header byte. Its low nibble is the byte size of the length field and
    // its high nibble the byte size of a signed cluster offset, counted from the previous run's
    // cluster. Results are in sectors: clusters times spc, plus base. In "one run", 0x11 gives
    // length 0x10 and offset 0x20, so with spc 8 the run is 0x80 sectors at 63 + 0x100.
    struct Case {
        const char* name;
        std::vector<std::byte> bytes;
        std::uint64_t base;
        std::uint32_t spc;
        std::uint64_t volumeEnd;
        std::vector<RunOfList> expected;
    };
    // Traces: in the backward case, 0xFE is -2 from cluster 256, giving cluster 254 = sector 508.
    // In the sparse case, header 0x01 has no offset field, so that run is reported at sector 0,
    // and the next +4 still counts from cluster 16: 100 + 20 * 4 = 180. Crossing the end trims 64
    // + 128 to 100 - 64 = 36 sectors. Cluster 129 (1032 sectors) lies past 200 and cluster 2 - 16
    // = -14 before the volume, so both are dropped.
    const Case cases[] = {
        {"one run", bytesOf({0x11, 0x10, 0x20, 0x00}), 63, 8, kNoVolumeEnd, {{63 + 0x20 * 8, 0x80}}},
        {"backward second run",
         bytesOf({0x21, 0x08, 0x00, 0x01, 0x11, 0x04, 0xFE, 0x00}),
         0,
         2,
         kNoVolumeEnd,
         {{512, 16}, {508, 8}}},
        {"three-byte negative offset",
         bytesOf({0x11, 0x01, 0x40, 0x31, 0x01, 0xFE, 0xFF, 0xFF, 0x00}),
         0,
         1,
         kNoVolumeEnd,
         {{64, 1}, {62, 1}}},
        {"sparse run keeps the reference",
         bytesOf({0x11, 0x02, 0x10, 0x01, 0x05, 0x11, 0x01, 0x04, 0x00}),
         100,
         4,
         kNoVolumeEnd,
         {{164, 8}, {0, 20}, {180, 4}}},
        {"run crossing the volume end is shortened", bytesOf({0x11, 0x10, 0x08, 0x00}), 0, 8, 100, {{64, 36}}},
        {"run beyond the volume end is cut",
         bytesOf({0x11, 0x02, 0x02, 0x11, 0x02, 0x7F, 0x11, 0x01, 0x01, 0x00}),
         0,
         8,
         200,
         {{16, 16}}},
        {"run before the volume start is cut",
         bytesOf({0x11, 0x02, 0x02, 0x11, 0x02, 0xF0, 0x00}),
         1000,
         8,
         kNoVolumeEnd,
         {{1016, 16}}},
        {"field running past the last byte", bytesOf({0x11, 0x01, 0x02, 0x22, 0x01}), 0, 1, kNoVolumeEnd, {{2, 1}}},
        {"length field of size 0 ends the list", bytesOf({0x11, 0x01, 0x02, 0x10, 0x05}), 0, 1, kNoVolumeEnd, {{2, 1}}},
        {"zero-length run ends the list", bytesOf({0x11, 0x00, 0x02}), 0, 1, kNoVolumeEnd, {}},
        {"oversized fields end the list", bytesOf({0x19, 0x01}), 0, 1, kNoVolumeEnd, {}},
        {"eight-byte length that overflows in sectors",
         bytesOf({0x18, 0, 0, 0, 0, 0, 0, 0, 0x80}),
         0,
         8,
         kNoVolumeEnd,
         {}},
        {"zero sectors per cluster", bytesOf({0x11, 0x01, 0x02}), 0, 0, kNoVolumeEnd, {}},
    };
    // The second and third arguments bound the run-list bytes within the buffer; here they cover
    // the whole table.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeRunList(c.bytes, 0, c.bytes.size(), c.base, c.spc, c.volumeEnd), c.expected);
    }
}

// Each record takes two sectors, so record 1 is sector 100 + 2 and record 3 is 50 + 2. The run {0,
// 4} reads as a hole, giving 0 for record 4. 0 is also the answer past the last run (record 8) and
// for the largest record number.
TEST(NtfsRunList, MapsRecordNumbersAcrossFragments) {
    const MftRunList runs = {{100, 4}, {50, 4}, {0, 4}, {200, 4}};
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 100}, {1, 102}, {2, 50}, {3, 52}, {4, 0}, {6, 200}, {7, 202}, {8, 0}, {~std::uint64_t{0}, 0}};
    for (const auto& [record, sector] : cases) {
        SCOPED_TRACE(record);
        EXPECT_EQ(MftRecordSector(runs, record), sector);
    }
}

// --- Names and data attributes ------------------------------------------------------------------

TEST(NtfsRecordName, PicksTheNamespaceAndCleansTheName) {
    // decode false asks for parent and time only, so file names come back empty, while directory
    // names are still decoded.
    struct Case {
        const char* name;
        std::vector<std::byte> record;
        bool decode;
        bool found;
        std::uint32_t parent;
        std::string expected;
    };
    const Case cases[] = {
        {"Win32 before DOS",
         RecordBuilder(1).fileName(40, 2, u"LONGFI~1.JPG").fileName(40, 1, u"Long file name.jpg").fixed(), true,
         true, 40, "Long file name.jpg"},
        {"DOS namespace only", RecordBuilder(0).fileName(41, 2, u"IMG~1.JPG").fixed(), true, true, 41, "IMG~1.JPG"},
        {"POSIX namespace only", RecordBuilder(1).fileName(42, 0, u"a:b").fixed(), true, true, 42, "ab"},
        {"control characters, blanks and forbidden characters",
         RecordBuilder(1).fileName(7, 1, u"  x\u0001y<>|\"z*?\u00e9\u65e5 :").fixed(), true, true, 7,
         "x yz\u00e9\u65e5"},
        {"file name not decoded yet", RecordBuilder(1).fileName(9, 1, u"later.txt").fixed(), false, true, 9, ""},
        {"directory name always decoded", RecordBuilder(2).fileName(9, 3, u"Old").fixed(), false, true, 9, "Old"},
        {"named $FILE_NAME is not a name", RecordBuilder(1).resident(0x30, bytesOf({1, 2, 3}), u"x").fixed(), true,
         false, 0, ""},
        {"no attributes", RecordBuilder(1).fixed(), true, false, 0, ""},
        {"first attribute at 0x3FF", RecordBuilder(1).fileName(5, 1, u"a").firstAttribute(0x3FF).fixed(), true, false,
         0, ""},
        {"negative first attribute", RecordBuilder(1).fileName(5, 1, u"a").firstAttribute(0x8038).fixed(), true,
         false, 0, ""},
        {"attribute length 0", RecordBuilder(1).raw(bytesOf({0x30, 0, 0, 0, 0, 0, 0, 0})).fixed(), true, false, 0,
         ""},
        {"attribute length past the record",
         RecordBuilder(1).raw(bytesOf({0x30, 0, 0, 0, 0x00, 0xFF, 0xFF, 0xFF})).fixed(), true, false, 0, ""},
        {"tiny attribute length", RecordBuilder(1).raw(bytesOf({0x10, 0, 0, 0, 8, 0, 0, 0})).fixed(), true, false, 0,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FileNameInfo info = firstName(c.record, c.decode);
        EXPECT_EQ(info.found, c.found);
        EXPECT_EQ(info.parent, c.parent);
        EXPECT_EQ(info.name, c.expected);
        // Times are checked only where a name came back; the undecoded and not-found cases are
        // left out.
        if (c.found && !c.expected.empty()) {
            EXPECT_EQ(info.creationTime, kFiletime20130305);
        }
    }
}

TEST(NtfsRecordName, NothingIsFoundOnceTheListingIsCancelled) {
    const auto record = RecordBuilder(1).fileName(5, 1, u"a.txt").fixed();
    std::stop_source cancel;
    cancel.request_stop();
    // The token is stopped before the call, so even a well-formed record reports found false.
    EXPECT_FALSE(ReadRecordName(record, 1, true, cancel.get_token()).found);
}

TEST(NtfsDataAttribute, FindsTheUnnamedDataAndItsSize) {
    // One run of 4 clusters at cluster 0x20. Decoded below with base 0 and spc 8, it becomes 32
    // sectors from 256, for every non-resident case.
    const auto runs = bytesOf({0x11, 0x04, 0x20, 0x00});
    struct Case {
        const char* name;
        std::vector<std::byte> record;
        bool found;
        bool resident;
        std::uint64_t size;
    };
    // In "named stream first", the reader must pass over the resident $DATA named "ads" and take
    // the unnamed non-resident one after it, size 99.
    const Case cases[] = {
        {"resident", RecordBuilder(1).fileName(5, 1, u"a").resident(0x80, std::vector<std::byte>(700)).fixed(), true,
         true, 700},
        {"non-resident", RecordBuilder(1).fileName(5, 1, u"a").nonResident(0x80, runs, 12345).fixed(), true, false,
         12345},
        {"named stream first",
         RecordBuilder(1).resident(0x80, std::vector<std::byte>(10), u"ads").nonResident(0x80, runs, 99).fixed(),
         true, false, 99},
        {"no data attribute", RecordBuilder(1).fileName(5, 1, u"a").fixed(), false, false, 0},
        {"non-resident byte neither 0 nor 1",
         [] {
             auto r = RecordBuilder(1).nonResident(0x80, bytesOf({0x11, 1, 1}), 5).fixed();
             // The first attribute starts at 0x38 and its non-resident byte sits 8 further on. It
             // is patched after the fixups, so the value 2 reaches the reader exactly as written.
             r[0x38 + 8] = std::byte{2};
             return r;
         }(),
         false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DataAttribute data = findUnnamedData(c.record);
        EXPECT_EQ(data.found, c.found);
        EXPECT_EQ(data.resident, c.resident);
        EXPECT_EQ(dataSize(c.record), c.size);
        // Run-list bounds are only meaningful for non-resident data, where runListStart and
        // runListEnd point into the record.
        if (data.found && !data.resident) {
            EXPECT_EQ(DecodeRunList(c.record, data.runListStart, data.runListEnd, 0, 8),
                      (std::vector<RunOfList>{{256, 32}}));
        }
    }
}

TEST(NtfsDateText, ConvertsFiletimeWithoutTimeZone) {
    struct Case {
        std::uint64_t filetime;
        const char* date;
        const char* time;
    };
    // FILETIME counts 100-ns ticks from 1601-01-01, so 0 gives that day. The 1999 value ends in
    // nines, so its fraction of a second must be dropped, not rounded into 2000. The 2000 case
    // checks the leap day. A value with the top bit set gives the "00-ERR-0" text with a zero
    // time.
    const Case cases[] = {
        {kFiletime20130305, "05-MAR-2013", "14:03:58"},
        {125911583999999999ULL, "31-DEC-1999", "23:59:59"},
        {125962560000000000ULL, "29-FEB-2000", "00:00:00"},
        {0, "01-JAN-1601", "00:00:00"},
        {0x8000000000000000ULL, "00-ERR-0", "00:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        EXPECT_EQ(NtfsDateText(c.filetime), c.date);
        EXPECT_EQ(NtfsTimeText(c.filetime), c.time);
    }
}

// --- A hand-built volume ------------------------------------------------------------------------


struct ImageSession {
    // Attaches the image file as a disk and points the session at its physical drive path.
    // endSector becomes the volume end that run lists are trimmed to.
    explicit ImageSession(const std::filesystem::path& image, std::uint64_t endSector) : session(devices) {
        const auto disk = devices.attachDisk(image.string());
        EXPECT_TRUE(disk.has_value());
        session.target.devicePath = device::physicalDrivePath(*disk);
        session.target.target.endSector = endSector;
    }
    // devices is declared before session, so it is fully built when session is constructed from
    // it; swapping the two would hand session an unbuilt map.
    device::DeviceMap devices;
    Session session;
};

// A 1024-sector volume with two sectors per cluster (one record per cluster) whose MFT lies in
// three fragments: clusters 100-107 (records 0-7), 40-43 (records 8-11, before the first) and
// 300-303 (records 12-15).
class NtfsHandBuiltVolume : public ::testing::Test {
protected:
    // Sector 200 is the first sector of cluster 100, where the first MFT fragment begins.
    static constexpr std::uint64_t kSectors = 1024;
    static constexpr std::uint32_t kSpc = 2;
    static constexpr std::uint64_t kMftStart = 200;

    void SetUp() override {
        test::createImage(image, kSectors * 512);
        // With spc 2, this list decodes as 8 clusters at 100, then -60 (0xC4) to cluster 40, then
        // +260 (0x0104) to cluster 300. That gives sectors {200,16}, {80,8} and {600,8}. The real
        // size of 16 records of 1024 bytes matches those 32 sectors, and record 2 is never
        // written.
        const auto mftRuns = bytesOf({0x11, 0x08, 0x64, 0x11, 0x04, 0xC4, 0x21, 0x04, 0x04, 0x01, 0x00});
        put(0, RecordBuilder(1).nonResident(0x80, mftRuns, 16 * 1024).fileName(5, 3, u"$MFT"));
        put(1, RecordBuilder(2).fileName(77, 1, u"Orphan"));  // deleted; its parent is nowhere
        put(3, RecordBuilder(3).fileName(13, 1, u"Early"));   // parent comes later
        put(4, RecordBuilder(3).attributeList({{0x10, 4}, {0x30, 8}}));  // name in record 8
        put(5, RecordBuilder(3).fileName(5, 3, u"."));
        // An attribute at 0x3F8 with length 0x40 reaches past the 1024-byte record end.
        put(6, RecordBuilder(1).padTo(0x3F8).raw(bytesOf({0x80, 0, 0, 0, 0x40, 0, 0, 0})));
        // The run's offset of 0x4000 clusters lies far past the 1024-sector volume, yet the file
        // still gets a row with size 65536.
        put(7, RecordBuilder(1).fileName(9, 1, u"far.bin").nonResident(0x80, bytesOf({0x21, 0x10, 0x00, 0x40}), 65536));
        put(8, RecordBuilder(1).base(4).fileName(5, 1, u"Split"));
        put(9, RecordBuilder(3).fileName(5, 1, u"Photos"));
        put(10, RecordBuilder(2).fileName(9, 1, u"Old"));  // deleted directory
        // A length of 0xFFFFFFF8 cannot fit the record, so the reader must stop here.
        put(11, RecordBuilder(0).raw(bytesOf({0x30, 0, 0, 0, 0xF8, 0xFF, 0xFF, 0xFF})));
        // This run list has no terminator byte; the zero byte nonResident adds ends it.
        put(12, RecordBuilder(0).fileName(9, 2, u"IMG~1.JPG").nonResident(0x80, bytesOf({0x11, 0x04, 0x30}), 12345));
        put(13, RecordBuilder(3).fileName(5, 1, u"Later"));
        // A first attribute at 0x3FF leaves no room for any header, so this record gives no row.
        put(14, RecordBuilder(1).fileName(9, 1, u"x").firstAttribute(0x3FF));
        // The damaged attribute at 0x3F0 with length 0x20 ends past 0x400, but it comes after the
        // name.
        put(15, RecordBuilder(1).fileName(5, 1, u"Deleted.txt").padTo(0x3F0).raw(bytesOf({0x30, 0, 0, 0, 0x20})));
    }

    // Mirrors the three fragments by hand at two sectors per record: record 9 is 80 + 2 * 1 = 82,
    // and record 15 is 600 + 2 * 3 = 606.
    static std::uint64_t sectorOf(std::uint64_t record) {
        if (record < 8) return 200 + 2 * record;
        if (record < 12) return 80 + 2 * (record - 8);
        return 600 + 2 * (record - 12);
    }
    // Writes the on-disk form, with usn over the sector ends, so every read must pass through the
    // fixups. Calling put in a test body after SetUp replaces that record.
    void put(std::uint64_t record, const RecordBuilder& rb) { test::writeAt(image, sectorOf(record) * 512, rb.build()); }

    test::TempDir dir;
    std::filesystem::path image = dir / "vol.img";
};

TEST_F(NtfsHandBuiltVolume, BuildsTheRunListOfAFragmentedMft) {
    UnchangedGuard guard(image);
    ImageSession is(image, kSectors);
    const MftRunList runs = BuildMftRunList(is.session, 0, kMftStart, kSpc);
    EXPECT_EQ(pairs(runs), (RunPairs{{200, 16}, {80, 8}, {600, 8}}));
    for (const std::uint64_t record : {0, 7, 8, 11, 12, 15}) EXPECT_EQ(MftRecordSector(runs, record), sectorOf(record));

    // kMftStart + 4 is the first sector of record 2, which SetUp never writes, so the list cannot
    // start there. The sector-0 call fails the same way.
    EXPECT_TRUE(BuildMftRunList(is.session, 0, kMftStart + 4, kSpc).empty()) << "not a FILE record";
    EXPECT_TRUE(BuildMftRunList(is.session, 0, 0, kSpc).empty());
}

TEST_F(NtfsHandBuiltVolume, CutsTheMftAtTheVolumeEnd) {
    UnchangedGuard guard(image);
    // End sector 620 still covers the last fragment, sectors 600-607. At 604 only 600-603 remain,
    // so that run is cut to 4.
    ImageSession is(image, 620);
    EXPECT_EQ(pairs(BuildMftRunList(is.session, 0, kMftStart, kSpc)), (RunPairs{{200, 16}, {80, 8}, {600, 8}}));
    ImageSession shorter(image, 604);
    EXPECT_EQ(pairs(BuildMftRunList(shorter.session, 0, kMftStart, kSpc)), (RunPairs{{200, 16}, {80, 8}, {600, 4}}));
}

TEST_F(NtfsHandBuiltVolume, FollowsTheAttributeListToExtensionRecords) {
    // Record 0 keeps clusters 100-103 itself; its attribute list names record 2, which holds the
    // extent from VCN 4 on. Each extent's offsets start again from cluster 0.
    put(0, RecordBuilder(1)
               .attributeList({{0x10, 0}, {0x80, 0}, {0x80, 2}})
               .nonResident(0x80, bytesOf({0x11, 0x04, 0x64}), 16 * 1024)
               .fileName(5, 3, u"$MFT"));
    // Record 2's list holds 4 clusters at 40 (0x28), then 4 more at 40 + 4. That gives sectors
    // {80,8} and {88,8}, while lowest VCN 4 places this extent after record 0's four clusters.
    put(2, RecordBuilder(1).base(0).nonResident(0x80, bytesOf({0x11, 0x04, 0x28, 0x11, 0x04, 0x04}), 0, 4));
    UnchangedGuard guard(image);
    ImageSession is(image, kSectors);
    // Record 0's own run becomes {200,8}, and the extension's two runs follow it.
    EXPECT_EQ(pairs(BuildMftRunList(is.session, 0, kMftStart, kSpc)), (RunPairs{{200, 8}, {80, 8}, {88, 8}}));
}

TEST_F(NtfsHandBuiltVolume, WalkBuildsFoldersLostRowsAndFileRows) {
    UnchangedGuard guard(image);
    ImageSession is(image, kSectors);
    Session& s = is.session;
    s.mftRuns = BuildMftRunList(s, 0, kMftStart, kSpc);
    s.recovered.ensureRoot();
    test::ScriptedSink sink;
    WalkMft(s, sink, {});

    // 32 sectors is 16 records of two sectors each. The last progress call reports all of them
    // done.
    EXPECT_EQ(sink.statuses, std::vector<std::string>{"sectors scanned of total 32"});
    ASSERT_FALSE(sink.progressCalls.empty());
    EXPECT_EQ(sink.progressCalls.back(), (std::pair<std::uint64_t, std::uint64_t>{32, 32}));

    // Early waited for Later, which comes after it in the MFT, and was attached after the walk.
    EXPECT_EQ(treePaths(s.recovered), (std::map<std::string, std::string>{{"Root", ""},
                                                                          {"Root/LST_Miscellaneous", ""},
                                                                          {"Root/Split", ""},
                                                                          {"Root/Photos", ""},
                                                                          {"Root/Photos/Old", "*"},
                                                                          {"Root/Later", ""},
                                                                          {"Root/Later/Early", ""}}));
    // findNode looks up by record number. Photos keeps parent record 5 and its $FILE_NAME creation
    // time as its date.
    const NodeId photos = s.recovered.findNode(9);
    ASSERT_NE(photos, kNoNode);
    EXPECT_EQ(s.recovered.folders[photos].parentCluster, 5u);
    EXPECT_EQ(s.recovered.folders[photos].date, kFiletime20130305);

    // Orphan's parent 77 is not in the MFT, so it stays a lost-directory row rather than a folder,
    // and flag 2 gives its deleted mark.
    ASSERT_EQ(s.recovered.LostDirList.rowCount(), 1u);
    const auto& lost = s.recovered.LostDirList.row(0);
    EXPECT_EQ(lost[kLdName], "Orphan");
    EXPECT_EQ(lost[kLdSelf], "1");
    EXPECT_EQ(lost[kLdParent], "77");
    EXPECT_EQ(lost[kLdDate], decimal(kFiletime20130305));
    EXPECT_EQ(lost[kLdType], "FOLDER");
    EXPECT_EQ(lost[kLdDeleted], "1");

    // $MFT, far.bin, the deleted DOS-named file and Deleted.txt, whose damaged last attribute
    // comes after its name; the extension record 8 and the damaged records give no row.
    std::vector<std::string> keys;
    // Column 0 is the key "parent|first sector|", and column 5 must repeat its parent part. For
    // example, far.bin (record 7, parent 9) lies at 200 + 14 = 214, hence "9|214|".
    for (std::size_t r = 0; r < s.NtfsFileTable.rowCount(); ++r) {
        keys.push_back(s.NtfsFileTable.cell(r, 0));
        EXPECT_EQ(s.NtfsFileTable.cell(r, 5), s.NtfsFileTable.cell(r, 0).substr(0, s.NtfsFileTable.cell(r, 0).find('|')));
    }
    // Rows come in record order: $MFT (0), far.bin (7), the deleted IMG~1.JPG (12) and Deleted.txt
    // (15, at 606).
    EXPECT_EQ(keys, (std::vector<std::string>{"5|200|", "9|214|", "9|600|", "5|606|"}));
    EXPECT_TRUE(s.resultsFound);

    // The assembly after the walk puts the orphan under the catch-all, marked through its row.
    ResolveOrphans(s.recovered.LostDirList, kNtfsRootParent);
    AssembleTreeNtfs(s.recovered);
    EXPECT_EQ(treePaths(s.recovered).at("Root/LST_Miscellaneous/Orphan"), "*");
}

// A file whose parent record is gone or now holds a file is listed in the catch-all folder; one
// under a found folder, even a lost one, stays there.
TEST_F(NtfsHandBuiltVolume, FilesWithoutAParentFolderGoToTheCatchAll) {
    put(2, RecordBuilder(0).fileName(1234, 1, u"gone.jpg"));  // parent record never written
    put(14, RecordBuilder(0).fileName(7, 1, u"reused.jpg"));  // parent record 7 is far.bin now
    put(6, RecordBuilder(0).fileName(1, 1, u"kept.jpg"));     // parent is the lost folder "Orphan"
    UnchangedGuard guard(image);
    ImageSession is(image, kSectors);
    Session& s = is.session;
    s.mftRuns = BuildMftRunList(s, 0, kMftStart, kSpc);
    s.recovered.ensureRoot();
    test::ScriptedSink sink;
    WalkMft(s, sink, {});
    ResolveOrphans(s.recovered.LostDirList, kNtfsRootParent);
    AssembleTreeNtfs(s.recovered);
    // Same assembly as the walk test, then MoveOrphanFilesToCatchAll, which takes files whose
    // parent record is no folder into the catch-all.
    MoveOrphanFilesToCatchAll(s);

    // Gives itemList a fresh table with the basic columns before every listing, because
    // ListNtfsFolderFiles adds rows to it. It returns the names in row order.
    const auto names = [&s](std::uint32_t folder) {
        s.itemList = WorkTable(basicItemColumns());
        ListNtfsFolderFiles(s, folder);
        std::vector<std::string> out;
        for (std::size_t r = 0; r < s.itemList.rowCount(); ++r) out.push_back(s.itemList.cell(r, kItName));
        return out;
    };
    // reused.jpg names record 7 as its parent, but that record now holds the file far.bin, so it
    // lands here beside gone.jpg. The expected order follows record numbers, 2 before 14.
    EXPECT_EQ(names(kMiscCluster), (std::vector<std::string>{"gone.jpg", "reused.jpg"}));
    EXPECT_EQ(names(1), std::vector<std::string>{"kept.jpg"});
    EXPECT_EQ(names(9), (std::vector<std::string>{"far.bin", "IMG~1.JPG"}));
}

TEST_F(NtfsHandBuiltVolume, ListingReadsNamesSizesAndDatesOnce) {
    UnchangedGuard guard(image);
    ImageSession is(image, kSectors);
    Session& s = is.session;
    s.mftRuns = BuildMftRunList(s, 0, kMftStart, kSpc);
    test::ScriptedSink sink;
    WalkMft(s, sink, {});
    // The walk stores file rows without decoding their names. The first listing switches decoding
    // on and fills the name, size and date cells.
    EXPECT_FALSE(s.decodeFileNames);

    ListNtfsFolderFiles(s, 9);
    EXPECT_TRUE(s.decodeFileNames);
    EXPECT_EQ(s.fileCount, 2u);
    ASSERT_EQ(s.itemList.rowCount(), 2u);
    const auto& far = s.itemList.row(0);
    EXPECT_EQ(far[kItName], "far.bin");
    EXPECT_EQ(far[kItSize], "65536");
    const auto& img = s.itemList.row(1);
    EXPECT_EQ(img[kItName], "IMG~1.JPG");
    EXPECT_EQ(img[kItType], FileTypeText(".JPG", "IMG~1.JPG"));
    EXPECT_EQ(img[kItSize], "12345");
    EXPECT_EQ(img[kItDate], "05-MAR-2013");
    EXPECT_EQ(img[kItTime], "14:03:58");
    // Hidden1 is the record's first sector (600 for record 12), and Hidden2 its parent record, 9.
    EXPECT_EQ(img[kItHidden1], "600");
    EXPECT_EQ(img[kItHidden2], "9");
    EXPECT_EQ(img[kItHidden3], "0");

    // The second listing takes the stored cells, even with the medium gone.
    const std::size_t row = s.NtfsFileTable.findText(0, "9|600|");
    ASSERT_NE(row, WorkTable::npos);
    EXPECT_EQ(s.NtfsFileTable.cell(row, 1), "IMG~1.JPG");
    EXPECT_EQ(s.NtfsFileTable.cell(row, 2), "12345");
    EXPECT_EQ(s.NtfsFileTable.cell(row, 3), decimal(kFiletime20130305));
    s.itemList.clear();
    // A device path that does not open shows that the second listing's rows come from the stored
    // cells alone.
    s.target.devicePath = "\\\\.\\PhysicalDrive25";
    ListNtfsFolderFiles(s, 9);
    EXPECT_EQ(s.itemList.rowCount(), 2u);

    s.itemList.clear();
    std::stop_source cancelled;
    cancelled.request_stop();
    // With the session's token already stopped, the listing adds no rows, even from stored cells.
    s.stop = cancelled.get_token();
    ListNtfsFolderFiles(s, 9);
    EXPECT_EQ(s.itemList.rowCount(), 0u);
}

TEST_F(NtfsHandBuiltVolume, StopKeepsWhatWasFound) {
    UnchangedGuard guard(image);
    ImageSession is(image, kSectors);
    Session& s = is.session;
    s.mftRuns = BuildMftRunList(s, 0, kMftStart, kSpc);
    s.recovered.ensureRoot();
    std::stop_source stop;
    test::ScriptedSink sink;
    // The first progress report requests the stop, so the walk ends after its first batch of
    // records.
    sink.onProgress = [&](std::uint64_t, std::uint64_t) { stop.request_stop(); };
    WalkMft(s, sink, stop.get_token());

    // Record 0 was taken before the stop was seen; "Root" still gets the catch-all.
    EXPECT_EQ(s.NtfsFileTable.rowCount(), 1u);
    // A stopped walk leaves resultsFound false, even though one row was taken.
    EXPECT_FALSE(s.resultsFound);
    EXPECT_EQ(treePaths(s.recovered),
              (std::map<std::string, std::string>{{"Root", ""}, {"Root/LST_Miscellaneous", ""}}));
}

TEST_F(NtfsHandBuiltVolume, DeviceThatDoesNotOpenFindsNothing) {
    ImageSession is(image, kSectors);
    Session& s = is.session;
    // MFT runs are set by hand, so the walk has records to read. Only the device failing to open
    // can explain the empty results below.
    s.mftRuns = {{200, 16}};
    s.target.devicePath = "\\\\.\\PhysicalDrive25";
    s.recovered.ensureRoot();
    test::ScriptedSink sink;
    WalkMft(s, sink, {});
    EXPECT_TRUE(s.NtfsFileTable.empty());
    EXPECT_TRUE(s.recovered.folders.empty());
    EXPECT_TRUE(BuildMftRunList(s, 0, kMftStart, kSpc).empty());
    EXPECT_FALSE(ReadFileName(s, kMftStart, 3).found);
}

TEST_F(NtfsHandBuiltVolume, ReadFileNameNamesDirectoriesOnly) {
    UnchangedGuard guard(image);
    ImageSession is(image, kSectors);
    // The third argument is the namespace. Record 9 holds a Win32 name (1), so the directory reads
    // as "Photos" with parent 5.
    const FileNameInfo dirName = ReadFileName(is.session, sectorOf(9), 1);
    EXPECT_TRUE(dirName.found);
    EXPECT_EQ(dirName.name, "Photos");
    EXPECT_EQ(dirName.parent, 5u);
    // Record 12 is a file with only a DOS name (2). It is found with its parent and time, but its
    // name stays empty, since ReadFileName names directories only.
    const FileNameInfo fileName = ReadFileName(is.session, sectorOf(12), 2);
    EXPECT_TRUE(fileName.found);
    EXPECT_EQ(fileName.name, "");
    EXPECT_EQ(fileName.parent, 9u);
    EXPECT_EQ(fileName.creationTime, kFiletime20130305);
    // Asking that record for a Win32 name finds nothing, because it holds no such attribute.
    EXPECT_FALSE(ReadFileName(is.session, sectorOf(12), 1).found);
}

// --- A volume made by mkntfs and filled through the NTFS driver ---------------------------------

struct FlsEntry {
    // record is the MFT record number, parent the record of the containing directory
    // (kNtfsRootParent at top level), and deleted the '*' mark fls prints.
    std::uint32_t record;
    std::uint32_t parent;
    bool deleted;
};

// Directories and files as fls lists them, by path.
std::map<std::string, FlsEntry> flsEntries(const std::filesystem::path& image, char kind) {
    std::map<std::string, FlsEntry> out;
    std::map<std::string, std::uint32_t> recordOfPath;
    std::istringstream lines(test::runOutput("fls -r -p " + image.string()));
    // m[2] is the type letter after the slash, compared against kind. m[3] matches only for
    // deleted entries. [^:]* skips whatever follows the record number up to the colon, and m[5] is
    // the full path printed by -p.
    const std::regex line(R"(^(.)/(.) (\* )?(\d+)[^:]*:\t(.*)$)");
    std::string text;
    std::vector<std::tuple<std::string, char, FlsEntry>> all;
    while (std::getline(lines, text)) {
        std::smatch m;
        if (!std::regex_match(text, m, line)) continue;
        const std::string path = m[5];
        // Paths holding '$' are system entries, which the comparison with the walk leaves out as
        // well.
        if (path.find('$') != std::string::npos) continue;
        const char type = m[2].str()[0];
        const auto record = static_cast<std::uint32_t>(std::stoul(m[4]));
        // recordOfPath keeps entries of both kinds, so a file's parent directory can be found. If
        // a path appears twice, the later line wins, and at() below throws for a parent path that
        // never appeared.
        recordOfPath[path] = record;
        all.emplace_back(path, type, FlsEntry{record, 0, m[3].matched});
    }
    // Parents are resolved in a second pass, once every path is known. A path without '/' gets
    // kNtfsRootParent, the value the reader reports for root children.
    for (auto& [path, type, entry] : all) {
        if (type != kind) continue;
        const auto slash = path.rfind('/');
        entry.parent = slash == std::string::npos ? kNtfsRootParent : recordOfPath.at(path.substr(0, slash));
        out[path] = entry;
    }
    return out;
}

// "$FILE_NAME ... Created:" of istat, as "DD-MON-YYYY HH:MM:SS".
std::string istatFileNameCreated(const std::filesystem::path& image, std::uint32_t record) {
    // -z UTC prints times in UTC, matching the reader's date text, which applies no time zone.
    // Starting the search at the $FILE_NAME heading and matching lazily takes the first Created:
    // line after it, never one printed before.
    const std::string out = test::runOutput("istat -z UTC " + image.string() + " " + std::to_string(record));
    std::smatch m;
    const std::regex created(R"(\$FILE_NAME Attribute Values:[\s\S]*?Created:\s+(\d{4})-(\d\d)-(\d\d) (\d\d:\d\d:\d\d))");
    // Returning a message instead of throwing makes the EXPECT_EQ fail with readable text.
    if (!std::regex_search(out, m, created)) return "no time in istat output";
    static const char* kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    // Reorders YYYY-MM-DD into DD-MON-YYYY; m[2] runs 01..12, so the month index is 0..11.
    // "2013-03-05 14:03:58" becomes "05-MAR-2013 14:03:58".
    return m[3].str() + "-" + kMonths[std::stoi(m[2]) - 1] + "-" + m[1].str() + " " + m[4].str();
}

class NtfsRealVolume : public ::testing::Test {
protected:
    void SetUp() override {
        // Filled through a FUSE mount of the image (no kernel driver, nothing outside the temp
        // folder is touched); machines without FUSE skip these cases.
        if (std::system("command -v fls >/dev/null") != 0) GTEST_SKIP() << "needs sleuthkit";
        std::string why;
        // IMG_0001.JPG gets 5000 random bytes and note.txt the 10 bytes of "short note", the sizes
        // checked later. Trash and Gone are removed to leave deleted directories, and Late/Early
        // is made last.
        const bool made = test::makeNtfsVolume(
            image, 32,
            "mkdir -p DCIM/100CANON Docs/Old Gone Late && head -c 5000 /dev/urandom > DCIM/100CANON/IMG_0001.JPG && "
            "printf 'short note' > Docs/note.txt && mkdir -p Trash/Sub && printf x > Trash/Sub/lost.txt && "
            "rm -rf Trash && rmdir Gone && mkdir Late/Early",
            why);
        if (!made) GTEST_SKIP() << why;

        // Boot-sector byte 13 is sectors per cluster, and the le64 at 0x30 is the MFT's first
        // cluster. So mftStart is a sector counted from the start of the image.
        const auto boot = test::readAt(image, 0, 512);
        spc = u8(boot[13]);
        mftStart = ByteReader(boot).le64(0x30).value() * spc;
    }

    test::TempDir dir;
    std::filesystem::path image = dir / "vol.img";
    std::uint32_t spc = 0;
    std::uint64_t mftStart = 0;
};

TEST_F(NtfsRealVolume, WalkFindsEveryFolderAndFileThatFlsFinds) {
    UnchangedGuard guard(image);
    // 32 * 2048 sectors of 512 bytes is 32 MiB.
    ImageSession is(image, 32 * 2048);
    Session& s = is.session;
    s.mftRuns = BuildMftRunList(s, 0, mftStart, spc);
    ASSERT_FALSE(s.mftRuns.empty());
    // The first run must begin at the MFT location taken from the boot sector.
    EXPECT_EQ(s.mftRuns.front().start, mftStart);
    s.recovered.ensureRoot();
    test::ScriptedSink sink;
    WalkMft(s, sink, {});

    // Every directory fls shows is a folder (or, when its parent comes later, a lost row), with its
    // record number, parent and deleted mark.
    std::map<std::string, FlsEntry> found;
    // found is keyed by the bare name, so the comparison relies on this volume's directory names
    // being unique. $-named system folders and the catch-all are skipped.
    for (const FolderNode& node : s.recovered.folders)
        if (node.selfCluster != kMiscCluster && node.name[0] != '$')
            found[node.name] = {node.selfCluster, node.parentCluster, node.deleted != 0};
    const WorkTable& lost = s.recovered.LostDirList;
    for (std::size_t r = 0; r < lost.rowCount(); ++r)
        found[lost.cell(r, kLdName)] = {static_cast<std::uint32_t>(lost.u64At(r, kLdSelf)),
                                        static_cast<std::uint32_t>(lost.u64At(r, kLdParent)),
                                        lost.cell(r, kLdDeleted) == "1"};
    const auto dirs = flsEntries(image, 'd');
    // The counts must agree before the per-name checks, so an extra or missing folder fails here.
    ASSERT_EQ(found.size(), dirs.size());
    for (const auto& [path, entry] : dirs) {
        SCOPED_TRACE(path);
        const std::string name = path.substr(path.rfind('/') + 1);
        ASSERT_EQ(found.count(name), 1u);
        EXPECT_EQ(found[name].record, entry.record);
        EXPECT_EQ(found[name].parent, entry.parent);
        EXPECT_EQ(found[name].deleted, entry.deleted);
    }
    // Early reuses the record of a folder removed before its parent was made: attached after the walk.
    EXPECT_TRUE(lost.empty());

    ResolveOrphans(s.recovered.LostDirList, kNtfsRootParent);
    AssembleTreeNtfs(s.recovered);
    const auto paths = treePaths(s.recovered);
    for (const char* p : {"Root/DCIM/100CANON", "Root/Docs/Old", "Root/Late/Early", "Root/LST_Miscellaneous"})
        EXPECT_EQ(paths.count(p), 1u) << p;
    // Trash and Trash/Sub were removed with rm -rf, so they come back marked deleted.
    EXPECT_EQ(paths.at("Root/Trash"), "*");
    EXPECT_EQ(paths.at("Root/Trash/Sub"), "*");

    // Every file fls shows is listed in its folder with its size and creation time.
    const std::map<std::string, std::uint64_t> sizes = {
        {"DCIM/100CANON/IMG_0001.JPG", 5000}, {"Docs/note.txt", 10}, {"Trash/Sub/lost.txt", 1}};
    const auto files = flsEntries(image, 'r');
    ASSERT_EQ(files.size(), sizes.size());
    // Each fls file is found by listing its parent folder, which holds only that file in this
    // volume. itemList and fileCount are reset each time because listing adds to them.
    for (const auto& [path, entry] : files) {
        SCOPED_TRACE(path);
        s.itemList.clear();
        s.fileCount = 0;
        ListNtfsFolderFiles(s, entry.parent);
        ASSERT_EQ(s.itemList.rowCount(), 1u);
        const auto& row = s.itemList.row(0);
        EXPECT_EQ(row[kItName], path.substr(path.rfind('/') + 1));
        EXPECT_EQ(row[kItSize], decimal(sizes.at(path)));
        // The row's date and time, joined with a blank, must equal istat's $FILE_NAME creation
        // time.
        EXPECT_EQ(row[kItDate] + " " + row[kItTime], istatFileNameCreated(image, entry.record));
        // Hidden1 is checked against MftRecordSector, tying the listing to the run list built from
        // the boot sector.
        EXPECT_EQ(row[kItHidden1], decimal(MftRecordSector(s.mftRuns, entry.record)));
        EXPECT_EQ(row[kItHidden2], decimal(entry.parent));
        EXPECT_EQ(s.fileCount, 1u);
    }
}

} // namespace
} // namespace snapmend::fsrecovery::ntfs
