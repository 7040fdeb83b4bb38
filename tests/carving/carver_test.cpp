#include "carving/carver.h"

#include <gtest/gtest.h>
#include <random>

#include "tests/support/fault_source.h"
#include "tests/support/scripted_sink.h"
#include "tests/support/test_media.h"

namespace snapmend::carving {
namespace {

using test::TempDir;
constexpr std::uint64_t kS = 512;

FileType1 rec(const std::string& ext, std::uint64_t maxSize, const std::vector<int>& sig, int offset) {
    FileType1 r;
    r.extension = ext;
    r.maxSizeText = std::to_string(maxSize);
    r.headerOffset = offset;
    for (std::size_t i = 0; i < sig.size(); ++i) r.signature[i] = sig[i];
    r.signatureLength = static_cast<int>(sig.size());
    r.firstByte = sig.empty() ? 0 : sig[0];
    return r;
}

SignatureSet setOf(std::vector<FileType1> records) {
    SignatureSet s;
    for (auto& r : records) s.add(std::move(r));
    return s;
}

const std::vector<int> kJpg = {0xFF, 0xD8, 0xFF};
const std::vector<int> kPng = {0x89, 'P', 'N', 'G'};

void put(const std::filesystem::path& image, std::uint64_t offset, const std::vector<int>& bytes) {
    std::vector<std::byte> b;
    for (int v : bytes) b.push_back(std::byte(v));
    test::writeAt(image, offset, b);
}

// An image of filler bytes that match no signature, so every byte of a carved file can be checked.
void fillerImage(const std::filesystem::path& image, std::uint64_t bytes) {
    std::vector<std::byte> data(bytes);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::byte(0x20 + (i * 7 + i / 512) % 64);
    test::createImage(image, 0);
    test::writeAt(image, 0, data);
}

struct Carved {
    CarveScanResult result;
    std::vector<CarvedFile> files;
};

struct Scanner {
    TempDir dir;
    std::filesystem::path image = dir / "card.img";
    device::DeviceMap devices;
    test::ScriptedSink sink;
    std::size_t windowsPerRead = 16;
    std::size_t readers = 2;
    bool trim = false;
    std::size_t keepHead = 0;
    CarvedFileCreator create;
    std::shared_ptr<test::FaultSource> fault;  // set by faulty(): reads go through it

    // Attached by its path, as the program attaches a card, so the map can open it again.
    test::FaultSource& faulty() {
        fault = freshFault();
        devices.provideSource(image.string(), fault);
        EXPECT_TRUE(devices.attachDisk(image.string()));
        return *fault;
    }
    // The card as a new open of it gives it.
    std::shared_ptr<test::FaultSource> freshFault() {
        auto opened = device::openSectorSource(image.string());
        EXPECT_TRUE(opened);
        return std::make_shared<test::FaultSource>(*opened);
    }

