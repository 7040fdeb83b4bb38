/*
 * Tests the device layer against image files whose sectors are each filled with a byte that names
 * them. DeviceMap attaches disk images, volume images or a wrapped sector source under
 * Windows-style device paths. Its whole-sector readSectors calls, DeviceHandle's offset and
 * streaming reads, and mapResident views are all checked against that pattern. Faults come from a
 * test::FaultSource wrapped around an opened source and armed with failing ranges, short reads or
 * a vanishing medium. Other tests check that images are opened read-only and that failed or short
 * reads never leave stale bytes behind.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "device/device_map.h"
#include "tests/support/fault_source.h"
#include "tests/support/test_media.h"

namespace snapmend::device {
namespace {

using test::TempDir;
using test::UnchangedGuard;

// An image whose sector n is filled with the byte (n % 251) + 1, so every sector is told apart.
void writeNumberedSectors(const std::filesystem::path& image, std::uint64_t sectors) {
    std::ofstream out(image, std::ios::binary | std::ios::trunc);
    for (std::uint64_t n = 0; n < sectors; ++n) {
        // Sector n holds byte n % 251 + 1, so sector 10 holds 11. Values run from 1 to 251 and
        // never zero, so zero bytes can only mean data that was not read.
        const std::string s(512, static_cast<char>(n % 251 + 1));
        out.write(s.data(), 512);
    }
}

std::vector<std::byte> filled(std::size_t n, std::uint8_t v) { return std::vector<std::byte>(n, std::byte{v}); }

// Disk numbers parse only from 0 to 25 with nothing after the digits. A volume letter is read
// case-insensitively, returned upper case, and needs its colon.
TEST(DevicePaths, NameDisksAndDrivesAndParseBack) {
    EXPECT_EQ(DevicePathTable[0], "\\\\.\\PhysicalDrive0");
    EXPECT_EQ(DevicePathTable[25], "\\\\.\\PhysicalDrive25");
    EXPECT_EQ(logicalDrivePath('E'), "\\\\.\\E:");
    EXPECT_EQ(diskNumberOf("\\\\.\\PhysicalDrive12"), 12);
    EXPECT_EQ(diskNumberOf("\\\\.\\PhysicalDrive26"), std::nullopt);
    EXPECT_EQ(diskNumberOf("\\\\.\\PhysicalDrive"), std::nullopt);
    EXPECT_EQ(diskNumberOf("\\\\.\\PhysicalDrive1x"), std::nullopt);
    EXPECT_EQ(volumeLetterOf("\\\\.\\e:"), 'E');
    EXPECT_EQ(volumeLetterOf("\\\\.\\E"), std::nullopt);
    EXPECT_EQ(detectAccessMode(), 'N');
}

class DeviceMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        image = dir / "disk.img";
        writeNumberedSectors(image, 64);
        // Each fixture test gets a 64-sector numbered image attached as the first disk,
        // PhysicalDrive0.
        ASSERT_TRUE(devices.attachDisk(image.string()));
    }
    TempDir dir;
    std::filesystem::path image;
    DeviceMap devices;
};

TEST_F(DeviceMapTest, ReadsWholeSectorsAtTheirOffsets) {
    UnchangedGuard guard(image);
    auto buf = filled(3 * 512, 0);
    // Sectors 10 to 12 hold bytes 11 to 13; the checks cover the first byte of the first and
    // second sectors and the last byte of the third.
    ASSERT_TRUE(devices.readSectors(DevicePathTable[0], 10, 3, buf));
    EXPECT_EQ(buf[0], std::byte{11});
    EXPECT_EQ(buf[512], std::byte{12});
    EXPECT_EQ(buf[3 * 512 - 1], std::byte{13});
}

// An image file is shown in place, at any byte offset, exactly as a read gives it; nothing past
// the device's end is mapped, and a source that cannot map leaves the caller to read.
TEST_F(DeviceMapTest, ImageBytesAreShownInPlaceAsReadsGiveThem) {
    UnchangedGuard guard(image);
    const auto handle = devices.openDevice(DevicePathTable[0]);
    ASSERT_TRUE(handle);
    const struct Case {
        std::uint64_t offset;
        std::size_t length;
        bool mapped;
    } cases[] = {
        {0, 64 * 512, true}, {10 * 512 + 3, 5000, true}, {4095, 2, true}, {63 * 512, 512, true},
        {63 * 512, 513, false}, {64 * 512, 1, false}, {0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        SCOPED_TRACE(c.length);
        const auto view = handle.mapResident(c.offset, c.length);
        // A view is returned exactly when the case expects one; otherwise it is null.
        ASSERT_EQ(view != nullptr, c.mapped);
        if (!view) continue;
        auto read = filled(c.length, 0);
        // The same range read through readAt must match the view byte for byte.
        ASSERT_EQ(handle.readAt(c.offset, read), c.length);
        ASSERT_EQ(view->bytes().size(), c.length);
        EXPECT_TRUE(std::equal(read.begin(), read.end(), view->bytes().begin()));
    }
    auto opened = openSectorSource(image.string());
    ASSERT_TRUE(opened);
    const test::FaultSource wrapped(*opened);
    EXPECT_EQ(wrapped.mapResident(0, 512), nullptr);
}

// An image file cut short under a view of it: the lost bytes read as zeros and the view says it
// is no longer the file's, instead of the process dying of SIGBUS. Other views stay whole.
TEST(MappedImage, BytesCutFromUnderAViewReadAsZerosAndMarkIt) {
    TempDir dir;
    const auto path = dir / "shrinking.img";
    {
        std::ofstream out(path, std::ios::binary);
        const std::string bytes(64 * 1024, '\xAB');
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    auto opened = openSectorSource(path.string());
    ASSERT_TRUE(opened);
    const auto whole = (*opened)->mapResident(0, 8192);
    // The second view covers bytes 16384 to 49151.
    const auto view = (*opened)->mapResident(16384, 32768);
    ASSERT_TRUE(whole && view);
    EXPECT_TRUE(view->intact());
    // Cutting the file to 24576 bytes keeps byte 0 of the view (file byte 16384) but removes byte
    // 12000 (file byte 28384).
    std::filesystem::resize_file(path, 24576);
    // volatile forces real loads through the mapping after the shrink instead of values the
    // compiler might keep.
    const volatile std::byte* bytes = view->bytes().data();
    const std::byte kept = bytes[0];
    const std::byte lost = bytes[12000];
    EXPECT_EQ(kept, std::byte{0xAB});
    EXPECT_EQ(lost, std::byte{0});
    EXPECT_FALSE(view->intact());
    // The first view ends at 8192, below the new end, so it stays intact.
    EXPECT_TRUE(whole->intact());
    // A view asked for now, past the new end, is refused: a read reports the short file.
    EXPECT_EQ((*opened)->mapResident(16384, 32768), nullptr);
}

TEST_F(DeviceMapTest, ShortAndFailedReadsNeverLookLikeData) {
    UnchangedGuard guard(image);
    struct Case {
        const char* name;
        std::string path;
        std::uint64_t start;
        std::uint32_t count;
        bool untouched;  // buffer left as it was (nothing opened)
        std::size_t realBytes;  // bytes that really came from the medium
    };
    const Case cases[] = {
        {"no such device", DevicePathTable[5], 0, 1, true, 0},
        {"not a device path", "/etc/passwd", 0, 1, true, 0},
        {"starts past the end", DevicePathTable[0], 64, 1, false, 0},
        {"far past the end", DevicePathTable[0], 1ull << 40, 2, false, 0},
        {"straddles the end", DevicePathTable[0], 63, 2, false, 512},
        {"offset overflows 64 bits", DevicePathTable[0], ~0ull, 1, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 0xAB never occurs in the first 64 sectors, whose bytes run from 1 to 64, so any 0xAB
        // left is stale.
        auto buf = filled(c.count * 512, 0xAB);  // stale content from an earlier read
        // Every case fails as a whole, even the straddling one that did get 512 real bytes.
        EXPECT_FALSE(devices.readSectors(c.path, c.start, c.count, buf));
        // The overflowing offset leaves the buffer untouched, like an unopened device, so it is
        // refused before any read.
        if (c.untouched || c.start == ~0ull) {
            EXPECT_EQ(buf, filled(c.count * 512, 0xAB));
            continue;
        }
        // Everything past the real bytes is zeroed rather than left with the earlier content.
        for (std::size_t i = c.realBytes; i < buf.size(); ++i) {
            ASSERT_EQ(buf[i], std::byte{0}) << "stale byte at " << i;
        }
        if (c.realBytes) {
            EXPECT_EQ(buf[0], std::byte{64});
        }
    }
}

TEST_F(DeviceMapTest, RejectsABufferTooSmallForTheCount) {
    auto buf = filled(512, 0xAB);
    // Two sectors need 1024 bytes; the 512-byte buffer is refused and left exactly as it was.
    EXPECT_FALSE(devices.readSectors(DevicePathTable[0], 0, 2, buf));
    EXPECT_EQ(buf, filled(512, 0xAB));
}

TEST_F(DeviceMapTest, StreamingHandleSeeksAndReadsSequentially) {
    UnchangedGuard guard(image);
    auto handle = devices.openDevice(DevicePathTable[0]);
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle.sectorCount(), 64u);
    // seekDevice returns the new byte position; the two reads that follow give sectors 62 and 63,
    // holding 63 and 64.
    EXPECT_EQ(seekDevice(handle, 62 * 512), 62u * 512);
    auto buf = filled(512, 0);
    EXPECT_EQ(handle.read(buf), 512u);
    EXPECT_EQ(buf[0], std::byte{63});
    EXPECT_EQ(handle.read(buf), 512u);
    EXPECT_EQ(buf[0], std::byte{64});
    EXPECT_EQ(handle.read(buf), 0u);  // the end: nothing read, nothing stale
    // The buffer held 64s after the previous read, so the read at the end zero-filled it.
    EXPECT_EQ(buf, filled(512, 0));
    // Only disk 0 is attached, so PhysicalDrive9 cannot be opened.
    EXPECT_FALSE(devices.openDevice("\\\\.\\PhysicalDrive9"));
}

TEST(DeviceMap, SectorPastFourGigaSectorsReadsItsOwnByteOffset) {
    TempDir dir;
    const auto image = dir / "sparse.img";
    // Sector 2^32 starts at byte 2^41; the image is made one sector longer so that sector exists.
    const std::uint64_t sector = 1ull << 32;  // byte 2^41
    test::createImage(image, (sector + 1) * 512);
    auto marker = filled(512, 0x5A);
    test::writeSector(image, sector, marker);
    DeviceMap devices;
    ASSERT_TRUE(devices.attachDisk(image.string()));
    auto buf = filled(512, 0);
    ASSERT_TRUE(devices.readSectors(DevicePathTable[0], sector, 1, buf));
    EXPECT_EQ(buf, marker);
    ASSERT_TRUE(devices.readSectors(DevicePathTable[0], 0, 1, buf));  // 32-bit truncation would land here
    EXPECT_EQ(buf, filled(512, 0));
}

TEST(DeviceMap, VolumeImageIsItsOwnHiddenDiskWithTheVolumeAtSectorZero) {
    TempDir dir;
    const auto disk = dir / "disk.img";
    const auto vol = dir / "vol.img";
    writeNumberedSectors(disk, 8);
    writeNumberedSectors(vol, 16);
    DeviceMap devices;
    // The disk image is disk 0, so the volume image becomes disk 1, given the first letter, E.
    ASSERT_EQ(devices.attachDisk(disk.string()).value(), 0);
    const auto letter = devices.attachVolume(vol.string());
    ASSERT_TRUE(letter);
    EXPECT_EQ(*letter, 'E');
    const auto* v = devices.volume('E');
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->disk, 1);
    EXPECT_EQ(v->firstSector, 0u);
    EXPECT_EQ(v->sectorCount, 16u);
    EXPECT_TRUE(devices.disk(1)->volumeOnly);
    EXPECT_FALSE(devices.disk(0)->volumeOnly);

    auto a = filled(512, 0), b = filled(512, 0);
    // Sector 5 holds byte 6 whether read through E: or PhysicalDrive1, so the volume starts at
    // sector 0 of its own disk.
    ASSERT_TRUE(devices.readSectors(logicalDrivePath('E'), 5, 1, a));
    ASSERT_TRUE(devices.readSectors(DevicePathTable[1], 5, 1, b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[0], std::byte{6});
    // No volume was attached as F:, so reading it fails.
    EXPECT_FALSE(devices.readSectors(logicalDrivePath('F'), 0, 1, a));
}

TEST(DeviceMap, RefusesWhatCannotBeOpenedOrIsNoMedium) {
    TempDir dir;
    DeviceMap devices;
    const auto missing = devices.attachDisk((dir / "missing.img").string());
    ASSERT_FALSE(missing);
    // A missing image fails with Errc::Io; the folder is refused too, and neither failure adds a
    // disk.
    EXPECT_EQ(missing.error().code, Errc::Io);
    const auto folder = devices.attachDisk(dir.path().string());
    ASSERT_FALSE(folder);
    EXPECT_TRUE(devices.disks().empty());
}

TEST(DeviceMap, OpensMediaReadOnly) {
    TempDir dir;
    const auto image = dir / "disk.img";
    writeNumberedSectors(image, 4);
    DeviceMap devices;
    ASSERT_TRUE(devices.attachDisk(image.string()));
    // Find our descriptor and check its access mode in the kernel's own record.
    bool found = false;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(fd.path(), ec);
        // Descriptors are matched by their /proc symlink target against the image's canonical
        // path.
        if (ec || target != std::filesystem::canonical(image)) continue;
        std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
        std::string key;
        std::string flags;
        while (info >> key) {
            if (key == "flags:") {
                info >> flags;
                break;
            }
        }
        // fdinfo prints the open flags in octal; O_ACCMODE keeps only the access mode bits.
        const auto mode = std::stoul(flags, nullptr, 8) & O_ACCMODE;
        EXPECT_EQ(mode, static_cast<unsigned long>(O_RDONLY));
        found = true;
    }
    // At least one descriptor must match, and every matching one must be read-only.
    EXPECT_TRUE(found);
}

TEST(SectorSource, FaultsReachReadersAsShortZeroFilledReadsWithTheirErrno) {
    TempDir dir;
    const auto image = dir / "disk.img";
    writeNumberedSectors(image, 64);
    auto opened = openSectorSource(image.string());
    ASSERT_TRUE(opened);
    struct Case {
        const char* name;
        std::function<void(test::FaultSource&)> setup;
        std::uint64_t start;
        std::uint32_t count;
        std::size_t bytes;  // delivered from the medium
        int error;
    };
    const Case cases[] = {
        {"clean read", [](test::FaultSource&) {}, 4, 4, 2048, 0},
        {"bad range inside the request", [](test::FaultSource& f) { f.failRange(6, 2); }, 4, 4, 1024, EIO},
        {"bad range at the start", [](test::FaultSource& f) { f.failRange(2, 3); }, 4, 4, 0, EIO},
        {"bad range elsewhere", [](test::FaultSource& f) { f.failRange(20, 3); }, 4, 4, 2048, 0},
        {"short read without an error", [](test::FaultSource& f) { f.shortReads(700); }, 4, 4, 700, 0},
        {"medium gone after one read", [](test::FaultSource& f) { f.disappearAfter(0, ENXIO); }, 4, 1, 0, ENXIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh wrapper per case over the same opened source keeps one case's faults from
        // carrying into the next.
        auto fault = std::make_shared<test::FaultSource>(*opened);
        DeviceMap devices;
        ASSERT_TRUE(devices.attachSource(fault, "faulty"));
        // Faults are armed after attaching, so attaching itself is not affected by them.
        c.setup(*fault);
        const DeviceHandle h = devices.openDevice(DevicePathTable[0]);
        ASSERT_TRUE(h);
        auto buf = filled(c.count * 512, 0xAB);
        const ReadResult r = h.tryReadAt(c.start * 512, buf);
        EXPECT_EQ(r.bytes, c.bytes);
        EXPECT_EQ(r.error, c.error);
        for (std::size_t i = 0; i < buf.size(); ++i) {
            // Delivered bytes must be their sector's number plus one; everything after them must
            // be zero.
            const auto expected = i < c.bytes ? std::byte(static_cast<std::uint8_t>(c.start + i / 512 + 1)) : std::byte{0};
            ASSERT_EQ(buf[i], expected) << "byte " << i;
        }
        // readSectors succeeds only when the whole buffer came from the medium.
        EXPECT_EQ(devices.readSectors(DevicePathTable[0], c.start, c.count, buf), c.bytes == buf.size());
    }
}

TEST(SectorSource, VanishedMediumCannotBeOpenedUntilItIsBack) {
    TempDir dir;
    const auto image = dir / "disk.img";
    writeNumberedSectors(image, 8);
    auto opened = openSectorSource(image.string());
    ASSERT_TRUE(opened);
    auto fault = std::make_shared<test::FaultSource>(*opened);
    DeviceMap devices;
    ASSERT_TRUE(devices.attachSource(fault, "faulty"));
    // The first read succeeds; after it the medium is gone, so the next read fails and the device
    // cannot be opened.
    fault->disappearAfter(1);
    Sector s{};
    EXPECT_TRUE(devices.readSectors(DevicePathTable[0], 1, 1, s));
    EXPECT_FALSE(devices.readSectors(DevicePathTable[0], 1, 1, s));
    EXPECT_FALSE(devices.openDevice(DevicePathTable[0]));
    fault->reinsert();
    EXPECT_TRUE(devices.readSectors(DevicePathTable[0], 1, 1, s));
    // After reinsert, reads work again and sector 1 holds its byte, 2.
    EXPECT_EQ(s[0], std::byte{2});
}

} // namespace
} // namespace snapmend::device
