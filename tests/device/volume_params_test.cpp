// Volume parameters: from boot sectors written by mkfs.fat and mkntfs (checked against fsstat),
// from hand-built boot sectors for the corner cases, and by the FAT scan when the boot sector and
// the FATs are gone.
#include "device/volume_params.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <regex>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "device/device_map.h"
#include "device/scan_target.h"
#include "tests/support/scripted_sink.h"
#include "tests/support/test_media.h"

namespace snapmend::device {
namespace {

using test::TempDir;
using test::UnchangedGuard;

// The names labels and logs carry: each kind's text comes back as that kind, and a text that is
// not exactly one of them (case, spaces, other file systems) is no kind at all.
TEST(FileSystemText, EachKindRoundTripsAndOtherTextsAreNone) {
    const struct {
        const char* text;
        std::optional<FileSystem> kind;
    } cases[] = {
        {"", FileSystem::None},        {"FAT12", FileSystem::Fat12}, {"FAT16", FileSystem::Fat16},
        {"FAT32", FileSystem::Fat32},  {"NTFS", FileSystem::Ntfs},   {"Unknown", FileSystem::Unknown},
        {"fat32", std::nullopt},       {"FAT32 ", std::nullopt},     {"FAT", std::nullopt},
        {"exFAT", std::nullopt},       {"unknown", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Parsing is sensitive to case and spaces, and exFAT has no kind.
        EXPECT_EQ(parseFileSystem(c.text), c.kind);
        if (c.kind) {
            EXPECT_EQ(toText(*c.kind), c.text);
        }
    }
}
using Sector = std::vector<std::byte>;

constexpr std::uint64_t kMiB = 1024 * 1024;

// Builds a Partition target on the given disk slot covering start..end. fs must be a name that
// parseFileSystem accepts, because its result is dereferenced directly.
TargetState targetOn(int disk, std::string fs, std::uint64_t start, std::uint64_t end) {
    TargetState s;
    s.target.fileSystem = *parseFileSystem(fs);
    s.target.startSector = start;
    s.target.endSector = end;
    s.targetKind = TargetKind::Partition;
    s.devicePath = DevicePathTable[static_cast<std::size_t>(disk)];
    return s;
}

// Attaches an image as a disk and returns its index. A failed attach records a test failure and
// falls back to 0, so the case can still report.
int attach(DeviceMap& devices, const std::filesystem::path& image) {
    auto disk = devices.attachDisk(image.string());
    EXPECT_TRUE(disk.has_value());
    return disk.has_value() ? *disk : 0;
}

// Expected parameters, field by field in the record's order.
VolumeParams fatParams(std::uint32_t spf, std::uint32_t spc, std::uint32_t rootSec, std::uint32_t rootStartSec,
                       std::uint32_t reserved, std::uint64_t cluster0, std::uint32_t firstFat, std::uint32_t secondFat) {
    VolumeParams p;
    p.SPF = spf;
    p.SPC = spc;
    p.RootSec = rootSec;
    p.RootStartSec = rootStartSec;
    p.ReserveSecStart = reserved;
    p.Cluster0Start = cluster0;
    p.firstFAT = firstFat;
    p.secondFAT = secondFat;
    return p;
}

// NTFS expectations: sector counts and absolute sectors, with every FAT field left at zero.
VolumeParams ntfsParams(std::uint32_t spc, std::uint64_t cluster0, std::uint64_t mft, std::uint64_t mirror,
                        std::uint32_t perMftRecord, std::uint32_t perIndexRecord) {
    VolumeParams p;
    p.SPC = spc;
    p.Cluster0Start = cluster0;
    p.mftStart = mft;
    p.mftMirrStart = mirror;
    p.sectorsPerMftRecord = perMftRecord;
    p.sectorsPerIndexRecord = perIndexRecord;
    return p;
}

// ---- byte builders ----

Sector signed512() {
    // A zeroed sector carrying the 55 AA boot signature at bytes 510 and 511.
    Sector s(512);
    s[510] = std::byte{0x55};
    s[511] = std::byte{0xAA};
    return s;
}

// FAT boot sector with the BIOS parameter block at its standard offsets: sectors per cluster at
// 13, reserved sectors at 14, FAT count at 16 and root entries at 17. FAT32 puts sectors per FAT
// at 36 and the root cluster at 44; FAT16 puts sectors per FAT at 22.
Sector fatBoot(bool fat32, std::uint8_t spc, std::uint16_t reserved, std::uint32_t spf, std::uint16_t rootEntries,
               std::uint32_t rootCluster = 2) {
    Sector s = signed512();
    s[13] = std::byte{spc};
    putLe16(s, 14, reserved);
    s[16] = std::byte{2};  // number of FATs
    putLe16(s, 17, rootEntries);
    if (fat32) {
        putLe32(s, 36, spf);
        putLe32(s, 44, rootCluster);
        putAscii(s, 82, "FAT32   ");
    } else {
        putLe16(s, 22, static_cast<std::uint16_t>(spf));
        putAscii(s, 54, "FAT16   ");
    }
    return s;
}

// NTFS boot sector: OEM text at 3, sectors per cluster at 13, and the 64-bit cluster numbers of
// $MFT at 48 and $MFTMirr at 56. The record sizes sit at 64 and 68. A negative byte there means 2
// to that many bytes (F6 is -10, giving 1024 bytes, or 2 sectors; F4 gives 4096 bytes, or 8
// sectors), while a positive byte counts clusters.
Sector ntfsBoot(std::uint8_t spc, std::uint8_t perMftRecord, std::uint8_t perIndexRecord, std::uint64_t mftCluster,
                std::uint64_t mirrorCluster) {
    Sector s = signed512();
    putAscii(s, 3, "NTFS    ");
    s[13] = std::byte{spc};
    putLe64(s, 48, mftCluster);
    putLe64(s, 56, mirrorCluster);
    s[64] = std::byte{perMftRecord};
    s[68] = std::byte{perIndexRecord};
    return s;
}

// The first sector of a FAT: media byte, then FF.
Sector fatStart(std::uint8_t media = 0xF8) {
    Sector s(512);
    s[0] = std::byte{media};
    s[1] = s[2] = std::byte{0xFF};
    return s;
}

// A sector that begins with the FILE signature of an MFT record, which is what the $MFT and
// $MFTMirr probes look for.
Sector fileRecord() {
    Sector s(512);
    putAscii(s, 0, "FILE");
    return s;
}

// A directory cluster's first sector: the "." and ".." entries.
Sector dirStart(std::uint32_t cluster) {
    // Attribute 0x10 marks both entries as directories; the cluster of '.' is split into a high
    // half at byte 20 and a low half at byte 26.
    Sector s(512);
    putAscii(s, 0, ".          ");
    s[11] = std::byte{0x10};
    putLe16(s, 20, static_cast<std::uint16_t>(cluster >> 16));
    putLe16(s, 26, static_cast<std::uint16_t>(cluster & 0xFFFF));
    putAscii(s, 32, "..         ");
    s[43] = std::byte{0x10};
    return s;
}

using Writes = std::vector<std::pair<std::uint64_t, Sector>>;

// Writes follow list order, so a later entry for the same sector overwrites an earlier one.
void writeAll(const std::filesystem::path& image, const Writes& writes) {
    for (const auto& [sector, bytes] : writes) test::writeSector(image, sector, bytes);
}

// ---- fsstat, the independent reading of what the tools wrote ----

std::uint64_t fsstatNumber(const std::string& out, const std::string& label) {
    // The label is itself a regex, so callers escape the asterisks in fsstat's section headers.
    const std::regex re(label + R"(:\s*([0-9]+))");
    std::smatch m;
    EXPECT_TRUE(std::regex_search(out, m, re)) << "no '" << label << "' in fsstat output:\n" << out;
    // A missing label has already failed the expectation; returning 0 lets the case go on.
    return m.empty() ? 0 : std::stoull(m[1].str());
}

// ---- computeVolumeParams on volumes made by the tools ----

struct MkfsFatCase {
    const char* name;
    bool fat32;
    std::uint64_t imageMiB;
    std::uint64_t start;  // sector the volume begins at inside the image
    int spc;
};

// Each case formats a fresh image with mkfs.fat, reads the layout back with fsstat, and compares
// computeVolumeParams with it.
TEST(VolumeParamsTest, FatVolumesMadeByMkfsMatchFsstat) {
    const MkfsFatCase cases[] = {
        {"FAT16 at sector 63, 4-sector clusters", false, 64, 63, 4},
        {"FAT16 volume image, 16-sector clusters", false, 64, 0, 16},
        {"FAT32 at sector 63, 1-sector clusters", true, 40, 63, 1},
        {"FAT32 volume image, 8-sector clusters", true, 300, 0, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto image = dir / "card.img";
        test::createImage(image, c.imageMiB * kMiB);
        const std::uint64_t sectors = c.imageMiB * kMiB / 512;
        // mkfs.fat takes the volume size in KiB, which is two 512-byte sectors each: a 64 MiB
        // image starting at sector 63 gives (131072 - 63) / 2 = 65504 KiB, rounded down.
        const std::uint64_t volumeKiB = (sectors - c.start) / 2;
        // -S sets the sector size, -s the sectors per cluster, --offset where the volume sits in
        // the image, and -h the hidden-sector count written into its boot sector.
        ASSERT_TRUE(test::run("mkfs.fat -F " + std::string(c.fat32 ? "32" : "16") + " -S 512 -s " +
                              std::to_string(c.spc) + " --offset " + std::to_string(c.start) + " -h " +
                              std::to_string(c.start) + " " + image.string() + " " + std::to_string(volumeKiB)));
        const std::string fs = test::runOutput("fsstat -o " + std::to_string(c.start) + " " + image.string());
        // fsstat reports these sector numbers relative to the volume start given with -o.
        const std::uint64_t fat0 = fsstatNumber(fs, R"(\* FAT 0)");
        const std::uint64_t fat1 = fsstatNumber(fs, R"(\* FAT 1)");
        const std::uint64_t clusterArea = fsstatNumber(fs, R"(\*\* Cluster Area)");
        const std::uint64_t rootDir = fsstatNumber(fs, R"(\*+ Root Directory)");
        const std::uint64_t spc = fsstatNumber(fs, "Cluster Size") / 512;

        UnchangedGuard guard(image);
        DeviceMap devices;
        TargetState state = targetOn(attach(devices, image), c.fat32 ? "FAT32" : "FAT16", c.start, sectors);
        ASSERT_TRUE(computeVolumeParams(devices, state, ""));
        const VolumeParams& p = state.calculatedParams;
        EXPECT_EQ(p.SPC, spc);
        // ReserveSecStart and SPF are counts relative to the volume, while firstFAT, secondFAT and
        // Cluster0Start are absolute sectors in the image.
        EXPECT_EQ(p.ReserveSecStart, fat0);
        EXPECT_EQ(p.SPF, fat1 - fat0);
        EXPECT_EQ(p.firstFAT, c.start + fat0);
        EXPECT_EQ(p.secondFAT, c.start + fat1);
        // Data clusters are numbered from 2, so cluster 0 sits two clusters before the cluster
        // area.
        EXPECT_EQ(p.Cluster0Start, c.start + clusterArea - 2 * spc);
        if (c.fat32) {
            EXPECT_EQ(p.RootSec, 0u);
            // For FAT32, RootStartSec holds the root directory's cluster number rather than a
            // sector, and RootSec is 0 because the root lives in the cluster area.
            EXPECT_EQ(p.RootStartSec, (rootDir - clusterArea) / spc + 2);
        } else {
            // FAT16's fixed root directory fills the sectors between its start and the cluster
            // area.
            EXPECT_EQ(p.RootSec, (clusterArea - rootDir));
            EXPECT_EQ(p.RootStartSec, c.start + rootDir);
        }
        EXPECT_EQ(p.mftStart, 0u);
        EXPECT_EQ(p.sectorsPerMftRecord, 0u);
    }
}

TEST(VolumeParamsTest, NtfsVolumeMadeByMkntfsMatchesFsstat) {
    struct Case {
        const char* name;
        int clusterBytes;
        bool zeroPrimaryBoot;  // the copy in the volume's last sector must stand in
        bool exclusiveEnd;     // the end is one past the last sector, as MBR partitions give it
    };
    const Case cases[] = {
        {"4 KiB clusters", 4096, false, false},
        {"1 KiB clusters", 1024, false, true},
        {"primary boot sector zeroed, end is the last sector (GUID form)", 4096, true, false},
        {"primary boot sector zeroed, end is one past it (MBR form)", 4096, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto image = dir / "ntfs.img";
        test::createImage(image, 16 * kMiB);
        // mkntfs formats the whole image from sector 0 with 512-byte sectors; -Q skips zeroing and
        // -F lets it work on a plain file.
        ASSERT_TRUE(test::run("mkntfs -F -Q -s 512 -c " + std::to_string(c.clusterBytes) + " " + image.string()));
        const std::string fs = test::runOutput("fsstat " + image.string());
        const std::uint64_t spc = fsstatNumber(fs, "Cluster Size") / 512;
        const std::uint64_t mftCluster = fsstatNumber(fs, "First Cluster of MFT");
        const std::uint64_t mirrorCluster = fsstatNumber(fs, "First Cluster of MFT Mirror");
        const std::uint64_t mftRecordBytes = fsstatNumber(fs, "Size of MFT Entries");
        const std::uint64_t indexRecordBytes = fsstatNumber(fs, "Size of Index Records");
        // The zeroing happens after fsstat has read the intact volume, so the expected numbers
        // still come from the original boot sector.
        if (c.zeroPrimaryBoot) test::writeSector(image, 0, test::zeroSector());

        UnchangedGuard guard(image);
        DeviceMap devices;
        // mkntfs keeps the boot sector's copy in the volume's last sector.
        const std::uint64_t last = 16 * kMiB / 512 - 1;
        // With the exclusive end of 32768, the copy must still be found at 32767, the same sector
        // that the inclusive end names directly.
        TargetState state = targetOn(attach(devices, image), "NTFS", 0, c.exclusiveEnd ? last + 1 : last);
        ASSERT_TRUE(computeVolumeParams(devices, state, ""));
        const VolumeParams& p = state.calculatedParams;
        EXPECT_EQ(p.SPC, spc);
        // The volume starts at sector 0, so cluster 0 is sector 0 and the $MFT sector is its
        // cluster number times the cluster size.
        EXPECT_EQ(p.Cluster0Start, 0u);
        EXPECT_EQ(p.mftStart, mftCluster * spc);
        EXPECT_EQ(p.mftMirrStart, mirrorCluster * spc);
        EXPECT_EQ(p.sectorsPerMftRecord, mftRecordBytes / 512);
        EXPECT_EQ(p.sectorsPerIndexRecord, indexRecordBytes / 512);
        EXPECT_EQ(p.SPF, 0u);
        EXPECT_EQ(p.firstFAT, 0u);
    }
}

// ---- computeVolumeParams on hand-built boot sectors ----

struct BootCase {
    const char* name;
    const char* fs;
    std::uint64_t start;
    std::uint64_t end;
    Writes writes;
    bool ok;
    VolumeParams expected;
};

TEST(VolumeParamsTest, BootSectorCases) {
    // Starting at 2048, this gives FATs at 2080 and 3080 and cluster 0 at 2080 + 2 × 1000 − 2 × 8
    // = 4064. The backup at 2048 + 6 replaces a zeroed or implausible primary. When only the
    // backup's layout puts the second FAT where fatStart was written (2080 + 900 = 2980), the
    // backup's numbers win, giving cluster 0 at 2080 + 1800 − 8 = 3872.
    const Sector fat32Good = fatBoot(true, 8, 32, 1000, 0, 2);
    // Traced for the first case at 63: FAT 1 sits at 63 + 1 = 64 and FAT 2 at 64 + 256 = 320,
    // where a FAT's first sector with a media byte other than F0 must be found. The root starts at
    // 320 + 256 = 576 and spans 512 × 32 / 512 = 32 sectors, the cluster area starts at 608, and
    // cluster 0 is 608 − 2 × 4 = 600. Cluster sizes that are not powers of two, a zero SPF and a
    // missing 55 AA are refused.
    const std::vector<BootCase> cases = {
        {"FAT16 at 63: reserved 1, SPF 256, 512 root entries, 4-sector clusters", "FAT16", 63, 20000,
         {{63, fatBoot(false, 4, 1, 256, 512)}, {320, fatStart()}}, true,
         fatParams(256, 4, 32, 576, 1, 600, 64, 320)},
        {"FAT16 second FAT with the removable-media byte F0", "FAT16", 63, 20000,
         {{63, fatBoot(false, 4, 1, 256, 512)}, {320, fatStart(0xF0)}}, false, {}},
        {"FAT16 without 55 AA", "FAT16", 0, 20000,
         {{0, [] { Sector s = fatBoot(false, 4, 1, 256, 512); s[511] = std::byte{0}; return s; }()}, {257, fatStart()}},
         false, {}},
        {"FAT16 with 3-sector clusters", "FAT16", 0, 20000, {{0, fatBoot(false, 3, 1, 256, 512)}, {257, fatStart()}},
         false, {}},
        {"FAT16 with zero sectors per FAT", "FAT16", 0, 20000, {{0, fatBoot(false, 4, 1, 0, 512)}, {1, fatStart()}},
         false, {}},
        {"FAT32 from its boot sector", "FAT32", 2048, 30000, {{2048, fat32Good}, {3080, fatStart()}}, true,
         fatParams(1000, 8, 0, 2, 32, 4064, 2080, 3080)},
        {"FAT32 with a zeroed boot sector uses the backup", "FAT32", 2048, 30000,
         {{2054, fatBoot(true, 8, 32, 1000, 0, 5)}, {3080, fatStart()}}, true,
         fatParams(1000, 8, 0, 5, 32, 4064, 2080, 3080)},
        {"FAT32 whose second FAT disagrees takes the backup's numbers", "FAT32", 2048, 30000,
         {{2048, fat32Good}, {2054, fatBoot(true, 4, 32, 900, 0, 2)}, {2980, fatStart()}}, true,
         fatParams(900, 4, 0, 2, 32, 3872, 2080, 2980)},
        {"FAT32 with garbage cluster size falls back to the backup", "FAT32", 2048, 30000,
         {{2048, fatBoot(true, 0, 32, 1000, 0, 2)}, {2054, fat32Good}, {3080, fatStart()}}, true,
         fatParams(1000, 8, 0, 2, 32, 4064, 2080, 3080)},
        {"FAT32 second FAT with the removable-media byte F0", "FAT32", 2048, 30000,
         {{2048, fat32Good}, {2054, fat32Good}, {3080, fatStart(0xF0)}}, false, {}},
        {"FAT32 with neither boot sector", "FAT32", 2048, 30000, {{3080, fatStart()}}, false, {}},
        {"NTFS: F6 gives 2 sectors per MFT record", "NTFS", 63, 8000,
         {{63, ntfsBoot(8, 0xF6, 0xF4, 4, 100)}, {95, fileRecord()}, {863, fileRecord()}}, true,
         ntfsParams(8, 63, 95, 863, 2, 8)},
        {"NTFS: F6 gives 2 whatever the cluster size", "NTFS", 0, 8000,
         {{0, ntfsBoot(128, 0xF6, 1, 1, 2)}, {128, fileRecord()}, {256, fileRecord()}}, true,
         ntfsParams(128, 0, 128, 256, 2, 128)},
        {"NTFS: one cluster per MFT record with 8-sector clusters gives 8", "NTFS", 0, 8000,
         {{0, ntfsBoot(8, 1, 1, 4, 100)}, {32, fileRecord()}, {800, fileRecord()}}, true,
         ntfsParams(8, 0, 32, 800, 8, 8)},
        {"NTFS: one cluster per MFT record with 16-sector clusters fails", "NTFS", 0, 8000,
         {{0, ntfsBoot(16, 1, 1, 4, 100)}, {64, fileRecord()}, {1600, fileRecord()}}, false, {}},
        {"NTFS: a bad record size at start is taken from the copy at end", "NTFS", 0, 7999,
         {{0, ntfsBoot(16, 1, 1, 4, 100)}, {7999, ntfsBoot(8, 0xF6, 0xF4, 4, 100)}, {32, fileRecord()},
          {800, fileRecord()}},
         true,
         ntfsParams(8, 0, 32, 800, 2, 8)},
        {"NTFS: $MFT found only through the copy's cluster number", "NTFS", 0, 7999,
         {{0, ntfsBoot(8, 0xF6, 0xF4, 4, 100)}, {7999, ntfsBoot(8, 0xF6, 0xF4, 6, 100)}, {48, fileRecord()},
          {800, fileRecord()}},
         true,
         ntfsParams(8, 0, 48, 800, 2, 8)},
        {"NTFS: only the mirror is found", "NTFS", 0, 8000, {{0, ntfsBoot(8, 0xF6, 0xF4, 4, 100)}, {800, fileRecord()}},
         true,
         ntfsParams(8, 0, 0, 800, 2, 8)},
        {"NTFS: neither $MFT nor $MFTMirr", "NTFS", 0, 8000, {{0, ntfsBoot(8, 0xF6, 0xF4, 4, 100)}}, false, {}},
        {"NTFS: the full 64-bit cluster number is read", "NTFS", 0, 8000,
         {{0, ntfsBoot(8, 0xF6, 0xF4, (std::uint64_t{1} << 32) + 4, 100)}, {32, fileRecord()}, {800, fileRecord()}},
         true,
         ntfsParams(8, 0, 0, 800, 2, 8)},
        {"NTFS: no boot sector at either end", "NTFS", 0, 8000, {{32, fileRecord()}}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto image = dir / "disk.img";
        test::createImage(image, 8192 * 512);
        // For NTFS at 63 with 8-sector clusters, $MFT at cluster 4 is sector 63 + 32 = 95 and
        // $MFTMirr at cluster 100 is 863. An MFT record of one 8-sector cluster is accepted and
        // one of 16 sectors is refused. The copy in the last sector, 7999, supplies what the
        // primary lacks, and finding either $MFT or $MFTMirr is enough. A cluster number of 2^32 +
        // 4 must not wrap to 4, which would land on the FILE record at 32.
        writeAll(image, c.writes);
        UnchangedGuard guard(image);
        DeviceMap devices;
        TargetState state = targetOn(attach(devices, image), c.fs, c.start, c.end);
        EXPECT_EQ(computeVolumeParams(devices, state, ""), c.ok);
        // A failure leaves calculatedParams as they were (zero after a reset).
        EXPECT_EQ(state.calculatedParams, c.ok ? c.expected : VolumeParams{});
    }
}

// The second $MFT attempt of a logical drive reads through the drive's own path.
TEST(VolumeParamsTest, NtfsSecondMftAttemptOfLogicalDriveUsesItsOwnPath) {
    TempDir dir;
    const auto diskImage = dir / "disk.img";
    const auto driveImage = dir / "drive.img";
    test::createImage(diskImage, 4096 * 512);
    test::createImage(driveImage, 4096 * 512);
    // On the disk, the primary points $MFT at cluster 4 (sector 32, which is empty), and the copy
    // at sector 4000 points at cluster 6 (sector 48). Only the drive image holds a FILE record at
    // 48, while the mirror at 800 is on the disk.
    writeAll(diskImage, {{0, ntfsBoot(8, 0xF6, 0xF4, 4, 100)}, {4000, ntfsBoot(8, 0xF6, 0xF4, 6, 100)},
                         {800, fileRecord()}});
    writeAll(driveImage, {{48, fileRecord()}});
    UnchangedGuard diskGuard(diskImage), driveGuard(driveImage);
    DeviceMap devices;
    const int disk = attach(devices, diskImage);
    const auto letter = devices.attachVolume(driveImage.string());
    ASSERT_TRUE(letter.has_value());

    // As a Logical target, the second attempt reads the drive image and finds 48. As a Partition
    // it stays on the disk, finds nothing, and leaves mftStart at 0, yet still succeeds through
    // the mirror.
    for (const auto& [kind, mft] : {std::pair{TargetKind::Logical, std::uint64_t{48}}, std::pair{TargetKind::Partition, std::uint64_t{0}}}) {
        SCOPED_TRACE(toText(kind));
        TargetState state = targetOn(disk, "NTFS", 0, 4000);
        state.targetKind = kind;
        ASSERT_TRUE(computeVolumeParams(devices, state, logicalDrivePath(*letter)));
        EXPECT_EQ(state.calculatedParams.mftStart, mft);
        EXPECT_EQ(state.calculatedParams.mftMirrStart, 800u);
    }
}

// Random boot sectors with a valid signature, at ordinary and extreme starts: never a crash, and
// whatever is accepted has a cluster size a later walker can divide by.
TEST(VolumeParamsTest, GarbageBootSectorsNeverCrash) {
    TempDir dir;
    const auto image = dir / "garbage.img";
    test::createImage(image, 4096 * 512);
    DeviceMap devices;
    const int disk = attach(devices, image);
    std::mt19937_64 rng(20240611);
    // ~0 >> 9 is the largest start whose byte offset, times 512, still fits in 64 bits. Together
    // with ends at the maximum sector number, these starts push the sector arithmetic to its
    // limits.
    const std::uint64_t starts[] = {0, 63, ~std::uint64_t{0} >> 9, ~std::uint64_t{0} - 3};
    for (int round = 0; round < 300; ++round) {
        Sector boot(512);
        for (auto& b : boot) b = std::byte(static_cast<unsigned char>(rng()));
        boot[510] = std::byte{0x55};
        boot[511] = std::byte{0xAA};
        if (round % 3 == 0) boot[0] = std::byte{0xF8};  // also a plausible second FAT when it lands here
        test::writeSector(image, 0, boot);
        // The same sector also lands where the FAT32 backup (sector 6) and an NTFS copy in the
        // image's last sector (4095) are looked for.
        test::writeSector(image, 6, boot);
        test::writeSector(image, 4095, boot);
        UnchangedGuard guard(image);
        for (const char* fs : {"FAT16", "FAT32", "NTFS"}) {
            for (const std::uint64_t start : starts) {
                // From sector 0 the range ends at the image's last sector; the other starts run to
                // the maximum sector number.
                TargetState state = targetOn(disk, fs, start, start == 0 ? 4095 : ~std::uint64_t{0});
                if (computeVolumeParams(devices, state, "")) {
                    const std::uint32_t spc = state.calculatedParams.SPC;
                    // Accepted cluster sizes are powers of two from 1 to 128; spc & (spc - 1)
                    // clears the lowest set bit and is zero only for a power of two.
                    EXPECT_TRUE(spc >= 1 && spc <= 128 && (spc & (spc - 1)) == 0) << fs << " SPC " << spc;
                }
            }
        }
    }
}

// ---- searchFatParams ----

struct SearchCase {
    const char* name;
    const char* fs;
    Writes writes;
    bool ok;
    VolumeParams expected;
};

TEST(VolumeParamsTest, SearchCases) {
    // High half 1, low half 14: FAT16 sees cluster 14, FAT32 sees 65550.
    Sector highHalf = dirStart(14);
    putLe16(highHalf, 20, 1);
    // First case: (5032 − 5000) / (14 − 10) = 8 sectors per cluster and cluster 0 at 5000 − 10 × 8
    // = 4920. With the FAT32 default of 32 reserved sectors, the two FATs fill (4920 + 2 × 8 − 32)
    // / 2 = 2452 sectors each, so FAT 2 starts at 2484.
    const std::vector<SearchCase> cases = {
        {"FAT32: clusters 10 and 14 at sectors 5000 and 5032", "FAT32", {{5000, dirStart(10)}, {5032, dirStart(14)}},
         true,
         fatParams(2452, 8, 0, 2, 32, 4920, 32, 2484)},
        {"FAT16: last F8 FF sector sets the reserved count", "FAT16",
         {{1, fatStart()}, {3, fatStart()}, {5000, dirStart(10)}, {5032, dirStart(14)}}, true,
         fatParams(2450, 8, 32, 4903, 3, 4920, 3, 2453)},
        {"FAT32: F8 FF at start + 36 sets the reserved count", "FAT32",
         {{36, fatStart()}, {5000, dirStart(10)}, {5032, dirStart(14)}}, true,
         fatParams(2450, 8, 0, 2, 36, 4920, 36, 2486)},
        {"the same cluster twice never fixes the volume", "FAT32", {{5000, dirStart(10)}, {5032, dirStart(10)}}, false,
         fatParams(0, 0, 0, 2, 32, 0, 0, 0)},
        {"a repeated cluster is passed over for the next hit", "FAT32",
         {{5000, dirStart(10)}, {5016, dirStart(10)}, {5032, dirStart(14)}}, true,
         fatParams(2452, 8, 0, 2, 32, 4920, 32, 2484)},
        {"a quotient of 12 sectors is no cluster size", "FAT32", {{5000, dirStart(10)}, {5036, dirStart(13)}}, false,
         fatParams(0, 0, 0, 2, 32, 0, 0, 0)},
        {"clusters 0 and 1 are not a first hit", "FAT32",
         {{4000, dirStart(0)}, {4100, dirStart(1)}, {5000, dirStart(10)}, {5032, dirStart(14)}}, true,
         fatParams(2452, 8, 0, 2, 32, 4920, 32, 2484)},
        {"FAT16 takes a later hit by its low 16 bits", "FAT16", {{5000, dirStart(10)}, {5032, highHalf}}, true,
         fatParams(2451, 8, 32, 4903, 1, 4920, 1, 2452)},
        {"FAT32 takes the high half too", "FAT32", {{5000, dirStart(10)}, {5032, highHalf}}, false,
         fatParams(0, 0, 0, 2, 32, 0, 0, 0)},
        {"a pair split across two read blocks", "FAT32", {{2040, dirStart(100)}, {2120, dirStart(110)}}, true,
         fatParams(612, 8, 0, 2, 32, 1240, 32, 644)},
        {"a pair that puts cluster 0 before sector 0 does not fix the volume", "FAT32",
         {{100, dirStart(40)}, {108, dirStart(41)}}, false, fatParams(0, 0, 0, 2, 32, 0, 0, 0)},
        {"no directory clusters", "FAT16", {}, false, fatParams(0, 0, 32, 0, 1, 0, 0, 0)},
    };
    // For FAT16 the 32 root sectors also sit before the cluster area, and the division rounds
    // down. With 3 reserved sectors, (4936 − 32 − 3) / 2 = 2450 sectors per FAT, so the root
    // starts at 3 + 4900 = 4903. With no F8 FF sector, the reserved count falls back to 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto image = dir / "card.img";
        test::createImage(image, 6000 * 512);
        writeAll(image, c.writes);
        UnchangedGuard guard(image);
        DeviceMap devices;
        // Refused pairs: 36 / 3 gives 12 sectors, and 100 with 108 puts cluster 0 at 100 − 40 × 8,
        // below sector 0. FAT32 reading the high half as 65550 yields no cluster size either.
        TargetState state = targetOn(attach(devices, image), c.fs, 0, 6000);
        test::ScriptedSink sink;
        // A failed search still writes the layout defaults it began with, leaving the derived
        // fields at 0: root cluster 2 and 32 reserved sectors for FAT32, and 32 root sectors with
        // 1 reserved sector for FAT16.
        EXPECT_EQ(searchFatParams(devices, state, sink, {}), c.ok);
        EXPECT_EQ(state.calculatedParams, c.expected);
        ASSERT_FALSE(sink.statuses.empty());
        EXPECT_EQ(sink.statuses.front(), kCalculatingParamsText);
        if (!c.ok) {
            // Each failure here comes only after the whole range has been read, so the last
            // progress report is 6000 of 6000.
            ASSERT_FALSE(sink.progressCalls.empty());
            EXPECT_EQ(sink.progressCalls.back(), std::make_pair(std::uint64_t{6000}, std::uint64_t{6000}));
        }
    }
}

// A FAT volume with real folders loses its boot sectors and both FATs; the scan finds the same
// cluster size and cluster 0 as the tool wrote.
TEST(VolumeParamsTest, SearchRecoversMkfsVolumeWithoutBootSectorAndFats) {
    const MkfsFatCase cases[] = {
        {"FAT16 at sector 63, 4-sector clusters", false, 32, 63, 4},
        {"FAT32 volume image, 1-sector clusters", true, 40, 0, 1},
        {"FAT32 at sector 2048, 8-sector clusters", true, 300, 2048, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto image = dir / "card.img";
        test::createImage(image, c.imageMiB * kMiB);
        const std::uint64_t sectors = c.imageMiB * kMiB / 512;
        const std::string start = std::to_string(c.start);
        ASSERT_TRUE(test::run("mkfs.fat -F " + std::string(c.fat32 ? "32" : "16") + " -S 512 -s " +
                              std::to_string(c.spc) + " --offset " + start + " -h " + start + " " + image.string() +
                              " " + std::to_string((sectors - c.start) / 2)));
        const std::string mt = "MTOOLS_SKIP_CHECK=1 ";
        // mtools finds the volume inside the image through the @@ byte offset; MTOOLS_SKIP_CHECK
        // skips its sanity checks on the image.
        const std::string img = " -i " + image.string() + "@@" + std::to_string(c.start * 512) + " ";
        ASSERT_TRUE(test::run("head -c 20000 /dev/urandom > " + (dir / "IMG_0001.JPG").string()));
        // The folders give the scan directory clusters, with '.' and '..' entries, to find.
        ASSERT_TRUE(test::run(mt + "mmd" + img + "::/DCIM ::/DCIM/100CANON ::/DCIM/101CANON ::/MISC"));
        ASSERT_TRUE(test::run(mt + "mcopy" + img + (dir / "IMG_0001.JPG").string() + " ::/DCIM/100CANON/"));
        ASSERT_TRUE(test::run(mt + "mcopy" + img + (dir / "IMG_0001.JPG").string() + " ::/DCIM/101CANON/"));

        const std::string fs = test::runOutput("fsstat -o " + start + " " + image.string());
        const std::uint64_t fat0 = fsstatNumber(fs, R"(\* FAT 0)");
        const std::uint64_t fat1 = fsstatNumber(fs, R"(\* FAT 1)");
        const std::uint64_t clusterArea = fsstatNumber(fs, R"(\*\* Cluster Area)");
        const std::uint64_t spc = fsstatNumber(fs, "Cluster Size") / 512;
        // Wipe the boot sector, its FAT32 backup and both FATs.
        const std::vector<std::byte> zeros((2 * (fat1 - fat0)) * 512);
        test::writeSector(image, c.start, test::zeroSector());
        // Sector start + 6 is where the FAT32 backup boot sector is read.
        test::writeSector(image, c.start + 6, test::zeroSector());
        // The two FATs lie back to back from FAT 0, so one write of 2 × SPF sectors covers both.
        test::writeAt(image, (c.start + fat0) * 512, zeros);

        UnchangedGuard guard(image);
        DeviceMap devices;
        TargetState state = targetOn(attach(devices, image), c.fat32 ? "FAT32" : "FAT16", c.start, sectors);
        // With no boot sector left, the direct computation must fail, which leaves the scan as the
        // only route.
        EXPECT_FALSE(computeVolumeParams(devices, state, ""));
        test::ScriptedSink sink;
        ASSERT_TRUE(searchFatParams(devices, state, sink, {}));
        EXPECT_EQ(state.calculatedParams.SPC, spc);
        EXPECT_EQ(state.calculatedParams.Cluster0Start, c.start + clusterArea - 2 * spc);
    }
}

TEST(VolumeParamsTest, SearchStopsWhenStopIsRequested) {
    TempDir dir;
    const auto image = dir / "blank.img";
    const std::uint64_t sectors = 40000;
    test::createImage(image, sectors * 512);
    // A pair the scan would find if it were let run.
    writeAll(image, {{30000, dirStart(10)}, {30032, dirStart(14)}});
    UnchangedGuard guard(image);
    DeviceMap devices;
    TargetState state = targetOn(attach(devices, image), "FAT32", 0, sectors);
    std::stop_source stop;
    test::ScriptedSink sink;
    // The first progress report requests a stop, so the scan quits long before it reaches the pair
    // at 30000.
    sink.onProgress = [&](std::uint64_t, std::uint64_t) { stop.request_stop(); };
    EXPECT_FALSE(searchFatParams(devices, state, sink, stop.get_token()));
    ASSERT_FALSE(sink.progressCalls.empty());
    // The last report falls short of the end but still carries the full total.
    EXPECT_LT(sink.progressCalls.back().first, sectors);
    EXPECT_EQ(sink.progressCalls.back().second, sectors);
    // A stopped scan leaves the cluster size unset.
    EXPECT_EQ(state.calculatedParams.SPC, 0u);
}

TEST(VolumeParamsTest, SearchOnDeviceThatDoesNotOpenFails) {
    DeviceMap devices;
    // Disk 3 was never attached, so opening fails before any status is reported, and the
    // parameters stay untouched.
    TargetState state = targetOn(3, "FAT16", 0, 1000);
    test::ScriptedSink sink;
    EXPECT_FALSE(searchFatParams(devices, state, sink, {}));
    EXPECT_TRUE(sink.statuses.empty());
    EXPECT_EQ(state.calculatedParams, VolumeParams{});
}

} // namespace
} // namespace snapmend::device