    Carved carve(const SignatureSet& set, CarveMode mode, std::uint64_t first, std::uint64_t last,
                 std::stop_source stop = {}) {
        if (devices.disks().empty()) {
            EXPECT_TRUE(devices.attachDisk(image.string()));
        }
        CarvedNamer namer(mode);
        CarvedOutputTree out((dir / "out").string(), mode, create);
        Carved c;
        CarveScanRequest req;
        req.devices = &devices;
        req.devicePath = device::DevicePathTable[0];
        req.firstSector = first;
        req.lastSector = last;
        req.mode = mode;
        req.set = &set;
        req.namer = &namer;
        req.output = &out;
        req.windowsPerRead = windowsPerRead;
        req.readers = readers;
        req.trim = trim;
        req.keepHead = keepHead;
        req.closeFile = [&](const CarvedFile& f) { c.files.push_back(f); };
        test::UnchangedGuard guard(image);
        c.result = CarveScan(req, sink, stop.get_token());
        return c;
    }
    std::vector<std::byte> imageBytes(std::uint64_t offset, std::size_t len) { return test::readAt(image, offset, len); }
    std::vector<std::byte> fileBytes(const CarvedFile& f) {
        return test::readAt(f.savedPath, 0, static_cast<std::size_t>(std::filesystem::file_size(f.savedPath)));
    }
};

TEST(CarveScan, FileExtentsFollowHeadersAndMaximumSizes) {
    struct Case {
        const char* what;
        std::uint64_t maxSize;
        int headerOffset;
        std::vector<std::uint64_t> headerSectors;  // JPG headers
        std::vector<std::uint64_t> sizes;          // expected carved sizes, in order
    } cases[] = {
        {"signature at offset 5 starts the file at its sector", 10000000, 5, {1000}, {(4096 - 1000) * kS}},
        {"a header 3 sectors later ends the first file", 10000000, 1, {10, 13}, {1536, (4096 - 13) * kS}},
        {"maximum size cuts back to a window boundary", 300000, 1, {512}, {262144}},
        {"the next header ends a file before any size check", 100000, 1, {512, 512 + 392}, {200704, 61440}},
        {"a file found mid-window keeps only whole windows", 300000, 1, {700}, {(1024 - 700) * kS}},
    };
    for (const auto& c : cases) {
        Scanner s;
        fillerImage(s.image, 4096 * kS);
        for (auto sector : c.headerSectors)
            put(s.image, sector * kS + static_cast<std::uint64_t>(c.headerOffset - 1), kJpg);
        const auto set = setOf({rec(".jpg", c.maxSize, kJpg, c.headerOffset)});
        const auto carved = s.carve(set, CarveMode::Photo, 0, 4095);
        ASSERT_EQ(carved.files.size(), c.sizes.size()) << c.what;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            const auto& f = carved.files[i];
            EXPECT_EQ(f.bytes, c.sizes[i]) << c.what;
            EXPECT_EQ(f.startSector, c.headerSectors[i]) << c.what;
            EXPECT_EQ(s.fileBytes(f), s.imageBytes(f.startSector * kS, static_cast<std::size_t>(c.sizes[i]))) << c.what;
        }
        EXPECT_EQ(carved.files[0].fileName, "GNDR00001.jpg");
    }
}

TEST(CarveScan, SameSectorMatchesPhotoTakesFirstVideoRawTakeAll) {
    for (const auto mode : {CarveMode::Photo, CarveMode::Raw}) {
        Scanner s;
        fillerImage(s.image, 2048 * kS);
        put(s.image, 100 * kS, {0x49, 0x49, 0x2A, 0x00});
        put(s.image, 300 * kS, {0x49, 0x49, 0x2A, 0x00});
        const auto set = setOf({rec(".NEF", 1 << 30, {0x49, 0x49, 0x2A}, 1), rec(".DNG", 1 << 30, {0x49, 0x49}, 1)});
        const auto carved = s.carve(set, mode, 0, 2047);
        std::vector<std::string> names;
        for (const auto& f : carved.files) names.push_back(f.fileName + "@" + std::to_string(f.startSector) + ":" +
                                                           std::to_string(f.bytes));
        if (mode == CarveMode::Photo)
            EXPECT_EQ(names, (std::vector<std::string>{"GNDR00001.NEF@100:102400", "GNDR00002.NEF@300:894976"}));
        else
            EXPECT_EQ(names, (std::vector<std::string>{"NEF00001.NEF@100:102400", "DNG00001.DNG@100:102400",
                                                       "NEF00002.NEF@300:894976", "DNG00002.DNG@300:894976"}));
    }
}

// Each file ends where the next begins, across windows, reads of every size and any number of
// readers: carved back to back, the files are the medium itself from the first header on.
TEST(CarveScan, FilesTileTheMediumAcrossWindowsAndReads) {
    for (const auto& [perRead, readers] : {std::pair<std::size_t, std::size_t>{1, 1}, {3, 1}, {16, 1}, {1, 3}, {3, 2}}) {
        SCOPED_TRACE(testing::Message() << perRead << " windows per read, " << readers << " readers");
        Scanner s;
        s.windowsPerRead = perRead;
        s.readers = readers;
        std::mt19937 rng(7);
        std::vector<std::byte> data(3 * 1024 * 1024 + 300);  // not a whole number of sectors
        for (auto& b : data) b = std::byte(rng() & 0xFF);
        test::createImage(s.image, 0);
        test::writeAt(s.image, 0, data);
        const auto set = setOf({rec(".bin", 1ull << 40, {0xAB}, 1), rec(".bin", 1ull << 40, {0xCD, 0x01}, 77)});
        const auto carved = s.carve(set, CarveMode::Video, 0, data.size() / kS);
        ASSERT_FALSE(carved.files.empty());
        std::vector<std::byte> joined;
        for (const auto& f : carved.files) {
            const auto bytes = s.fileBytes(f);
            joined.insert(joined.end(), bytes.begin(), bytes.end());
        }
        const std::uint64_t from = carved.files.front().startSector * kS;
        ASSERT_EQ(joined.size(), data.size() - from) << perRead;
        EXPECT_TRUE(std::equal(joined.begin(), joined.end(), data.begin() + static_cast<std::ptrdiff_t>(from)));
    }
}

TEST(CarveScan, NothingPastTheEndOfTheMediumIsCarved) {
    // Three windows read one at a time through two buffers: the last, short window reuses the
    // first one's buffer, whose header at sector 200 must not come back at sector 1224.
    Scanner s;
    s.windowsPerRead = 1;
    fillerImage(s.image, 1100 * kS + 100);
    put(s.image, 200 * kS, kJpg);
    put(s.image, 1050 * kS, kJpg);
    const auto set = setOf({rec(".jpg", 1 << 30, kJpg, 1)});
    const auto carved = s.carve(set, CarveMode::Photo, 0, 2000);  // a range beyond the medium too
    ASSERT_EQ(carved.files.size(), 2u);
    EXPECT_EQ(carved.files[1].startSector, 1050u);
    EXPECT_EQ(carved.files[1].bytes, 50 * kS + 100);
    EXPECT_FALSE(carved.result.stopped);
}

// The buffer past the medium's last byte holds zeros (or an earlier read's bytes): a signature
// that needs any byte there must not match, even one made of zeros.
TEST(CarveScan, SignatureCutByTheEndOfTheMediumDoesNotMatch) {
    struct Case {
        const char* what;
        std::vector<int> sig;
        int headerOffset;
        std::uint64_t mediumBytes;  // the signature is written from the last sector's offset on
        bool found;
    } cases[] = {
        {"whole signature in the last bytes", {0xFF, 0xD8, 0x00}, 1, 1100 * kS + 3, true},
        {"last byte of the signature past the end", {0xFF, 0xD8, 0x00}, 1, 1100 * kS + 2, false},
        {"first byte past the end", {0x00, 0x00}, 5, 1100 * kS + 4, false},
        {"at a later offset, whole", {0x00, 0x00}, 5, 1100 * kS + 6, true},
    };
    for (const auto& c : cases) {
        for (const std::size_t perRead : {1, 16}) {
            Scanner s;
            s.windowsPerRead = perRead;
            fillerImage(s.image, c.mediumBytes);
            // Window 0 holds the same signature at the same place, so a reused buffer would hold it too.
            std::vector<int> head(c.sig);
            put(s.image, 76 * kS + static_cast<std::uint64_t>(c.headerOffset - 1), head);
            const std::uint64_t at = 1100 * kS + static_cast<std::uint64_t>(c.headerOffset - 1);
            for (std::size_t i = 0; i < c.sig.size() && at + i < c.mediumBytes; ++i)
                put(s.image, at + i, {c.sig[i]});
            const auto carved = s.carve(setOf({rec(".x", 1ull << 40, c.sig, c.headerOffset)}), CarveMode::Raw, 0, 4095);
            ASSERT_FALSE(carved.files.empty()) << c.what;
            EXPECT_EQ(carved.files.front().startSector, 76u) << c.what;
            EXPECT_EQ(carved.files.back().startSector == 1100, c.found) << c.what << " perRead " << perRead;
        }
    }
}

TEST(CarveScan, SignatureCrossingIntoTheNextWindowIsFound) {
    for (const std::size_t perRead : {1, 16}) {
        Scanner s;
        s.windowsPerRead = perRead;
        fillerImage(s.image, 2048 * kS);
        // Header offset 510 with a 6-byte signature: the signature of the window's last sector
        // ends in the next window.
        const std::vector<int> sig = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
        put(s.image, 511 * kS + 509, sig);
        const auto carved = s.carve(setOf({rec(".x", 1 << 30, sig, 510)}), CarveMode::Raw, 0, 2047);
        ASSERT_EQ(carved.files.size(), 1u) << perRead;
        EXPECT_EQ(carved.files[0].startSector, 511u);
    }
}

TEST(CarveScan, StopKeepsWhatPreviousWindowsGave) {
    Scanner s;
    fillerImage(s.image, 8192 * kS);
    put(s.image, 10 * kS, kJpg);
    std::stop_source stop;
    // Stop is pressed while the first window's bytes are being written.
    s.create = [&](const std::string& path) {
        stop.request_stop();
        return createExclusive(path);
    };
    const auto carved = s.carve(setOf({rec(".jpg", 1 << 30, kJpg, 1)}), CarveMode::Photo, 0, 8191, stop);
    EXPECT_TRUE(carved.result.stopped);
    ASSERT_EQ(carved.files.size(), 1u);
    EXPECT_EQ(carved.files[0].bytes, (512 - 10) * kS);
    EXPECT_EQ(s.fileBytes(carved.files[0]), s.imageBytes(10 * kS, (512 - 10) * kS));
}

// A JPEG of n bytes: SOI, APP0, a scan of filler bytes, EOI.
std::vector<int> jpegOf(std::size_t n) {
    std::vector<int> j = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x4A, 0x46, 0xFF, 0xDA, 0x00, 0x03, 0x00};
    while (j.size() + 2 < n) j.push_back(0x41);
    j.push_back(0xFF);
    j.push_back(0xD9);
    return j;
}

