// The cylinder probe for lost partitions: boot sectors written byte by byte at track and cylinder
// starts of sparse images, one mkfs.fat card whose MBR was zeroed, the end steps (first item or
// whole-disk partition), stopping, the automatic and waiting variants, and damaged input.
#include "device/partition_search.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/text.h"
#include "device/partition_table.h"
#include "device/media_description.h"
#include "tests/support/fault_source.h"
#include "tests/support/scripted_sink.h"
#include "tests/support/test_media.h"

namespace snapmend::device {
namespace {

using test::ScriptedSink;
using test::TempDir;
using test::UnchangedGuard;

// Sectors per cylinder for the 255-head, 63-sector geometry OneDisk sets: 255 × 63 = 16065. So
// head 1 of cylinder n is sector n × 16065 + 63.
constexpr std::uint64_t kCyl = 16065;

// A boot sector that names its file system the way the probe reads it.
std::vector<std::byte> bootSector(std::string_view fs, std::uint64_t totalSectors) {
    // The sector starts all zero, so any field not written below reads 0.
    std::vector<std::byte> s(kSectorSize);
    s[510] = std::byte{0x55};
    s[511] = std::byte{0xAA};
    if (fs == "FAT32") {
        putAscii(s, 82, "FAT32   ");                                 // file-system type text
        putLe32(s, 32, static_cast<std::uint32_t>(totalSectors));   // 32-bit total sectors
    } else if (fs == "FAT16") {
        putAscii(s, 54, "FAT16   ");
        // 20000 fits the 16-bit field; totals of 65536 or more go to the 32-bit field at 32
        // instead.
        if (totalSectors < 65536) putLe16(s, 19, static_cast<std::uint16_t>(totalSectors));  // 16-bit total
        else putLe32(s, 32, static_cast<std::uint32_t>(totalSectors));
    } else {
        putAscii(s, 3, "NTFS    ");                                   // OEM name
        putLe64(s, 40, totalSectors);                                 // 64-bit total sectors
    }
    return s;
}

// A drive list holding one disk image (attached as disk 0) under "Physical Drives".
struct OneDisk {
    // Attaches the image as disk 0, resets the list and adds a disk item labelled with the trimmed
    // size. Without given cylinders the geometry is bytes / (16065 × 512) + 1, so an 8-cylinder
    // image gets 9 cylinders, one past its end.
    OneDisk(const std::filesystem::path& image, std::uint64_t cylinders = 0) {
        EXPECT_TRUE(devices.attachDisk(image.string()));
        resetDriveList(list);
        const std::uint64_t bytes = devices.disk(0)->sizeBytes;
        diskItem = list.tree.insert(list.physicalGroup, "Removable Media (Disk0 - " + trim(formatSize(bytes)) + ")");
        request.disk = 0;
        request.devicePath = DevicePathTable[0];
        // The search adds the partitions it finds under diskItem.
        request.diskItem = diskItem;
        request.geometry = {cylinders ? cylinders : bytes / (kCyl * kSectorSize) + 1, 255, 63};
        // The sector count comes from the byte size, rounding down any partial sector.
        request.diskTotalSectors = bytes / kSectorSize;
        request.mode = "Basic Search";
    }
    // Labels of the disk item's direct children, in tree order.
    std::vector<std::string> childLabels() const {
        std::vector<std::string> out;
        for (const ItemId c : list.tree.children(diskItem)) out.push_back(list.tree.label(c));
        return out;
    }
    DeviceMap devices;
    DriveList list;
    ItemId diskItem = kNoItem;
    PartitionSearchRequest request;
};

// Boot sectors at 63, 2 × 16065 and 4 × 16065 + 63 sit at track or cylinder starts and are found;
// the one at 2048 is neither, so it is passed over.
TEST(PartitionSearch, FindsLostPartitionsAtTrackAndCylinderStarts) {
    TempDir dir;
    const auto image = dir / "card.img";
    test::createImage(image, 8 * kCyl * kSectorSize);
    test::writeSector(image, 63, bootSector("FAT32", 2 * kCyl - 63));          // head 1 of cylinder 0
    test::writeSector(image, 2 * kCyl, bootSector("FAT16", 20000));             // first sector of cylinder 2
    test::writeSector(image, 4 * kCyl + 63, bootSector("NTFS", 3 * kCyl));     // head 1 of cylinder 4
    test::writeSector(image, 2048, bootSector("FAT32", 1000));                  // no track or cylinder start
    UnchangedGuard guard(image);

    OneDisk d(image);
    ScriptedSink sink;
    const auto r = partitionSearch(d.devices, d.list, d.request, sink, {});
    EXPECT_EQ(d.childLabels(), (std::vector<std::string>{"Partition - 1 ( FAT32 )", "Partition - 2 ( FAT16 )",
                                                         "Partition - 3 ( NTFS )"}));
    const auto& entry = d.list.partitions[0];
    ASSERT_EQ(entry.partitionCount, 3u);
    // Each end is start plus the boot sector's total. For example, 63 + (32130 - 63) = 32130, and
    // 64323 + 48195 = 112518 = 7 × 16065 + 63.
    EXPECT_EQ(entry.slots[0].startSector, 63u);
    EXPECT_EQ(entry.slots[0].endSector, 2 * kCyl);
    EXPECT_EQ(entry.slots[1].startSector, 2 * kCyl);
    EXPECT_EQ(entry.slots[1].endSector, 2 * kCyl + 20000);
    EXPECT_EQ(entry.slots[2].startSector, 4 * kCyl + 63);
    EXPECT_EQ(entry.slots[2].endSector, 7 * kCyl + 63);
    // Every added item gets the found-partition colour.
    for (const ItemId item : r.added) EXPECT_EQ(d.list.itemColors.at(item), kFoundPartitionColor);
    EXPECT_EQ(r.foundCount, 3);
    EXPECT_EQ(r.message, "Found 3 more partitions in selected Disk ( Disk - 0 )");
    // After the search the first partition is selected, and its label, file system and properties
    // come back with the result.
    EXPECT_EQ(r.targetKind, TargetKind::Partition);
    EXPECT_EQ(r.selectedLabel, "Partition - 1 ( FAT32 )");
    EXPECT_EQ(r.fileSystemChoice, FileSystem::Fat32);
    ASSERT_EQ(r.properties.size(), 7u);
    // Property names end in " : " and the value holds the number alone.
    EXPECT_EQ(r.properties[4].name, "5. Start Sector : ");
    EXPECT_EQ(r.properties[4].value, "63");
    // The first status posted is the searching text.
    EXPECT_EQ(sink.statuses.front(), kSearchingPartitionsText);
    // The geometry's ninth cylinder lies past the image: the probe ends with the image.
    EXPECT_EQ(sink.progressCalls.back(), (std::pair<std::uint64_t, std::uint64_t>{8, 8}));
}

// The card of a camera whose MBR was wiped: mkfs.fat volumes at sector 63 and at a cylinder start.
TEST(PartitionSearch, RecoversMkfsVolumesAfterTheMbrWasZeroed) {
    TempDir dir;
    const auto image = dir / "card.img";
    const std::string img = image.string();
    test::run("truncate -s 64M " + img);
    // sfdisk writes two type 0x0c entries, at 63 and at 32130 = 2 × 16065. mkfs.fat formats each
    // at that sector offset with a count of 1 KiB blocks: 16033 × 2 = 32066 sectors fits the first
    // entry's 32067, and 32130 × 2 = 64260 fills the second.
    test::run("printf 'label: dos\\nstart=63, size=32067, type=c\\nstart=32130, size=64260, type=c\\n' | sfdisk -q " + img);
    test::run("mkfs.fat -F 32 --offset 63 " + img + " 16033 >/dev/null 2>&1");
    test::run("mkfs.fat -F 32 --offset 32130 " + img + " 32130 >/dev/null 2>&1");
    // Zeroing sector 0 removes the table, so only the two boot sectors remain for the probe.
    test::writeSector(image, 0, test::zeroSector());
    UnchangedGuard guard(image);

    OneDisk d(image);
    ScriptedSink sink;
    const auto r = partitionSearch(d.devices, d.list, d.request, sink, {});
    EXPECT_EQ(d.childLabels(), (std::vector<std::string>{"Partition - 1 ( FAT32 )", "Partition - 2 ( FAT32 )"}));
    EXPECT_EQ(d.list.partitions[0].slots[1].startSector, 32130u);
    EXPECT_EQ(d.list.partitions[0].slots[0].startSector, 63u);
    EXPECT_EQ(r.message, "Found 2 more partitions in selected Disk ( Disk - 0 )");
}

TEST(PartitionSearch, ListedPartitionIsNotListedAgainButADifferentLengthIs) {
    TempDir dir;
    const auto image = dir / "card.img";
    test::createImage(image, 4 * kCyl * kSectorSize);
    test::writeSector(image, 63, bootSector("FAT32", 1000));
    test::writeSector(image, kCyl + 63, bootSector("NTFS", 5000));
    UnchangedGuard guard(image);

    OneDisk d(image);
    auto& entry = d.list.partitions[0];
    // As the table walk recorded them: the first exactly, the second with another length.
    entry.partitionCount = 2;
    entry.partitionFs[0] = device::FileSystem::Fat32;
    // This slot runs 63 to 1063, exactly the 1000 sectors its boot sector claims, so the probe
    // matches it and does not add it again.
    entry.slots[0] = {d.list.tree.insert(d.diskItem, "Partition - 1 ( FAT32 )"), 63, 1063, 0, false};
    entry.partitionFs[1] = device::FileSystem::Ntfs;
    // This slot records 4000 sectors where the boot sector at 16128 claims 5000, so the probe adds
    // that start again as Partition - 3.
    entry.slots[1] = {d.list.tree.insert(d.diskItem, "Partition - 2 ( NTFS )"), kCyl + 63, kCyl + 63 + 4000, 1, false};
    ScriptedSink sink;
    const auto r = partitionSearch(d.devices, d.list, d.request, sink, {});
    EXPECT_EQ(d.childLabels(), (std::vector<std::string>{"Partition - 1 ( FAT32 )", "Partition - 2 ( NTFS )",
                                                         "Partition - 3 ( NTFS )"}));
    EXPECT_EQ(r.message, "Found 1 more partitions in selected Disk ( Disk - 0 )");
    EXPECT_EQ(r.selectedLabel, "Partition - 1 ( FAT32 )");

    // A second search finds nothing new and selects the first partition.
    const auto again = partitionSearch(d.devices, d.list, d.request, sink, {});
    EXPECT_EQ(again.foundCount, 0);
    EXPECT_EQ(again.message, "No more partitions found in selected Disk ( Disk - 0 )");
    // The count stays 3 because the repeat search matches all three slots.
    EXPECT_EQ(entry.partitionCount, 3u);
}

// With no boot sector anywhere, the search offers the whole disk as one partition ending at the
// sector count. 16 MiB gives 32768 sectors labelled FAT32, while 512 KiB, 1024 sectors, becomes
// Unknown Partition with FileSystem::Unknown.
TEST(PartitionSearch, DiskWithoutPartitionsBecomesOneWholeDiskPartition) {
    struct Case {
        const char* name;
        std::uint64_t bytes;
        std::string label;
        std::string size;
        FileSystem fileSystemChoice;
    };
    const Case cases[] = {
        {"16 MiB", 16u << 20, "Partition - 1 ( FAT32 )", "16.00 MB", FileSystem::Fat32},
        {"below 1 MiB", 512u << 10, "Unknown Partition", "512.00 KB", FileSystem::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto image = dir / "blank.img";
        test::createImage(image, c.bytes);
        UnchangedGuard guard(image);
        OneDisk d(image);
        ScriptedSink sink;
        const auto r = partitionSearch(d.devices, d.list, d.request, sink, {});
        EXPECT_EQ(d.childLabels(), std::vector<std::string>{c.label});
        EXPECT_EQ(d.list.partitions[0].partitionCount, 1u);
        EXPECT_EQ(d.list.partitions[0].slots[0].endSector, c.bytes / kSectorSize);
        EXPECT_EQ(r.message, "Found 1 more partitions in selected Disk ( Disk - 0 )");
        ASSERT_EQ(r.properties.size(), 7u);
        // The sixth property is the end sector and the seventh the trimmed size text.
        EXPECT_EQ(r.properties[5].value, std::to_string(c.bytes / kSectorSize));
        EXPECT_EQ(r.properties[6].name, "7. Size : ");
        EXPECT_EQ(r.properties[6].value, c.size);
        // The whole-disk item is coloured like any found partition.
        EXPECT_EQ(d.list.itemColors.count(r.selectedItem), 1u);
        EXPECT_EQ(r.fileSystemChoice, c.fileSystemChoice);
    }
}

TEST(PartitionSearch, DamagedInputGivesClearResults) {
    TempDir dir;
    const auto image = dir / "card.img";
    // The image ends 100 sectors into cylinder 3, so that cylinder is only partly there.
    test::createImage(image, 3 * kCyl * kSectorSize + 100 * kSectorSize);  // ends inside cylinder 3
    auto garbage = bootSector("FAT32", 0);
    // Bytes 0 to 509 become 0xE5, overwriting the FAT32 name and total. Only 55 AA remains, so the
    // sector is passed over.
    for (std::size_t i = 0; i < 510; ++i) garbage[i] = std::byte{0xE5};   // marker but no name
    test::writeSector(image, 63, garbage);
    // 0xFFFFFFFF sectors lies far past the disk, so this end is clipped to the disk's sector
    // count.
    test::writeSector(image, kCyl, bootSector("NTFS", 0xFFFFFFFFull));    // claims far more than the disk
    test::writeSector(image, 2 * kCyl + 63, bootSector("NTFS", 0));       // length 0
    // 5000 sectors from 3 × 16065 + 63 run past the image's end at 3 × 16065 + 100, so this end is
    // clipped too.
    test::writeSector(image, 3 * kCyl + 63, bootSector("FAT16", 5000));   // in the truncated cylinder
    UnchangedGuard guard(image);

    // A garbage geometry of 2^40 cylinders must end at the device's end.
    OneDisk d(image, std::uint64_t{1} << 40);
    ScriptedSink sink;
    const auto started = std::chrono::steady_clock::now();
    const auto r = partitionSearch(d.devices, d.list, d.request, sink, {});
    // The time bound shows the 2^40 cylinders are cut to the device instead of walked.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // Cylinders 0 to 3 are probed, the last only partly present.
    EXPECT_EQ(r.cylindersProbed, 4u);
    // The garbage sector and the zero-length NTFS give no partition, so the clipped NTFS and FAT16
    // become Partitions 1 and 2.
    EXPECT_EQ(d.childLabels(), (std::vector<std::string>{"Partition - 1 ( NTFS )", "Partition - 2 ( FAT16 )"}));
    const std::uint64_t sectors = d.devices.disk(0)->sizeBytes / kSectorSize;
    EXPECT_EQ(d.list.partitions[0].slots[0].endSector, sectors);
    EXPECT_EQ(d.list.partitions[0].slots[1].endSector, sectors);
    EXPECT_EQ(r.notes.size(), 4u);  // the clipped geometry, two clipped ends, the empty NTFS

    // A device that cannot be opened still ends with the whole-disk partition.
    OneDisk missing(image);
    // Entry 7 of DevicePathTable names no attached disk, so the device cannot be opened.
    missing.request.devicePath = DevicePathTable[7];
    const auto m = partitionSearch(missing.devices, missing.list, missing.request, sink, {});
    EXPECT_FALSE(m.deviceOpened);
    // Nothing was read, so the whole-disk fallback still applies.
    EXPECT_EQ(missing.childLabels(), std::vector<std::string>{"Partition - 1 ( FAT32 )"});
}

TEST(PartitionSearch, StopKeepsWhatWasFound) {
    TempDir dir;
    const auto image = dir / "card.img";
    test::createImage(image, 6 * kCyl * kSectorSize);
    test::writeSector(image, 63, bootSector("FAT32", 1000));
    test::writeSector(image, 4 * kCyl + 63, bootSector("FAT32", 1000));
    UnchangedGuard guard(image);

    OneDisk d(image);
    std::stop_source stop;
    ScriptedSink sink;
    // The sink answers No to the first stop question and Yes to the second.
    sink.answers = {Answer::No, Answer::Yes};
    // Answering No returns false and leaves the stop source untouched.
    EXPECT_FALSE(stopPartitionSearch(sink, stop));
    EXPECT_FALSE(stop.stop_requested());
    sink.onProgress = [&](std::uint64_t done, std::uint64_t) {
        // At the first progress report, with 0 done, Yes requests the stop. Cylinder 0 is still
        // probed and its FAT32 at 63 found, while the one at 4 × 16065 + 63 is never reached.
        if (done == 0) stopPartitionSearch(sink, stop);  // cylinder 0 is still probed
    };
    const auto r = partitionSearch(d.devices, d.list, d.request, sink, stop.get_token());
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(sink.questions.back(), kStopSearchQuestion);
    EXPECT_EQ(d.childLabels(), std::vector<std::string>{"Partition - 1 ( FAT32 )"});
    // The result counts what was found before the stop.
    EXPECT_EQ(r.message, "Found 1 more partitions in selected Disk ( Disk - 0 )");
}

// probeGeometry keeps a 255 × 63 geometry and otherwise turns the total sectors into 255 × 63
// cylinders, rounding down. 4000 × 16 × 32 = 2048000 / 16065 = 127.48 gives 127. 12884901 × 512 =
// 6597069312, above 2^32, / 16065 = 410648.57 gives 410648, which needs the product in 64 bits.
TEST(PartitionSearch, ProbeGeometry) {
    struct Case {
        SearchGeometry in;
        SearchGeometry out;
    };
    const Case cases[] = {
        {{1000, 255, 63}, {1000, 255, 63}},
        {{4000, 16, 32}, {127, 255, 63}},
        // 3 TiB reported as 16 heads of 32 sectors: the product overflows 32 bits.
        {{12884901, 16, 32}, {410648, 255, 63}},
    };
    for (const auto& c : cases) {
        const auto g = probeGeometry(c.in);
        EXPECT_EQ(g.cylinders, c.out.cylinders);
        EXPECT_EQ(g.heads, c.out.heads);
        EXPECT_EQ(g.sectorsPerTrack, c.out.sectorsPerTrack);
    }
    // The text variant parses the three decimal fields as they appear in a property list.
    const auto t = searchGeometryFromText("966", "255", "63");
    EXPECT_EQ(t.cylinders, 966u);
    EXPECT_EQ(t.heads, 255u);
}

TEST(PartitionSearch, DescribeSearchResult) {
    // Disk scope names the disk number and Drive scope the drive text; a count of 0 switches to
    // "No more partitions found".
    EXPECT_EQ(describeSearchResult(2, SearchScope::Disk, 1, {}), "Found 2 more partitions in selected Disk ( Disk - 1 )");
    EXPECT_EQ(describeSearchResult(0, SearchScope::Disk, 1, {}), "No more partitions found in selected Disk ( Disk - 1 )");
    EXPECT_EQ(describeSearchResult(2, SearchScope::Drive, 0, "E:"), "Found 2 more partitions in selected Drive ( Drive - E: )");
    EXPECT_EQ(describeSearchResult(0, SearchScope::Drive, 0, "E:"), "No more partitions found in selected Drive ( Drive - E: )");
}

TEST(PartitionSearch, StartRefusesWhatItCannotSearch) {
    DriveList list;
    resetDriveList(list);
    DriveItemRecord disk;
    disk.label = "Removable Media (Disk3 - 7.40 GB)";
    disk.diskNumber = 3;
    // Two disk records share disk 3 and a label, and the second alone gets a capacity.
    const ItemId empty = list.attach(list.tree.insert(list.physicalGroup, disk.label), disk);
    disk.capacity = "7.40 GB";
    const ItemId full = list.attach(list.tree.insert(list.physicalGroup, disk.label), disk);
    DriveItemRecord drive;
    drive.volume = "E:";
    const ItemId withVolume = list.attach(list.tree.insert(list.logicalGroup, "E:\\ (7.45 GB - CARD - FAT32)"), drive);
    // The second drive item is attached with an empty record, so it has no volume.
    const ItemId noVolume = list.attach(list.tree.insert(list.logicalGroup, "F:\\ (Unknown Size  -  - Unknown)"), {});

    struct Case {
        const char* name;
        ItemId item;
        TargetKind kind;
        bool deep;
        std::optional<std::uint64_t> end;
        SearchStartKind expect;
        std::string message;
    };
    // A disk without capacity is refused with the disk-3 message unless a deep search passes an
    // end sector. A logical drive is refused in basic search and searched as a drive in deep
    // search when it has a volume. The group item is refused.
    const Case cases[] = {
        {"disk", full, TargetKind::HardDisk, false, std::nullopt, SearchStartKind::CylinderProbe, ""},
        {"no capacity", empty, TargetKind::HardDisk, false, std::nullopt, SearchStartKind::Refused, noStorageAreaMessage(3)},
        {"no capacity but a range", empty, TargetKind::HardDisk, true, 100, SearchStartKind::CylinderProbe, ""},
        {"drive in basic", withVolume, TargetKind::Logical, false, std::nullopt, SearchStartKind::Refused,
         std::string(kSelectPhysicalDisk)},
        {"drive in deep", withVolume, TargetKind::Logical, true, 0, SearchStartKind::LogicalDrive, ""},
        {"empty drive in deep", noVolume, TargetKind::Logical, true, 0, SearchStartKind::Refused,
         noStorageAreaDriveMessage("F:")},
        {"group in deep", list.physicalGroup, TargetKind::None, true, 0, SearchStartKind::Refused,
         std::string(kSelectPhysicalOrLogical)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = startPartitionSearch(list, c.item, c.kind, c.deep, c.end);
        EXPECT_EQ(s.kind, c.expect);
        EXPECT_EQ(s.message, c.message);
    }
    // The disk number appears in the message as "Disk(Disk - 3)".
    EXPECT_EQ(noStorageAreaMessage(3),
              "No physical storage area found in Disk(Disk - 3).\n\nIf you have connected your storage using any usb "
              "hub or extension, check storage connections or connect the storage media directly to your computer.");
}

TEST(PartitionSearch, AutomaticSearchCoversWaitingRemovableDisks) {
    TempDir dir;
    const auto blank = dir / "blank.img";
    const auto card = dir / "card.img";
    // The blank 20 MiB disk holds no boot sector; the card has one FAT32 at 16065 + 63.
    test::createImage(blank, 20u << 20);
    test::createImage(card, 3 * kCyl * kSectorSize);
    test::writeSector(card, kCyl + 63, bootSector("FAT32", 1000));
    UnchangedGuard g1(blank), g2(card);

    DeviceMap devices;
    MediaDescription media;
    for (const auto& p : {blank, card}) {
        DiskDescription disk;
        disk.path = p.string();
        media.disks.push_back(disk);
    }
    std::vector<std::string> notes;
    // Descriptions holding only a path are attached as disks 0 and 1, and makeDriveTree in Deep
    // Search queues both.
    const auto machine = attachMedia(devices, media, {}, notes);
    ASSERT_TRUE(machine);
    DriveList list;
    const ItemId first = makeDriveTree(devices, *machine, "Deep Search", list);
    ASSERT_EQ(list.pendingSearch.size(), 2u);
    EXPECT_EQ(first, list.pendingSearch[0].treeItem);
    // The disk's kind is its record's, not its label's: a disk shown under another name is still searched.
    list.tree.setLabel(list.pendingSearch[1].treeItem, "Card reader");

    ScriptedSink sink;
    const auto results = autoSearchPendingDisks(devices, list, "Deep Search", sink, {});
    ASSERT_EQ(results.size(), 2u);
    // Blank disk 0 gets the whole-disk partition, and properties[3] carries the search mode passed
    // in.
    EXPECT_EQ(results[0].selectedLabel, "Partition - 1 ( FAT32 )");
    EXPECT_EQ(results[0].properties[3].value, "Deep Search");
    EXPECT_EQ(results[1].message, "Found 1 more partitions in selected Disk ( Disk - 1 )");
    // The card's FAT32 is found at 16128, one track into cylinder 1.
    EXPECT_EQ(list.partitions[1].slots[0].startSector, kCyl + 63);
    // currentDisk is left on the last disk searched, disk 1.
    EXPECT_EQ(list.currentDisk, 1);
}

TEST(PartitionSearch, WaitingVariantTakesTheFirstPartitionAsTarget) {
    TempDir dir;
    const auto image = dir / "card.img";
    const std::string img = image.string();
    test::run("truncate -s 64M " + img);
    // 32000 blocks of 1 KiB are 64000 sectors, the length the target's end adds to 16128.
    test::run("mkfs.fat -F 32 --offset 16128 " + img + " 32000 >/dev/null 2>&1");  // 16065 + 63
    UnchangedGuard guard(image);

    OneDisk d(image);
    TargetState state;
    state.devicePath = DevicePathTable[0];
    state.targetKind = TargetKind::HardDisk;
    ScriptedSink sink;
    // The waiting variant records the partition in the disk's entry and fills the target state,
    // but adds no tree items.
    ASSERT_TRUE(waitingPartitionSearch(d.devices, state, d.list.partitions[0], d.request, sink, {}));
    EXPECT_EQ(state.target.fileSystem, device::FileSystem::Fat32);
    EXPECT_EQ(state.target.startSector, 16128u);
    EXPECT_EQ(state.target.endSector, 16128u + 64000u);
    // firstFAT lands 32 sectors past the partition start.
    EXPECT_EQ(state.calculatedParams.firstFAT, 16128u + 32u);
    EXPECT_EQ(d.list.partitions[0].partitionCount, 1u);
    EXPECT_TRUE(d.childLabels().empty());
}

} // namespace
} // namespace snapmend::device

namespace snapmend::device {
namespace {

// The probe on a failing card: a bad sector hides only the partition whose boot sector it is, a
// card that goes away ends the probe with what was found, and neither hangs.
TEST(PartitionSearchFaults, BadAndVanishingMediaLoseOnlyWhatTheyHide) {
    // Each case wraps the same three-partition image in a FaultSource with one fault and lists the
    // partitions expected under the disk item.
    struct Case {
        const char* name;
        std::function<void(test::FaultSource&)> fault;
        std::vector<std::string> found;
    } cases[] = {
        {"no fault", [](test::FaultSource&) {},
         {"Partition - 1 ( FAT32 )", "Partition - 2 ( FAT16 )", "Partition - 3 ( NTFS )"}},
        {"a bad sector beside the boot sectors", [](test::FaultSource& f) { f.failRange(64, 1); },
         {"Partition - 1 ( FAT32 )", "Partition - 2 ( FAT16 )", "Partition - 3 ( NTFS )"}},
        {"the first partition's boot sector is bad", [](test::FaultSource& f) { f.failRange(63, 1); },
         {"Partition - 1 ( FAT16 )", "Partition - 2 ( NTFS )"}},
        {"the card goes away after the first cylinders", [](test::FaultSource& f) { f.disappearAfter(4); },
         {"Partition - 1 ( FAT32 )"}},
        // Nothing found: the whole disk is offered as one partition, as on a blank card.
        {"every read fails", [](test::FaultSource& f) { f.failRange(0, 8 * kCyl, EIO); },
         {"Partition - 1 ( FAT32 )"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto image = dir / "card.img";
        test::createImage(image, 8 * kCyl * kSectorSize);
        test::writeSector(image, 63, bootSector("FAT32", 2 * kCyl - 63));
        test::writeSector(image, 2 * kCyl, bootSector("FAT16", 20000));
        test::writeSector(image, 4 * kCyl + 63, bootSector("NTFS", 3 * kCyl));
        UnchangedGuard guard(image);

        // The image is opened as a plain sector source and wrapped, so every read passes through
        // the fault first; attachSource then puts it in the map as disk 0.
        auto opened = openSectorSource(image.string());
        ASSERT_TRUE(opened);
        auto source = std::make_shared<test::FaultSource>(*opened);
        c.fault(*source);
        DeviceMap devices;
        ASSERT_TRUE(devices.attachSource(source, image.string()));
        DriveList list;
        resetDriveList(list);
        const ItemId disk = list.tree.insert(list.physicalGroup, "Removable Media (Disk0 - 63 MB)");
        PartitionSearchRequest request;
        request.disk = 0;
        request.devicePath = DevicePathTable[0];
        request.diskItem = disk;
        // Exactly 8 cylinders, matching the image, so no probe runs past its end.
        request.geometry = {8, 255, 63};
        request.diskTotalSectors = 8 * kCyl;
        request.mode = "Basic Search";
        ScriptedSink sink;
        const auto r = partitionSearch(devices, list, request, sink, {});
        std::vector<std::string> labels;
        for (const ItemId child : list.tree.children(disk)) labels.push_back(list.tree.label(child));
        // A bad sector 64 just past the first boot sector changes nothing. A bad sector 63 hides
        // only the FAT32, and the rest are renumbered from 1. A vanishing card keeps what was
        // found before. Failing every read falls back to the whole disk.
        EXPECT_EQ(labels, c.found);
    }
}

} // namespace
} // namespace snapmend::device
