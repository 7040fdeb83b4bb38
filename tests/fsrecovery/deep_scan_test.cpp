// Deep Search engines over hand-laid sectors: the FAT volume decisions (boot sectors, inferred
// pairs, strays, the FAT32 promotion), FAT location, the NTFS record filing, garbage and Stop.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <set>
#include <stop_token>

#include "common/bytes.h"
#include "common/text.h"
#include "device/device_map.h"
#include "device/volume_params.h"
#include "fsrecovery/deep_scan_fat.h"
#include "fsrecovery/deep_scan_ntfs.h"
#include "fsrecovery/deep_search.h"
#include "fsrecovery/folder_listing.h"
#include "fsrecovery/session.h"
#include "fsrecovery/basic_search.h"
#include "tests/support/fault_source.h"
#include "tests/support/scripted_sink.h"
#include "tests/support/test_media.h"

namespace snapmend::fsrecovery {
namespace {

using test::TempDir;
using test::UnchangedGuard;
using Sector = std::array<std::byte, 512>;

// The first sector of a subdirectory cluster: "." naming self and ".." naming parent.
Sector dirSector(std::uint32_t self, std::uint32_t parent) {
    Sector s{};
    putAscii(s, 0, ".          ");
    s[11] = std::byte{0x10};
    putLe16(s, 20, static_cast<std::uint16_t>(self >> 16));
    putLe16(s, 26, static_cast<std::uint16_t>(self));
    putAscii(s, 32, "..         ");
    s[43] = std::byte{0x10};
    putLe16(s, 52, static_cast<std::uint16_t>(parent >> 16));
    putLe16(s, 58, static_cast<std::uint16_t>(parent));
    return s;
}

// A FAT32 boot sector at sector s: spc, reserved sectors and sectors per FAT as given.
Sector fat32Boot(std::uint8_t spc, std::uint16_t reserved, std::uint32_t spf, std::uint32_t total) {
    Sector s{};
    s[0x0D] = std::byte{spc};
    putLe16(s, 0x0E, reserved);
    putLe32(s, 0x20, total);
    putLe32(s, 0x24, spf);
    putLe32(s, 0x2C, 2);
    putAscii(s, 0x52, "FAT32   ");
    s[510] = std::byte{0x55};
    s[511] = std::byte{0xAA};
    return s;
}

class DeepImage {
public:
    explicit DeepImage(std::uint64_t sectors, const char* fs) : m_session(m_devices) {
        test::createImage(m_path, sectors * 512);
        EXPECT_TRUE(m_devices.attachDisk(m_path.string()));
        auto& t = m_session.target;
        t.devicePath = device::DevicePathTable[0];
        t.target.fileSystem = *device::parseFileSystem(fs);
        t.target.searchMode = device::SearchMode::Deep;
        t.target.endSector = sectors;
    }
    Session& session() { return m_session; }
    const std::filesystem::path& path() const { return m_path; }
    void put(std::uint64_t sector, std::span<const std::byte> bytes) { test::writeAt(m_path, sector * 512, bytes); }