// With trim, a file stops at its structural end when that comes first; otherwise it keeps the
// next-header and maximum-size rule. Either way the trimmed file is a prefix of the untrimmed one
// and names, order and counts stay the same.
TEST(CarveScan, TrimEndsFilesWhereTheirFormatEnds) {
    const std::vector<int> kJfif = {0xFF, 0xD8, 0xFF, 0xE0};
    struct Case {
        const char* what;
        CarveMode mode;
        std::uint64_t maxSize;
        std::vector<std::pair<std::uint64_t, std::vector<int>>> files;  // sector, bytes
        std::vector<std::uint64_t> trimmed;                               // expected sizes
    } cases[] = {
        {"each photo ends at its EOI, in and across windows", CarveMode::Photo, 1 << 30,
         {{10, jpegOf(1000)}, {20, jpegOf(300000)}, {1100, jpegOf(5000)}}, {1000, 300000, 5000}},
        {"the next header comes first", CarveMode::Photo, 1 << 30, {{10, jpegOf(3000)}, {12, jpegOf(700)}}, {1024, 700}},
        {"the maximum size comes first", CarveMode::Photo, 300000, {{10, jpegOf(400000)}}, {(512 - 10) * kS}},
        {"no EOI: the old rule", CarveMode::Photo, 1 << 30, {{10, kJfif}, {30, jpegOf(900)}}, {20 * kS, 900}},
        {"two records at one sector are both trimmed", CarveMode::Raw, 1 << 30, {{10, jpegOf(2000)}}, {2000, 2000}},
    };
    // One window per read: a structure is read partly from the read buffer, partly from the device.
    for (const std::size_t perRead : {1, 16})
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << ", " << perRead << " windows per read");
        Scanner s;
        s.windowsPerRead = perRead;
        fillerImage(s.image, 4096 * kS);
        for (const auto& [sector, bytes] : c.files) put(s.image, sector * kS, bytes);
        auto set = setOf({rec(".jpg", c.maxSize, kJfif, 1)});
        if (c.mode == CarveMode::Raw) set.add(rec(".jfif", c.maxSize, {0xFF, 0xD8}, 1));
        const auto whole = s.carve(set, c.mode, 0, 4095);
        s.trim = true;
        const auto trimmed = s.carve(set, c.mode, 0, 4095);
        ASSERT_EQ(trimmed.files.size(), c.trimmed.size());
        ASSERT_EQ(whole.files.size(), trimmed.files.size());
        for (std::size_t i = 0; i < c.trimmed.size(); ++i) {
            const auto& t = trimmed.files[i];
            EXPECT_EQ(t.bytes, c.trimmed[i]) << i;
            // The second run into the same destination writes each name's first "_dd_N" variant.
            std::string second = whole.files[i].fileName;
            second.insert(second.rfind('.'), "_dd_1");
            EXPECT_EQ(t.fileName, second);
            EXPECT_EQ(t.startSector, whole.files[i].startSector);
            const auto w = s.fileBytes(whole.files[i]);
            const auto b = s.fileBytes(t);
            ASSERT_EQ(b.size(), t.bytes);
            ASSERT_LE(b.size(), w.size());
            EXPECT_TRUE(std::equal(b.begin(), b.end(), w.begin())) << i;
        }
    }
}

class FailingOutput final : public saving::OutputFile {
public:
    explicit FailingOutput(std::uint64_t& room) : m_room(room) {}
    int write(std::span<const std::byte> data, std::size_t& written) override {
        written = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), m_room));
        m_room -= written;
        return written < data.size() ? ENOSPC : 0;
    }
    int close() override { return 0; }

private:
    std::uint64_t& m_room;
};

TEST(CarveScan, FullDestinationStopsWithTheMessageAndKeepsOnlyWholeFiles) {
    Scanner s;
    fillerImage(s.image, 4096 * kS);
    for (std::uint64_t sector : {10, 20, 2000}) put(s.image, sector * kS, kJpg);
    std::uint64_t room = 300000;
    std::vector<std::string> created;
    s.create = [&](const std::string& path) {
        created.push_back(path);
        return saving::OpenedOutput{std::make_unique<FailingOutput>(room), 0};
    };
    const auto carved = s.carve(setOf({rec(".jpg", 1 << 30, kJpg, 1)}), CarveMode::Photo, 0, 4095);
    EXPECT_TRUE(carved.result.stopped);
    EXPECT_TRUE(carved.result.destinationFailed);
    ASSERT_EQ(carved.files.size(), 1u);  // the second one, cut by the full destination, is not handed over
    EXPECT_EQ(carved.files[0].bytes, 10 * kS);
    EXPECT_EQ(carved.result.filesRemoved, 1u);
    EXPECT_EQ(created.size(), 2u);  // the third header is never reached
    ASSERT_EQ(s.sink.messages.size(), 1u);
    EXPECT_EQ(s.sink.messages[0].text.rfind(std::string(saving::kDiskFullMessage), 0), 0u);
}