    // Scans and decides; returns (Cluster0Start, SPC, PartType) of every volume.
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> volumes() {
        test::ScriptedSink sink;
        DeepScanFat(m_session, sink, {});
        DecideDeepVolumes(m_session, VolumeCheck::NotPassed, sink);
        std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> out;
        const auto& v = m_session.DeepVolumeList;
        for (std::size_t r = 0; r < v.rowCount(); ++r)
            out.emplace_back(v.u64At(r, kBsCluster0Start), v.u64At(r, kBsSpc), v.cell(r, kBsPartType));
        return out;
    }
    // The volume number each directory row got, by its sector.
    std::map<std::uint64_t, std::uint64_t> volumeOfRows() const {
        std::map<std::uint64_t, std::uint64_t> out;
        const auto& d = m_session.DirClusterList;
        for (std::size_t r = 0; r < d.rowCount(); ++r) out[d.u64At(r, kDcSector)] = d.u64At(r, kDcFileSystem);
        return out;
    }

private:
    TempDir m_dir;
    std::filesystem::path m_path = m_dir / "disk.img";
    device::DeviceMap m_devices;
    Session m_session;
};

using Volume = std::tuple<std::uint64_t, std::uint64_t, std::string>;

TEST(DeepFatVolumes, InferredFromDirectoryPairsWithTheirClusterSizeAndBase) {
    struct Dir {
        std::uint32_t self, parent;
    };
    struct Case {
        const char* name;
        const char* fs;
        std::uint64_t base;
        std::uint64_t spc;
        std::vector<Dir> dirs;
        std::vector<Volume> expected;
    };
    const Case cases[] = {
        {"fat32 4-sector clusters", "FAT32", 3000, 4, {{3, 0}, {7, 3}, {9, 3}}, {{3000, 4, "FAT32"}}},
        {"one sector per cluster", "FAT16", 1000, 1, {{5, 0}, {6, 5}}, {{1000, 1, "FAT16"}}},
        {"fat16 choice promoted by a cluster beyond 65536", "FAT16", 90000, 1, {{3, 0}, {70000, 3}},
         {{90000, 1, "FAT32"}}},
        {"a stray directory pairs with nothing", "FAT32", 2000, 8, {{3, 0}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeepImage img(200000, c.fs);
        for (const auto& d : c.dirs) img.put(c.base + d.self * c.spc, dirSector(d.self, d.parent));
        UnchangedGuard guard(img.path());
        EXPECT_EQ(img.volumes(), c.expected);
        for (const auto& [sector, volume] : img.volumeOfRows()) EXPECT_EQ(volume, c.expected.empty() ? 0u : 1u) << sector;
    }
}

TEST(DeepFatVolumes, BootSectorVolumeAndInferredVolumeInOneRange) {
    DeepImage img(40000, "FAT32");
    // Volume 1 at sector 100: 32 reserved, 2 x 200-sector FATs, 2 sectors per cluster.
    img.put(100, fat32Boot(2, 32, 200, 10000));
    const std::uint64_t c0 = 100 + 32 + 2 * (200 - 2);
    img.put(c0 + 3 * 2, dirSector(3, 0));
    // Volume 2 without a boot sector: cluster 0 at 20000, 4 sectors per cluster, same clusters.
    img.put(20000 + 3 * 4, dirSector(3, 0));
    img.put(20000 + 5 * 4, dirSector(5, 3));
    // A copy of volume 2's directory whose "." does not fit any line stays out.
    img.put(30001, dirSector(3, 0));
    EXPECT_EQ(img.volumes(), (std::vector<Volume>{{c0, 2, "FAT32"}, {20000, 4, "FAT32"}}));
    EXPECT_EQ(img.volumeOfRows(), (std::map<std::uint64_t, std::uint64_t>{
                                      {c0 + 6, 1}, {20012, 2}, {20020, 2}, {30001, 0}}));

    // Listing and the tree keep both volumes' folders although their cluster numbers are equal.
    test::ScriptedSink sink;
    BuildDeepFatTree(img.session(), sink);
    std::vector<std::uint64_t> volumesOfCluster3;
    for (const auto& n : img.session().recovered.folders)
        if (n.selfCluster == 3) volumesOfCluster3.push_back(n.cluster0Start);
    EXPECT_EQ(volumesOfCluster3, (std::vector<std::uint64_t>{c0, 20000}));
    ASSERT_TRUE(SwitchToFolderVolume(img.session(), 20000));
    EXPECT_EQ(img.session().params().SPC, 4u);
}

// A 55 AA sector whose cluster size is no power of two up to 128 describes no volume; its numbers
// would otherwise size the directory walks of the listing.
TEST(DeepFatVolumes, BootSectorsWithoutAClusterSizeAreNoVolumes) {
    DeepImage img(4000, "FAT32");
    const std::uint8_t sizes[] = {0, 3, 255, 128};
    for (std::size_t i = 0; i < std::size(sizes); ++i) img.put(100 + 500 * i, fat32Boot(sizes[i], 32, 200, 3000));
    test::ScriptedSink sink;
    DeepScanFat(img.session(), sink, {});
    const WorkTable& boots = img.session().FoundBootSectorList;
    ASSERT_EQ(boots.rowCount(), 1u);
    EXPECT_EQ(boots.u64At(0, kBsSpc), 128u);
    EXPECT_EQ(boots.u64At(0, kBsSector), 1600u);
    // The dialog's live count follows the kept boot sectors only, and stays off the status line.
    EXPECT_EQ(sink.fieldTexts(Field::BootSectors), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(std::count(sink.statuses.begin(), sink.statuses.end(), "1"), 0);
}

TEST(DeepFatVolumes, LocateFatsPrefersThePairThatEndsAtClusterTwo) {
    DeepImage img(20000, "FAT32");
    Sector fat{};
    fat[0] = std::byte{0xF8};
    fat[1] = fat[2] = std::byte{0xFF};
    // A stray FAT-looking sector first, then the real FATs of 300 sectors ending at cluster 2.
    const std::uint64_t c0 = 10000, spc = 4, first = c0 + 2 * spc - 600;
    for (const std::uint64_t s : {first - 50, first, first + 300}) img.put(s, fat);
    auto& v = img.session().DeepVolumeList;
    WorkTable::Row row(kBsEndSector + 1, "0");
    row[kBsSpc] = decimal(spc);
    row[kBsCluster0Start] = decimal(c0);
    row[kBsPartType] = "FAT32";
    v.append(row);
    test::ScriptedSink sink;
    ASSERT_TRUE(LocateFats(img.session(), 1, sink));
    EXPECT_EQ(v.u64At(0, kBsFirstFat), first);
    EXPECT_EQ(v.u64At(0, kBsSecondFat), first + 300);
    EXPECT_EQ(v.u64At(0, kBsSpf), 300u);
    EXPECT_EQ(img.session().params().firstFAT, first);
}

// Volumes without a single subdirectory pair with no directory cluster: a boot sector whose root
// holds entries is a volume of its own, and "Root" lists the root files of each.
TEST(DeepFatVolumes, BootSectorWithEntriesInItsRootIsAVolumeWithoutDirectories) {
    const auto entry = [](std::string_view name11, std::uint8_t attr, std::uint32_t cluster, std::uint32_t size) {
        std::array<std::byte, 32> e{};
        putAscii(e, 0, name11);
        e[11] = std::byte{attr};
        putLe16(e, 26, static_cast<std::uint16_t>(cluster));
        putLe32(e, 28, size);
        return e;
    };
    struct Root {
        std::uint64_t bootSector;
        std::array<std::byte, 32> first;  // the root directory's first entry
        bool volume;
    };
    const Root roots[] = {
        {0, entry("PHOTO   JPG", 0x20, 3, 1000), true},
        {1000, entry("CARD       ", 0x08, 0, 0), false},  // a bare volume label only
        {2000, entry("DCIM       ", 0x10, 5, 0), true},
        {3000, entry("\xE5LD     JPG", 0x20, 4, 10), true},   // a deleted file is evidence too
    };
    DeepImage img(4096, "FAT32");
    for (const auto& r : roots) {
        img.put(r.bootSector, fat32Boot(1, 32, 8, 1000));
        img.put(r.bootSector + 48, r.first);  // cluster 2, the root, lies after the reserved sectors and two FATs
    }
    UnchangedGuard guard(img.path());
    Session& s = img.session();
    test::ScriptedSink sink;
    DeepScanFat(s, sink, {});
    ASSERT_TRUE(FinishDeepFatScan(s, sink));
    std::vector<std::uint64_t> starts;
    for (std::size_t v = 0; v < s.DeepVolumeList.rowCount(); ++v) starts.push_back(s.DeepVolumeList.u64At(v, kBsCluster0Start));
    std::vector<std::uint64_t> expected;
    for (const auto& r : roots)
        if (r.volume) expected.push_back(r.bootSector + 46);
    EXPECT_EQ(starts, expected);

    FolderListingWorker(s, s.recovered.tree.firstItem(), sink);
    std::vector<std::string> files;
    for (std::size_t r = 0; r < s.itemList.rowCount(); ++r)
        if (s.itemList.cell(r, kItType) != "FOLDER") files.push_back(s.itemList.cell(r, kItName));
    EXPECT_EQ(files, (std::vector<std::string>{"PHOTO.JPG", "_LD.JPG"}));
}

// A 1024-byte MFT record: flags, own number, and a resident $FILE_NAME (Win32 namespace).
std::array<std::byte, 1024> mftRecord(std::uint8_t flags, std::uint32_t self, std::uint32_t parent,
                                      std::u16string_view name) {
    std::array<std::byte, 1024> r{};
    putAscii(r, 0, "FILE");
    putLe16(r, 4, 0x30);   // update sequence array offset
    putLe16(r, 6, 3);      // its count: the number and one entry per sector
    putLe16(r, 0x14, 0x38);  // first attribute
    putLe16(r, 0x16, flags);
    putLe32(r, 0x18, 0x200);
    putLe32(r, 0x1C, 1024);
    putLe32(r, 0x2C, self);
    putLe16(r, 0x30, 7);  // sequence number, also at the end of both sectors
    putLe16(r, 510, 7);
    putLe16(r, 1022, 7);
    const std::size_t a = 0x38, value = 0x18, len = 0x42 + 2 * name.size();
    putLe32(r, a, 0x30);
    putLe32(r, a + 4, static_cast<std::uint32_t>((value + len + 7) & ~std::size_t{7}));
    putLe32(r, a + 0x10, static_cast<std::uint32_t>(len));
    putLe16(r, a + 0x14, value);
    putLe64(r, a + value, parent);
    putLe64(r, a + value + 8, 130000000000000000ull);  // creation time
    r[a + value + 0x40] = std::byte(name.size());
    r[a + value + 0x41] = std::byte{1};
    for (std::size_t i = 0; i < name.size(); ++i) putLe16(r, a + value + 0x42 + 2 * i, name[i]);
    putLe32(r, (a + ((value + len + 7) & ~std::size_t{7})), 0xFFFFFFFF);
    return r;
}

TEST(DeepNtfs, FilesRecordsWhereverTheyLieAndNestsChildrenMetBeforeTheirParents) {
    DeepImage img(4096, "NTFS");
    img.put(2000, mftRecord(3, 70, 64, u"Beach"));      // before its parent
    img.put(2100, mftRecord(3, 64, 5, u"Trips"));
    img.put(2102, mftRecord(2, 65, 5, u"Old"));         // deleted directory
    img.put(2104, mftRecord(1, 80, 70, u"sunset.jpg"));
    img.put(2106, mftRecord(3, 66, 9999, u"Lost"));     // parent never seen
    // Garbage: "FILE" with the wrong allocated size is not taken.
    std::array<std::byte, 1024> wrong = mftRecord(3, 90, 5, u"Wrong");
    putLe32(wrong, 0x1C, 4096);
    img.put(2200, wrong);
    // A record whose second sector is the first of the next block.
    img.put(kDeepBlockSectors * 2 - 1, mftRecord(3, 71, 64, u"Straddle"));
    UnchangedGuard guard(img.path());

    Session& s = img.session();
    SetDeepNtfsVolume(s);
    EXPECT_EQ(s.params().SPC, kDeepNtfsDefaultSpc);
    s.recovered.ensureRoot();
    test::ScriptedSink sink;
    DeepScanNtfs(s, sink, {});
    AssembleDeepNtfsTree(s);

    std::map<std::string, int> paths;  // path -> deleted
    const auto& rt = s.recovered;
    rt.tree.forEach([&](ItemId id, int) {
        std::string path = rt.tree.label(id);
        for (ItemId p = rt.tree.parent(id); p != kNoItem; p = rt.tree.parent(p)) path = rt.tree.label(p) + "/" + path;
        const NodeId n = rt.nodeOf(id);
        paths[path] = n == kNoNode ? 0 : rt.folders[n].deleted;
    });
    EXPECT_EQ(paths, (std::map<std::string, int>{{"Root", 0},
                                                 {"Root/LST_Miscellaneous", 0},
                                                 {"Root/LST_Miscellaneous/Lost", 0},
                                                 {"Root/Old", 1},
                                                 {"Root/Trips", 0},
                                                 {"Root/Trips/Beach", 0},
                                                 {"Root/Trips/Straddle", 0}}));
    ASSERT_EQ(s.NtfsFileTable.rowCount(), 1u);
    EXPECT_EQ(s.NtfsFileTable.cell(0, 0), "70|2104|");
}

// Record-like bytes outside the MFT ($LogFile pages, torn copies) must pass the record checks, a
// copy of a record already taken (the mirror) is listed once, and a file whose parent is no folder
// goes to the catch-all.
TEST(DeepNtfs, TakesOnlySoundRecordsOnceAndFilesOrphansInTheCatchAll) {
    const auto file = [](std::uint32_t self, std::uint32_t parent, std::u16string_view name) {
        return mftRecord(1, self, parent, name);
    };
    struct Case {
        const char* name;
        std::array<std::byte, 1024> record;
        std::size_t at;
        std::uint16_t value;  // written little-endian at offset at
        bool taken;
    };
    const Case cases[] = {
        {"sound record", file(40, 5, u"a.jpg"), 0, 0x4946, true},  // "FI": unchanged
        {"torn first sector", file(41, 5, u"b.jpg"), 510, 0x1234, false},
        {"torn second sector", file(42, 5, u"c.jpg"), 1022, 0x1234, false},
        {"array of the wrong size", file(43, 5, u"d.jpg"), 6, 2, false},
        {"array beyond the header", file(44, 5, u"e.jpg"), 4, 0x1F8, false},
        {"used bytes above the allocation", file(45, 5, u"f.jpg"), 0x1A, 1, false},
        {"used bytes short of the first attribute", file(46, 5, u"g.jpg"), 0x18, 0x20, false},
        {"view index flags", file(47, 5, u"$Q"), 0x16, 9, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeepImage img(4096, "NTFS");
        auto record = c.record;
        putLe16(record, c.at, c.value);
        img.put(2000, record);
        UnchangedGuard guard(img.path());
        Session& s = img.session();
        SetDeepNtfsVolume(s);
        s.recovered.ensureRoot();
        test::ScriptedSink sink;
        DeepScanNtfs(s, sink, {});
        EXPECT_EQ(s.NtfsFileTable.rowCount(), c.taken ? 1u : 0u);
    }

    DeepImage img(4096, "NTFS");
    img.put(2000, mftRecord(3, 64, 5, u"Trips"));
    img.put(2002, file(80, 64, u"kept.jpg"));
    img.put(2004, file(81, 9999, u"gone.jpg"));  // parent never seen
    img.put(2006, file(82, 80, u"reused.jpg"));  // parent record holds a file
    img.put(3000, file(80, 64, u"kept.jpg"));    // the mirror's copy
    UnchangedGuard guard(img.path());
    Session& s = img.session();
    SetDeepNtfsVolume(s);
    s.recovered.ensureRoot();
    test::ScriptedSink sink;
    DeepScanNtfs(s, sink, {});
    AssembleDeepNtfsTree(s);
    std::vector<std::string> keys;
    for (std::size_t r = 0; r < s.NtfsFileTable.rowCount(); ++r) keys.push_back(s.NtfsFileTable.cell(r, 0));
    EXPECT_EQ(keys, (std::vector<std::string>{"64|2002|", "268435455|2004|", "268435455|2006|"}));
    EXPECT_NE(s.recovered.findNode(kMiscCluster), kNoNode);
}

// One unreadable sector just before the data area once made the scans drop the whole block it was
// in, and with it the volume's first directories: every readable sector must still be examined.
TEST(ScansOverBadSectors, ABadSectorHidesOnlyItself) {
    TempDir dir;
    const auto image = dir / "card.img";
    test::createImage(image, std::uint64_t{34} << 20);
    ASSERT_TRUE(test::run("mkfs.fat -F 32 -s 1 -n CARD '" + image.string() + "' >/dev/null"));
    ASSERT_TRUE(test::run("MTOOLS_SKIP_CHECK=1 mmd -i '" + image.string() + "' ::/DCIM ::/DCIM/100CANON ::/DCIM/101CANON ::/Trip"));
    UnchangedGuard guard(image);
    const std::uint64_t sectors = (std::uint64_t{34} << 20) / 512;

    struct Run {
        std::size_t volumes = 0, dirClusters = 0, basicFolders = 0;
        std::uint64_t dataStart = 0;
    };
    const auto scan = [&](const std::function<void(test::FaultSource&)>& fault) {
        auto opened = device::openSectorSource(image.string());
        EXPECT_TRUE(opened);
        auto source = std::make_shared<test::FaultSource>(*opened);
        fault(*source);
        device::DeviceMap devices;
        EXPECT_TRUE(devices.attachSource(source, "card"));
        Run run;
        test::ScriptedSink sink;
        Session deep(devices);
        deep.target.devicePath = device::DevicePathTable[0];
        deep.target.target.fileSystem = device::FileSystem::Fat32;
        deep.target.target.searchMode = device::SearchMode::Deep;
        deep.target.target.endSector = sectors;
        DeepScanFat(deep, sink, {});
        DecideDeepVolumes(deep, VolumeCheck::NotPassed, sink);
        run.volumes = deep.DeepVolumeList.rowCount();
        run.dirClusters = deep.DirClusterList.rowCount();
        Session basic(devices);
        basic.target.devicePath = device::DevicePathTable[0];
        basic.target.target.fileSystem = device::FileSystem::Fat32;
        basic.target.target.endSector = sectors;
        run.basicFolders = BasicSearchWorker(basic, sink, {}).folders;
        run.dataStart = basic.params().clusterSector(2);
        return run;
    };
    const Run clean = scan([](test::FaultSource&) {});
    ASSERT_EQ(clean.volumes, 1u);
    ASSERT_EQ(clean.dirClusters, 4u);
    const std::uint64_t bad = clean.dataStart - 1;  // the FAT's last sector, in the block of the first directories
    const Run damaged = scan([&](test::FaultSource& f) { f.failRange(bad, 1); });
    EXPECT_EQ(damaged.volumes, clean.volumes);
    EXPECT_EQ(damaged.dirClusters, clean.dirClusters);
    EXPECT_EQ(damaged.basicFolders, clean.basicFolders);
}

// A FAT16 root directory whose first sector cannot be read: the folders named in its later
// sectors still get their names and every folder found is assembled, in Basic and in Deep Search.
TEST(ScansOverBadSectors, RootNamingGoesOnPastAnUnreadableRootSector) {
    TempDir dir;
    const auto image = dir / "card.img";
    test::createImage(image, std::uint64_t{16} << 20);
    ASSERT_TRUE(test::run("mkfs.fat -F 16 -s 4 '" + image.string() + "' >/dev/null"));
    // 8.3 names take one entry each: 16 fill the first root sector, the rest go to the second.
    std::string mmd = "MTOOLS_SKIP_CHECK=1 mmd -i '" + image.string() + "'";
    for (int i = 1; i <= 20; ++i) mmd += " ::/D" + std::to_string(100 + i);
    ASSERT_TRUE(test::run(mmd));
    UnchangedGuard guard(image);
    const std::uint64_t sectors = (std::uint64_t{16} << 20) / 512;

    const auto rootNames = [&](bool deep) {
        auto opened = device::openSectorSource(image.string());
        EXPECT_TRUE(opened);
        auto source = std::make_shared<test::FaultSource>(*opened);
        device::DeviceMap devices;
        EXPECT_TRUE(devices.attachSource(source, "card"));
        Session s(devices);
        s.target.devicePath = device::DevicePathTable[0];
        s.target.target.fileSystem = device::FileSystem::Fat16;
        s.target.target.endSector = sectors;
        device::TargetState probe = s.target;
        EXPECT_TRUE(device::computeVolumeParams(devices, probe, {}));
        source->failRange(probe.calculatedParams.RootStartSec, 1);
        test::ScriptedSink sink;
        if (deep) {
            s.target.target.searchMode = device::SearchMode::Deep;
            EXPECT_TRUE(StartDeepSearch(s, sink));
            DeepSearchWorker(s, sink, {});
        } else {
            BasicSearchWorker(s, sink, {});
        }
        std::set<std::string> names;
        for (const auto& n : s.recovered.folders) names.insert(n.name);
        return names;
    };
    for (const bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "Deep Search" : "Basic Search");
        const auto names = rootNames(deep);
        for (const char* later : {"D117", "D118", "D119", "D120"}) EXPECT_TRUE(names.contains(later)) << later;
        EXPECT_FALSE(names.contains("D101"));  // its entry is in the unreadable sector
    }
}

TEST(DeepScan, GarbageNeitherCrashesNorHangsAndStopKeepsWhatWasRead) {
    for (const char* fs : {"FAT32", "NTFS"}) {
        SCOPED_TRACE(fs);
        DeepImage img(8 * kDeepBlockSectors, fs);
        // Random sectors, many of them dressed as directory starts, boot sectors or records.
        std::mt19937 rng(7);
        std::vector<std::byte> junk(8 * kDeepBlockSectors * 512);
        for (auto& b : junk) b = std::byte(rng());
        for (std::size_t s = 0; s < 8 * kDeepBlockSectors; s += 3) {
            const auto sector = std::span(junk).subspan(s * 512, 512);
            switch (s % 4) {
                case 0: putAscii(sector, 0, ".  "), putAscii(sector, 32, ".. "); break;
                case 1: putAscii(sector, 0x52, "FAT32"), putLe16(sector, 510, 0xAA55); break;
                default: {
                    // Records that pass the record checks, their attributes still random.
                    const auto record = std::span(junk).subspan(s * 512, 1024);
                    putAscii(record, 0, "FILE");
                    putLe16(record, 4, 0x30);
                    putLe16(record, 6, 3);
                    putLe16(record, 0x14, 0x38);
                    record[0x16] = std::byte(rng() % 4);
                    putLe32(record, 0x18, 0x200);
                    putLe32(record, 0x1C, 1024);
                    putLe64(record, 0x20, 0);
                    putLe16(record, 0x30, 0x0707);
                    putLe16(record, 510, 0x0707);
                    putLe16(record, 1022, 0x0707);
                    break;
                }
            }
        }
        img.put(0, junk);
        UnchangedGuard guard(img.path());
        Session& s = img.session();
        test::ScriptedSink sink;
        ASSERT_TRUE(StartDeepSearch(s, sink));
        const auto all = DeepSearchWorker(s, sink, {});
        EXPECT_FALSE(all.stopped);
        EXPECT_GT(all.dirClusters + all.fileRecords, 0u);

        // Stop while the first block is read: its rows are kept and assembled, no other block is read.
        std::stop_source stop;
        sink.onProgress = [&](std::uint64_t, std::uint64_t) { StopDeepSearch(stop); };
        ASSERT_TRUE(StartDeepSearch(s, sink));
        const auto part = DeepSearchWorker(s, sink, stop.get_token());
        EXPECT_TRUE(part.stopped);
        EXPECT_GT(part.dirClusters + part.fileRecords, 0u);
        EXPECT_LT(part.dirClusters + part.fileRecords, all.dirClusters + all.fileRecords);
        EXPECT_EQ(s.recovered.tree.label(s.recovered.tree.firstItem()), "Root");
    }
}

TEST(DeepSearchStart, ListsItemsUnderTheDeepColumnNames) {
    DeepImage img(64, "FAT32");
    test::ScriptedSink sink;
    ASSERT_TRUE(StartDeepSearch(img.session(), sink));
    EXPECT_EQ(img.session().itemList.headers(), deepItemColumns());
    EXPECT_EQ(img.session().itemList.headers()[kItHidden1], "Sector-Debug Info 1");
}

TEST(DeepSearchStart, RefusesAnUnknownFileSystem) {
    DeepImage img(64, "Unknown");
    test::ScriptedSink sink;
    EXPECT_FALSE(StartDeepSearch(img.session(), sink));
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].text, kSelectFileSystemType);
}

} // namespace
} // namespace snapmend::fsrecovery