// Shows an image in place, as an image file in memory is shown, until the file is cut short:
// from then on every view it gave says its bytes are gone.
class InPlaceSource final : public device::SectorSource {
public:
    explicit InPlaceSource(std::shared_ptr<const device::SectorSource> inner) : m_inner(std::move(inner)) {}
    std::uint64_t sizeBytes() const override { return m_inner->sizeBytes(); }
    device::ReadResult readAt(std::uint64_t offset, std::span<std::byte> out) const override {
        return m_inner->readAt(offset, out);
    }
    std::unique_ptr<device::MappedBytes> mapResident(std::uint64_t offset, std::size_t length) const override {
        auto view = std::make_unique<View>(*this, length);
        if (m_inner->readAt(offset, view->data).bytes != length) return nullptr;
        return view;
    }
    void cutShort() { m_cut = true; }

private:
    struct View final : device::MappedBytes {
        View(const InPlaceSource& s, std::size_t n) : source(s), data(n) {}
        std::span<const std::byte> bytes() const override { return data; }
        bool intact() const override { return !source.m_cut; }
        const InPlaceSource& source;
        std::vector<std::byte> data;
    };
    std::shared_ptr<const device::SectorSource> m_inner;
    std::atomic<bool> m_cut{false};
};

// An image file cut short while it is carved in place ends the scan as a lost medium, with a
// message naming it; the file being carved then is not kept, the ones closed before are.
TEST(CarveScan, ImageCutShortUnderTheScanEndsItAsALostMedium) {
    Scanner s;
    s.readers = 1;
    s.windowsPerRead = 1;
    fillerImage(s.image, 8192 * kS);
    for (std::uint64_t sector : {10, 600, 1200}) put(s.image, sector * kS, kJpg);
    auto opened = device::openSectorSource(s.image.string());
    ASSERT_TRUE(opened);
    auto source = std::make_shared<InPlaceSource>(*opened);
    ASSERT_TRUE(s.devices.attachSource(source, s.image.string()));
    // The first file closes when the second header is found, in the third window.
    const auto carved = [&] {
        CarvedNamer namer(CarveMode::Photo);
        CarvedOutputTree out((s.dir / "out").string(), CarveMode::Photo, s.create);
        const auto set = setOf({rec(".jpg", 1 << 30, kJpg, 1)});
        Carved c;
        CarveScanRequest req;
        req.devices = &s.devices;
        req.devicePath = device::DevicePathTable[0];
        req.firstSector = 0;
        req.lastSector = 8191;
        req.mode = CarveMode::Photo;
        req.set = &set;
        req.namer = &namer;
        req.output = &out;
        req.windowsPerRead = 1;
        req.readers = 1;
        req.closeFile = [&](const CarvedFile& f) {
            c.files.push_back(f);
            source->cutShort();
        };
        c.result = CarveScan(req, s.sink, {});
        return c;
    }();
    EXPECT_TRUE(carved.result.mediumLost);
    EXPECT_TRUE(carved.result.stopped);
    EXPECT_LT(carved.result.sectorsScanned, 8192u);
    ASSERT_EQ(carved.files.size(), 1u);
    EXPECT_EQ(carved.files[0].bytes, (600 - 10) * kS);
    EXPECT_EQ(carved.result.filesRemoved, 1u);
    ASSERT_EQ(s.sink.messages.size(), 1u);
    EXPECT_NE(s.sink.messages[0].text.find("cannot read " + std::string(device::DevicePathTable[0])), std::string::npos)
        << s.sink.messages[0].text;
}

// The first bytes each file hands over are the saved file's own, gathered across reads and
// windows, and all of a file shorter than asked for.
TEST(CarveScan, HandsOverEachFilesFirstBytes) {
    Scanner s;
    s.windowsPerRead = 1;
    s.keepHead = 200000;  // more than a window, less than the second file
    fillerImage(s.image, 4096 * kS);
    for (std::uint64_t sector : {100, 120, 1000}) put(s.image, sector * kS, kJpg);
    const auto set = setOf({rec(".jpg", 10000000, kJpg, 1)});
    const auto carved = s.carve(set, CarveMode::Photo, 0, 4095);
    ASSERT_EQ(carved.files.size(), 3u);
    for (const auto& f : carved.files) {
        const auto saved = s.fileBytes(f);
        const std::size_t want = std::min<std::size_t>(saved.size(), s.keepHead);
        EXPECT_EQ(f.head, std::vector<std::byte>(saved.begin(), saved.begin() + std::ptrdiff_t(want))) << f.fileName;
    }
    EXPECT_EQ(carved.files[0].head.size(), 20 * kS);
    EXPECT_EQ(carved.files[1].head.size(), s.keepHead);
    // Nothing is kept unless asked for.
    Scanner plain;
    fillerImage(plain.image, 1024 * kS);
    put(plain.image, 10 * kS, kJpg);
    for (const auto& f : plain.carve(set, CarveMode::Photo, 0, 1023).files) EXPECT_TRUE(f.head.empty());
}

TEST(CarveScan, DeviceThatDoesNotOpenAsksAndGivesUp) {
    struct Case {
        std::deque<Answer> answers;
        std::size_t questions;
    } cases[] = {
        {{Answer::No}, 1},                           // Cancel Searching
        {{Answer::Yes, Answer::No, Answer::No}, 3},  // one Retry, then Cancel
        {{Answer::Yes, Answer::Yes}, 2},             // Retry for the rest: bounded, no more questions
    };
    for (const auto& c : cases) {
        device::DeviceMap devices;
        test::ScriptedSink sink;
        sink.answers = c.answers;
        TempDir dir;
        const auto set = setOf({rec(".jpg", 100, kJpg, 1)});
        CarvedNamer namer(CarveMode::Photo);
        CarvedOutputTree out(dir.path().string(), CarveMode::Photo);
        CarveScanRequest req;
        req.devices = &devices;
        req.devicePath = device::DevicePathTable[3];
        req.lastSector = 100;
        req.set = &set;
        req.namer = &namer;
        req.output = &out;
        const auto result = CarveScan(req, sink, {});
        EXPECT_TRUE(result.deviceUnavailable);
        EXPECT_EQ(sink.questions.size(), c.questions);
        EXPECT_EQ(sink.questions[0], kMediaRemovedQuestion);
    }
}

// A bad sector costs only itself: the readable sectors after it in the same read are carved, no
// question is asked, and the file over it is reported as holding unreadable bytes.
TEST(CarveScan, BadSectorsCostOnlyThemselves) {
    constexpr std::uint64_t kSectors = 300000;  // more than a window-size of sectors past the failures
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> bad;  // first sector, count
        std::size_t windowsPerRead;
        std::uint64_t windows;  // windows with unreadable sectors
    } cases[] = {
        {"one sector mid-window", {{600, 1}}, 16, 1},
        {"a run and a single sector in two windows", {{600, 4}, {1100, 1}}, 16, 2},
        {"across a read boundary", {{1022, 4}}, 2, 2},
        {"a run longer than the retry limit", {{700, 100}}, 16, 1},
        {"runs longer than the retry limit in one read", {{520, 70}, {800, 300}}, 16, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scanner s;
        s.windowsPerRead = c.windowsPerRead;
        fillerImage(s.image, 4096 * kS);
        test::writeAt(s.image, kSectors * kS - 1, std::vector<std::byte>(1));  // sparse tail
        put(s.image, 10 * kS, kJpg);
        auto& fault = s.faulty();
        std::uint64_t badSectors = 0;
        for (const auto& [first, count] : c.bad) {
            fault.failRange(first, count);
            badSectors += count;
        }
        const auto carved = s.carve(setOf({rec(".jpg", 2000 * kS, kJpg, 1)}), CarveMode::Photo, 0, kSectors - 1);
        EXPECT_FALSE(carved.result.stopped);
        EXPECT_FALSE(carved.result.mediumLost);
        EXPECT_TRUE(s.sink.questions.empty());
        EXPECT_EQ(carved.result.unreadableWindows, c.windows);
        EXPECT_EQ(carved.result.unreadableSectors, badSectors);
        ASSERT_EQ(carved.files.size(), 1u);
        const auto& f = carved.files[0];
        ASSERT_EQ(f.bytes, 1526 * kS);  // three windows: its maximum size cuts it back to a window boundary
        auto want = s.imageBytes(10 * kS, static_cast<std::size_t>(f.bytes));
        for (const auto& [first, count] : c.bad)
            std::fill_n(want.begin() + static_cast<std::ptrdiff_t>((first - 10) * kS), count * kS, std::byte{0});
        EXPECT_TRUE(s.fileBytes(f) == want);  // every readable sector is the medium's
        EXPECT_EQ(f.unreadableBytes, badSectors * kS);
    }
}

// A medium that goes away mid-scan is asked for again; once it is back the missing windows are
// read again, so nothing carved holds zeros for them. One that stays away ends the scan without
// padding the pending files with zeros. A card put back in is a new open of the device: the old
// one stays gone, so every read after the Retry must come through the new one.
TEST(CarveScan, VanishedMediumAsksAndRereadsOrEnds) {
    constexpr std::uint64_t kSectors = 300000;
    enum class Back { Away, SameOpen, NewOpen };
    struct Case {
        const char* name;
        std::deque<Answer> answers;
        Back back;  // how the card comes back while the question is up
        std::size_t questions;
        bool ended;
    } cases[] = {
        {"retry after putting it back reads the real bytes", {Answer::Yes, Answer::No}, Back::SameOpen, 2, false},
        {"retry for the rest of the search", {Answer::Yes, Answer::Yes}, Back::SameOpen, 2, false},
        {"retry reads the rest through the card's new open", {Answer::Yes, Answer::No}, Back::NewOpen, 2, false},
        {"retry on a card that stays away ends the scan", {Answer::Yes, Answer::Yes}, Back::Away, 2, true},
        {"cancel ends the scan", {Answer::No}, Back::Away, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scanner s;
        s.readers = 1;
        s.windowsPerRead = 2;
        fillerImage(s.image, 8192 * kS);
        test::writeAt(s.image, kSectors * kS - 1, std::vector<std::byte>(1));
        put(s.image, 10 * kS, kJpg);
        auto& fault = s.faulty();
        fault.disappearAfter(2);  // the third read (windows 4 and 5) finds the card gone
        s.sink.answers = c.answers;
        std::shared_ptr<test::FaultSource> reopened;
        if (c.back == Back::SameOpen) s.sink.onAsk = [&](std::string_view) { fault.reinsert(); };
        if (c.back == Back::NewOpen)
            s.sink.onAsk = [&](std::string_view) {
                if (reopened) return;
                reopened = s.freshFault();
                s.devices.provideSource(s.image.string(), reopened);
            };
        const auto carved = s.carve(setOf({rec(".jpg", 4000 * kS, kJpg, 1)}), CarveMode::Photo, 0, kSectors - 1);
        EXPECT_EQ(s.sink.questions.size(), c.questions);
        EXPECT_EQ(s.sink.questions[0], kMediaRemovedQuestion);
        EXPECT_EQ(carved.result.stopped, c.ended);
        EXPECT_EQ(carved.result.mediumLost, c.ended);
        if (!c.ended) {
            EXPECT_EQ(carved.result.unreadableWindows, 0u);
        }
        ASSERT_EQ(carved.files.size(), 1u);
        const auto& f = carved.files[0];
        const auto got = s.fileBytes(f);
        EXPECT_EQ(f.unreadableBytes, 0u);
        // The first read holds two windows from sector 0.
        EXPECT_EQ(f.bytes, c.ended ? (2048 - 10) * kS : (3584 - 10) * kS);
        EXPECT_TRUE(got == s.imageBytes(10 * kS, got.size()));
        if (reopened) {
            EXPECT_FALSE(fault.available());
            EXPECT_EQ(reopened->failedReads(), 0u);
            // The rest of the range came through it: one read per two windows, but for the few
            // blocks the reader had in hand when the card went.
            EXPECT_GE(reopened->reads(), kSectors / kWindowSectors / 2 - 8);
        }
    }
}

// Only the range's last window is taken as zeros without asking when the medium went away under
// it; a window or more before the end (1000 sectors, 513 sectors) still asks, and the Retry reads
// the card put back in.
TEST(CarveScan, OnlyTheLastWindowsLostMediumIsTakenAsZerosWithoutAsking) {
    struct Case {
        std::uint64_t failedSector;
        bool asks;
    } cases[] = {{3600, false}, {4095, false}, {3583, true}, {3096, true}, {600, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failedSector);
        Scanner s;
        fillerImage(s.image, 4096 * kS);
        put(s.image, 10 * kS, kJpg);
        auto& fault = s.faulty();
        fault.failRange(c.failedSector, 1, ENODEV);
        s.sink.answers = {Answer::Yes, Answer::No};  // Retry, this once
        s.sink.onAsk = [&](std::string_view) { fault.clearFailures(); };
        const auto carved = s.carve(setOf({rec(".jpg", 1 << 30, kJpg, 1)}), CarveMode::Photo, 0, 4095);
        EXPECT_FALSE(carved.result.stopped);
        EXPECT_EQ(carved.result.unreadableWindows, c.asks ? 0u : 1u);
        EXPECT_EQ(s.sink.questions.size(), c.asks ? 2u : 0u);
        ASSERT_EQ(carved.files.size(), 1u);
        EXPECT_EQ(carved.files[0].bytes, (4096 - 10) * kS);
    }
}

// A dialog answers the media-removed prompt in one go, with three buttons.
TEST(CarveScan, MediaRemovedPromptTakesThreeAnswersInOneQuestion) {
    struct ThreeButtonSink : test::ScriptedSink {
        std::deque<MediaRemovedAnswer> replies;
        std::function<void()> onAsked;
        int asked = 0;
        MediaRemovedAnswer askMediaRemoved(std::string_view, std::string_view) override {
            ++asked;
            if (onAsked) onAsked();
            const auto r = replies.empty() ? MediaRemovedAnswer::Cancel : replies.front();
            if (!replies.empty()) replies.pop_front();
            return r;
        }
    };
    struct Case {
        std::deque<MediaRemovedAnswer> replies;
        int asked;
        bool stopped;
    } cases[] = {
        {{MediaRemovedAnswer::Cancel}, 1, true},
        {{MediaRemovedAnswer::Retry}, 1, false},
        {{MediaRemovedAnswer::RetryUntilDone}, 1, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto image = dir / "card.img";
        fillerImage(image, 4096 * kS);
        test::writeAt(image, 300000 * kS - 1, std::vector<std::byte>(1));
        auto opened = device::openSectorSource(image.string());
        ASSERT_TRUE(opened);
        auto fault = std::make_shared<test::FaultSource>(*opened);
        fault->disappearAfter(0);
        device::DeviceMap devices;
        ASSERT_TRUE(devices.attachSource(fault, "card"));
        ThreeButtonSink sink;
        sink.replies = c.replies;
        sink.onAsked = [&] { fault->reinsert(); };
        const auto set = setOf({rec(".jpg", 100, kJpg, 1)});
        CarvedNamer namer(CarveMode::Photo);
        CarvedOutputTree out((dir / "out").string(), CarveMode::Photo);
        CarveScanRequest req;
        req.devices = &devices;
        req.devicePath = device::DevicePathTable[0];
        req.lastSector = 300000 - 1;
        req.set = &set;
        req.namer = &namer;
        req.output = &out;
        const auto result = CarveScan(req, sink, {});
        EXPECT_EQ(sink.asked, c.asked);
        EXPECT_EQ(result.stopped, c.stopped);
        EXPECT_TRUE(sink.questions.empty());  // nothing went through the two-question form
    }
}

} // namespace
} // namespace snapmend::carving
