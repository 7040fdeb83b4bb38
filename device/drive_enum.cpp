// Drive enumeration: builds the drive tree from the machine's description of its disks and drives,
// and answers what selecting an item shows and targets.
#include "device/drive_enum.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

#include "common/bytes.h"
#include "common/text.h"

namespace snapmend::device {

namespace {

// Disk numbers 0 to 24 are tried.
constexpr int kDisksTried = 25;


// GUID partition table header fields (sector 1) used by the dynamic-disk test.
constexpr std::size_t kGptEntriesLba = 72;
constexpr std::size_t kGptEntryCount = 80;
constexpr std::size_t kGptEntrySize = 84;
// Entries looked at per disk; a real table holds 128. Stops a crafted header from making the test
// read the disk entry by entry.
constexpr std::uint32_t kMaxGptEntriesTested = 1024;
constexpr std::uint32_t kMaxGptEntrySize = 4096;

// LDM data partition AF9B60A0-1431-4F62-BC68-3311714A69AD as stored (first three groups little-endian).
constexpr std::array<std::uint8_t, 16> kLdmDataTypeOnDisk = {0xA0, 0x60, 0x9B, 0xAF, 0x31, 0x14, 0x62, 0x4F,
                                                             0xBC, 0x68, 0x33, 0x11, 0x71, 0x4A, 0x69, 0xAD};
constexpr std::uint8_t kDynamicMbrType = 0x42;
constexpr std::uint8_t kProtectiveMbrType = 0xEE;

// Formats the volume serial as uppercase hex with no padding or prefix, so 0x1A2B becomes "1A2B";
// 16 bytes hold the 8 digits of any 32-bit value.
std::string hex32(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", v);
    return buf;
}

// cylinders x heads x sectors x bytes, or nullopt when it does not fit 64 bits.
std::optional<std::uint64_t> geometryBytes(const PhysicalDiskInfo& d) {
    // Each factor is checked before it is multiplied in, so v stays exact; a zero factor skips the
    // check and makes the product 0, which is returned rather than nullopt.
    std::uint64_t v = d.cylinders;
    for (const std::uint64_t f : {std::uint64_t{d.tracksPerCylinder}, std::uint64_t{d.sectorsPerTrack},
                                  std::uint64_t{d.bytesPerSector}}) {
        // v > max / f is the exact test for v * f overflowing without computing the product.
        if (f != 0 && v > std::numeric_limits<std::uint64_t>::max() / f) return std::nullopt;
        v *= f;
    }
    return v;
}

// Used for the cylinder count in pendingSearch, whose field is 32-bit: 5,000,000,000 cylinders
// becomes 4,294,967,295 instead of wrapping.
std::uint32_t saturate32(std::uint64_t v) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

// Sector count of the attached image or device, 0 when the DeviceMap has no disk of that number,
// which makes callers read nothing.
std::uint64_t deviceSectors(const DeviceMap& devices, int disk) {
    const AttachedDisk* d = devices.disk(disk);
    return d ? d->sizeBytes >> kSectorShift : 0;
}

// Called only after sector 0 held a protective 0xEE entry. The header is read from sector 1, so a
// disk under two sectors cannot have one.
bool gptHasLdmEntry(const DeviceMap& devices, const std::string& path, std::uint64_t sectors) {
    Sector header{};
    if (sectors < 2 || !devices.readSectors(path, 1, 1, header)) return false;
    const ByteReader h{Bytes(header)};
    if (!h.matches(0, "EFI PART")) return false;
    const std::uint64_t firstLba = *h.le64(kGptEntriesLba);
    // Entry count and entry size sit at header offsets 80 and 84, next to the entry array's first
    // LBA at 72.
    const std::uint32_t count = std::min(*h.le32(kGptEntryCount), kMaxGptEntriesTested);
    const std::uint32_t size = *h.le32(kGptEntrySize);
    // Entry sizes must be a multiple of 128 and at most kMaxGptEntrySize, which also bounds the
    // entry buffer allocated below.
    if (size < 128 || size % 128 != 0 || size > kMaxGptEntrySize) return false;
    // Non-zero when entries are no larger than a sector. Each sector is then read once and entries
    // are sliced out of it. Zero means each entry spans whole sectors and is read straight into
    // the entry buffer.
    const std::uint64_t perSector = kSectorSize >= size ? kSectorSize / size : 0;
    Sector s{};
    std::vector<std::byte> entry(size);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t byteOffset = static_cast<std::uint64_t>(i) * size;
        // For size 128 with a 512-byte sector, entries 0 to 3 lie in firstLba and entry 4
        // (byteOffset 512) starts firstLba + 1. That start is where the read below is triggered.
        const std::uint64_t sector = firstLba + byteOffset / kSectorSize;
        // An entry past the disk's end ends the test as "not dynamic" instead of reading beyond
        // the device.
        if (sector >= sectors) return false;
        if (perSector != 0) {
            if (byteOffset % kSectorSize == 0 && !devices.readSectors(path, sector, 1, s)) return false;
            // Only the first 16 bytes, the partition type GUID, are copied, since that is all the
            // comparison needs.
            std::copy_n(s.begin() + static_cast<std::ptrdiff_t>(byteOffset % kSectorSize), 16, entry.begin());
        } else if (!devices.readSectors(path, sector, static_cast<std::uint32_t>(size / kSectorSize), entry)) {
            return false;
        }
        bool ldm = true;
        for (std::size_t b = 0; b < kLdmDataTypeOnDisk.size(); ++b)
            if (u8(entry[b]) != kLdmDataTypeOnDisk[b]) ldm = false;
        if (ldm) return true;
    }
    return false;
}

// Child order of the disk item decides partitionFileSystems order. A child that matches no
// partition slot adds FileSystem::Unknown, so the vector always has one entry per child.
TargetSelection diskTarget(const DriveList& list, ItemId item, const DriveItemRecord& rec) {
    TargetSelection t;
    t.kind = TargetKind::HardDisk;
    t.diskIndex = rec.diskNumber;
    const DiskPartitions* entry =
        rec.diskNumber >= 0 && rec.diskNumber < kMaxDisks ? &list.partitions[static_cast<std::size_t>(rec.diskNumber)] : nullptr;
    for (const ItemId c : list.tree.children(item)) {
        FileSystem fs = FileSystem::Unknown;
        for (std::uint32_t k = 0; entry && k < entry->partitionCount && k < kMaxPartitionsPerDisk; ++k)
            if (entry->slots[k].treeItem == c) fs = entry->partitionFs[k];
        t.partitionFileSystems.push_back(fs);
    }
    t.start = 63;
    // rec.sectors holds the disk's total sector count as text (set in listPhysicalDisks), so end
    // and diskTotalSectors are the same number.
    t.end = parseU64(rec.sectors);
    t.diskTotalSectors = t.end;
    return t;
}

} // namespace

// Example: 1536 bytes skips the loop and prints "  1.50 KB". 3,145,728 bytes is divided once to
// 3072 with unit 1 and prints "  3.00 MB". The printed value is always the last v over 1024, under
// the unit one above the loop's count.
std::string formatSize(std::uint64_t bytes) {
    char buf[64];
    if (bytes < 1024) {
        std::snprintf(buf, sizeof buf, "%u Byte", static_cast<unsigned>(bytes));
        return buf;
    }
    static constexpr char kUnits[] = "KMGTPEZY";
    constexpr std::uint64_t kStep = std::uint64_t{1} << 20;
    int unit = 0;
    std::uint64_t v = bytes;
    while (v >= kStep) {
        // (v + 512) / 1024 without the sum overflowing near 2^64.
        v = v / 1024 + (v % 1024 >= 512 ? 1 : 0);
        // The unit checks keep the index inside "KMGTPEZY"; index 8 would be its terminating null.
        if (++unit >= 9) return "Unknown Size";
    }
    if (unit >= 8) return "Unknown Size";
    std::snprintf(buf, sizeof buf, "%6.2f %cB", static_cast<double>(v) / 1024.0, kUnits[unit]);
    return buf;
}

namespace {

// Indexed by the BusType value, so entry order must follow the enum. 14 entries cover values 0 to
// 13.
constexpr std::array<std::string_view, 14> kBusNames = {
    "UNKNOWN", "SCSI", "ATAPI", "ATA", "IEEE 1394", "SSA", "FIBRE", "USB", "RAID", "iSCSI", "SAS", "SATA",
    "Reserved", ""};

} // namespace

std::string busName(BusType busType) {
    // Values inside the table return their entry as is, including "Reserved" and the empty name;
    // only values past the end give "UNKNOWN".
    const auto i = static_cast<std::size_t>(busType);
    if (i >= kBusNames.size()) return "UNKNOWN";
    return std::string(kBusNames[i]);
}

BusType busTypeFromName(std::string_view name) {
    // The named buses only: "Reserved" and the empty name stand for no bus.
    for (std::size_t i = 1; i <= static_cast<std::size_t>(BusType::Sata); ++i)
        if (kBusNames[i] == name) return static_cast<BusType>(i);
    return BusType::Unknown;
}

MediaType mediaTypeOf(int geometryMediaType, BusType bus) {
    // Removable media is reported as removable on any bus; the bus only splits fixed disks into
    // external (USB) and internal.
    if (geometryMediaType == kRemovableMediaType) return MediaType::Removable;
    if (geometryMediaType == kFixedMediaType)
        return bus == BusType::Usb ? MediaType::ExternalHardDisk : MediaType::FixedHardDisk;
    return MediaType::Unknown;
}

std::string mediaTypeText(MediaType mediaType) {
    switch (mediaType) {
        case MediaType::Removable: return std::string(kRemovableMedia);
        case MediaType::ExternalHardDisk: return "External hard disk media";
        case MediaType::FixedHardDisk: return "Fixed hard disk media";
        case MediaType::Unknown: break;
    }
    return {};
}

const DriveItemRecord* DriveList::record(ItemId item) const {
    if (!tree.valid(item)) return nullptr;
    // Item data 0 means no record is attached. Any value n maps to records[n - 1], matching what
    // attach stores. A stale or too large value yields null.
    const std::uint64_t data = tree.item(item).data;
    if (data == 0 || data > records.size()) return nullptr;
    return &records[static_cast<std::size_t>(data - 1)];
}

int DriveList::diskNumber(ItemId item) const {
    const DriveItemRecord* r = record(item);
    // Only direct children of "Physical Drives" count. Partition items and logical drives return
    // -1 even if they carry a record.
    if (!r || tree.parent(item) != physicalGroup) return -1;
    return r->diskNumber;
}

bool DriveList::isRemovableDisk(ItemId item) const {
    const DriveItemRecord* r = record(item);
    return r && tree.parent(item) == physicalGroup && r->mediaType == MediaType::Removable;
}

ItemId DriveList::attach(ItemId item, DriveItemRecord rec) {
    // records only grows between resets, so the size after push_back is the new record's index + 1
    // and earlier items keep their data.
    records.push_back(std::move(rec));
    tree.setData(item, records.size());
    return item;
}

void resetDriveList(DriveList& list) {
    // The tree is cleared together with records so no surviving item data can point into the
    // emptied record vector.
    list.tree.clear();
    list.records.clear();
    list.itemColors.clear();
    for (auto& p : list.partitions) p.reset();
    list.logDriveTable.clear();
    list.diskIdentityTable.clear();
    list.mediaList.clear();
    list.pendingSearch.clear();
    list.notes.clear();
    list.currentSizeMiB = 0;
    list.currentDisk = 0;
    list.logicalDevicePath.clear();
    list.lastListedSectors = 0;
    // The three fixed items are recreated on each reset, so root, physicalGroup and logicalGroup
    // hold new ids afterwards.
    list.root = list.tree.insert(kNoItem, std::string(kMyComputer), kComputerImage);
    list.physicalGroup = list.tree.insert(list.root, std::string(kPhysicalDrives), kDiskImage);
    list.logicalGroup = list.tree.insert(list.root, std::string(kLogicalDrives), kLogicalGroupImage);
}

void listPhysicalDisks(const DeviceMap& devices, const MachineDrives& machine, std::string_view mode,
                       DriveList& list) {
    // For each number only the first PhysicalDiskInfo carrying it is used; duplicates later in
    // machine.disks are ignored, and numbers beyond 24 are never looked at.
    for (int n = 0; n < kDisksTried; ++n) {
        const auto it = std::find_if(machine.disks.begin(), machine.disks.end(),
                                     [n](const PhysicalDiskInfo& d) { return d.number == n; });
        if (it == machine.disks.end() || !it->geometryKnown) continue;
        const PhysicalDiskInfo& info = *it;
        const auto size = geometryBytes(info);
        if (!size) {
            list.notes.push_back("disk " + decimal(n) + " reports a geometry larger than 64 bits can hold; not listed");
            continue;
        }
        const std::string bus = trim(info.bus);
        std::string model = info.product;
        if (!trim(info.vendor).empty()) model = info.vendor + " " + info.product;
        // Example: vendor "ACME " and product "Stick" give "ACME Stick USB Device". An empty
        // vendor leaves only the product before the bus name.
        model = trim(model) + " " + bus + " Device";
        const MediaType mediaType = mediaTypeOf(info.mediaType, info.busType);
        const std::string media = mediaTypeText(mediaType);
        const std::string sizeText = trim(formatSize(*size));
        const std::string label = media + " (Disk" + decimal(n) + " - " + sizeText + ")";
        // The media list gets a number and media-text pair for every disk with a usable geometry,
        // before the filter below drops non-removable disks.
        list.mediaList.push_back(decimal(n));
        list.mediaList.push_back(media);
        if (mediaType != MediaType::Removable || label.size() <= 8) continue;

        // The larger of the geometry size and the medium's own size wins. A geometry of 8,225,280
        // bytes on an 8,388,608-byte medium yields the medium's sector count, covering the bytes
        // past the last whole cylinder.
        const std::uint64_t totalSectors = std::max(*size, info.mediumBytes) / kSectorSize;
        // currentSizeMiB and currentDisk end up describing the last removable disk listed.
        // listLogicalDrives later copies currentSizeMiB into every drive record.
        list.currentSizeMiB = *size >> 20;
        list.currentDisk = n;

        DriveItemRecord rec;
        rec.label = label;
        rec.kindText = media;
        rec.mediaType = mediaType;
        rec.mode = std::string(mode);
        rec.diskNumber = n;
        rec.diskNumberText = decimal(n);
        rec.diskName = "Disk" + decimal(n);
        rec.model = model;
        rec.sizeAndMedia = media.empty() ? sizeText : sizeText + " - " + media;
        rec.modelRow = model;
        rec.mediaTypeRow = media;
        rec.busNameRow = bus;
        rec.capacity = sizeText;
        rec.cylinders = decimal(info.cylinders);
        rec.heads = decimal(info.tracksPerCylinder);
        rec.sectors = decimal(totalSectors);
        rec.bytesPerSector = decimal(info.bytesPerSector);
        rec.sectorsPerTrack = decimal(info.sectorsPerTrack);
        rec.revision = info.revision;
        rec.serial = info.serial;
        rec.computerName = machine.computerName;
        rec.physicalDeviceId = physicalDrivePath(n);
        rec.sizeMiB = *size >> 20;
        rec.identity = model + "||" + sizeText + "||" + decimal(totalSectors) + "||" + decimal(n);

        const ItemId item = list.tree.insert(list.physicalGroup, label, kDiskImage);
        list.tree.expand(list.physicalGroup);
        // Children are re-sorted after each insert; the item id is kept and used for attach and
        // the partition walk.
        list.tree.sortChildren(list.physicalGroup);
        list.attach(item, std::move(rec));

        // The geometry rounds the size down to whole cylinders; an image may also be shorter
        // than its described geometry. Reads never go past either.
        const std::uint64_t walkSectors = std::min(totalSectors, deviceSectors(devices, n));
        // The walk writes the disk's partition slots into list.partitions[n], which diskTarget and
        // selectDriveItem later match against tree items.
        auto walked = walkPartitionTable(devices, n, list.tree, item, 0, walkSectors,
                                         list.partitions[static_cast<std::size_t>(n)]);
        for (auto& note : walked.notes) list.notes.push_back("disk " + decimal(n) + ": " + note);
        // A disk whose walk added no child item is queued for the automatic partition search, with
        // the same totalSectors the record shows.
        if (!list.tree.hasChildren(item))
            list.pendingSearch.push_back({saturate32(info.cylinders), info.tracksPerCylinder, info.sectorsPerTrack,
                                          item, totalSectors, physicalDrivePath(n), n});
        // The record was moved into list.records, so its identity is read back through the tree
        // item.
        list.diskIdentityTable.push_back(list.record(item)->identity);
    }
}

void listLogicalDrives(const DeviceMap& devices, const MachineDrives& machine, std::string_view mode,
                       std::optional<char> skippedLetter, DriveList& list) {
    std::vector<const LogicalDriveInfo*> drives;
    for (const auto& d : machine.drives)
        if (d.letter >= 'A' && d.letter <= 'Z') drives.push_back(&d);
    std::stable_sort(drives.begin(), drives.end(),
                     [](const LogicalDriveInfo* a, const LogicalDriveInfo* b) { return a->letter < b->letter; });
    for (const LogicalDriveInfo* d : drives) {
        if (skippedLetter == d->letter) continue;
        if (!d->removable) continue;
        const std::string fs = d->fileSystem.empty() ? "Unknown" : d->fileSystem;
        std::uint64_t total = d->totalBytes;
        std::string freeText;
        // A known free space of 0 leaves freeText empty. Unknown space shows "Unknown Size " and
        // forces the size to 0, so the drive then reports 0 sectors.
        if (d->spaceKnown) {
            if (d->freeBytes != 0) freeText = trim(formatSize(d->freeBytes));
        } else {
            freeText = "Unknown Size ";
            total = 0;
        }
        // The floppy test comes after the space handling but before anything is recorded, so
        // floppy drives leave no trace in any list.
        if (d->floppy) continue;

        const std::string path = logicalDrivePath(d->letter);
        const std::uint64_t sectors = total / kSectorSize;
        // Overwritten per drive, so logicalDevicePath and lastListedSectors describe the last
        // drive listed in letter order.
        list.logicalDevicePath = path;
        list.lastListedSectors = sectors;
        list.logDriveTable.push_back(path + "|" + decimal(sectors));

        const std::string sizeText = total != 0 ? trim(formatSize(total)) : "Unknown Size ";
        const std::string volume = std::string(1, d->letter) + ":";
        const std::string label = volume + "\\ (" + sizeText + " - " + d->label + " - " + fs + ")";
        const VolumeOnDisk onDisk = volumeToDisk(devices, volume);

        DriveItemRecord rec;
        rec.kindText = std::string(kLogicalDrives);
        rec.mode = std::string(mode);
        rec.startSector = "0";
        rec.endSector = decimal(sectors);
        rec.fileSystem = fs;
        rec.volume = volume;
        rec.volumeLabel = d->label;
        rec.totalSizeText = sizeText;
        rec.freeSpaceText = freeText;
        rec.serialText = hex32(d->serial);
        rec.currentSizeMiB = list.currentSizeMiB;
        rec.totalBytes = total;
        rec.diskNumber = onDisk.disk;
        rec.dynamicDisk = onDisk.dynamic ? 1 : 0;
        rec.firstSectorOnDisk = onDisk.firstSector;
        rec.endSectorOnDisk = onDisk.endSector;
        const ItemId item = list.tree.insert(list.logicalGroup, label, kDriveImage);
        list.attach(item, std::move(rec));
    }
}

void listDrives(const DeviceMap& devices, const MachineDrives& machine, std::string_view mode, DriveList& list) {
    resetDriveList(list);
    listPhysicalDisks(devices, machine, mode, list);
    listLogicalDrives(devices, machine, mode, std::nullopt, list);
}

bool isDynamicDisk(const DeviceMap& devices, int disk) {
    const AttachedDisk* d = devices.disk(disk);
    // A volume image starts with a boot sector: its code bytes are no partition table.
    if (!d || d->volumeOnly) return false;
    const std::string path = physicalDrivePath(disk);
    Sector mbr{};
    if (!devices.readSectors(path, 0, 1, mbr)) return false;
    const ByteReader r{Bytes(mbr)};
    // Without the 0x55 0xAA signature at bytes 510 and 511, sector 0 is not treated as an MBR at
    // all.
    if (r.le8(510) != 0x55 || r.le8(511) != 0xAA) return false;
    bool protective = false;
    for (std::size_t i = 0; i < 4; ++i) {
        // The four MBR entries start at byte 446, 16 bytes apiece, with the type at entry offset
        // 4; the third entry's type is byte 446 + 32 + 4 = 482.
        const std::uint8_t type = *r.le8(446 + 16 * i + 4);
        // A 0x42 entry settles it at once. A protective 0xEE entry only leads to the GUID table
        // check after all four entries are seen.
        if (type == kDynamicMbrType) return true;
        if (type == kProtectiveMbrType) protective = true;
    }
    return protective && gptHasLdmEntry(devices, path, d->sizeBytes >> kSectorShift);
}

VolumeOnDisk volumeToDisk(const DeviceMap& devices, std::string_view volume) {
    if (volume.empty()) return {};
    // Only the first character of volume is used, built into a "\\.\E:" style path for the letter
    // lookup.
    const auto letter = volumeLetterOf(std::string("\\\\.\\") + volume.front() + ":");
    if (!letter) return {};
    const AttachedVolume* v = devices.volume(*letter);
    if (!v) return {};
    VolumeOnDisk out;
    out.disk = v->disk;
    out.firstSector = v->firstSector;
    // endSector is one past the volume's last sector on the disk.
    out.endSector = v->firstSector + v->sectorCount;
    out.dynamic = isDynamicDisk(devices, v->disk);
    return out;
}

std::vector<PropertyRow> showDiskProperties(const DriveItemRecord& r) {
    return {{"1. Model :", r.modelRow},
            {"2. MediaType :", r.mediaTypeRow},
            {"3. Interface Type :", r.busNameRow},
            {"4. Capacity(size) :", r.capacity},
            {"5. Cylinders :", r.cylinders},
            {"6. Heads :", r.heads},
            {"7. Sectors :", r.sectors},
            {"8. Bytes per Sector :", r.bytesPerSector},
            {"9. Sector per Track :", r.sectorsPerTrack},
            {"10. Firmware Revision ID :", r.revision},
            {"11. Serial Number :", r.serial},
            {"12. System Name :", r.computerName},
            {"13. Physical Device ID :", r.physicalDeviceId}};
}

std::vector<PropertyRow> showVolumeProperties(const DriveItemRecord& r) {
    // The start row is always "0", as listLogicalDrives records it, so the record's startSector is
    // not read.
    return {{"1. Start Sector :", "0"},        {"2. End Sector : ", r.endSector},
            {"3. Partition Type : ", r.fileSystem}, {"4. Volume : ", r.volume},
            {"5. Label : ", r.volumeLabel},    {"6. Size : ", r.totalSizeText},
            {"7. Free Space : ", r.freeSpaceText}, {"8. Search Mode : ", r.mode},
            {"9. Serial Number : ", r.serialText}};
}

std::vector<PropertyRow> partitionProperties(int disk, std::uint32_t k, const DiskPartitions& entry,
                                             std::string_view mode) {
    // An out-of-range slot gives no rows at all rather than partial ones.
    if (k >= entry.partitionCount || k >= kMaxPartitionsPerDisk) return {};
    const PartitionSlot& s = entry.slots[k];
    // A GUID partition's end sector is its last one, not the one after it.
    const std::uint64_t end = s.endInclusive ? s.endSector + 1 : s.endSector;
    const std::uint64_t sectors = end > s.startSector ? end - s.startSector : 0;
    return {{"1. Disk Number : ", decimal(disk)},
            {"2. Partition Number : ", decimal(static_cast<std::uint64_t>(k) + 1)},
            {"3. Partition Type : ", std::string(toText(entry.partitionFs[k]))},
            {"4. Search Mode : ", std::string(mode)},
            {"5. Start Sector : ", decimal(s.startSector)},
            {"6. End Sector : ", decimal(s.endSector)},
            {"7. Size : ", trim(formatSize(sectors << kSectorShift))}};
}

DriveSelection selectDriveItem(const DeviceMap& devices, const DriveList& list, ItemId item, std::string_view mode) {
    DriveSelection sel;
    if (!list.tree.valid(item)) return sel;
    const ItemTree& tree = list.tree;
    const std::string& label = tree.label(item);
    const int depth = tree.depth(item);
    const ItemId parent = tree.parent(item);

    // The checks run from the fixed groups to disks and drives at depth 2, then recognised items
    // at any depth, then depth-3 partitions. A recognised item is therefore never handled as a
    // partition.
    if (item == list.physicalGroup) {
        sel.group = DriveGroup::PhysicalDrives;
        for (const ItemId c : tree.children(item))
            if (const auto* r = list.record(c)) sel.properties.push_back({r->diskNumberText, tree.label(c)});
        return sel;
    }
    if (item == list.logicalGroup || item == list.root) {
        sel.group = item == list.root ? DriveGroup::Computer : DriveGroup::LogicalDrives;
        sel.hint = std::string(kSelectDriveHint);
        return sel;
    }
    if (depth == 2 && parent == list.physicalGroup) {
        const auto* r = list.record(item);
        if (!r) return sel;
        sel.targetKind = TargetKind::HardDisk;
        sel.rememberedDisk = r->diskNumber;
        sel.properties = showDiskProperties(*r);
        sel.target = diskTarget(list, item, *r);
        return sel;
    }
    if (depth == 2 && parent == list.logicalGroup) {
        const auto* r = list.record(item);
        // A drive without its volume ("E:") names no device to read.
        if (!r || r->volume.empty()) return sel;
        const char letter = r->volume.front();
        sel.targetKind = TargetKind::Logical;
        // For a drive this holds the letter's character code, so "E:" gives 69.
        sel.rememberedDisk = static_cast<unsigned char>(letter);
        sel.logicalDevicePath = logicalDrivePath(letter);
        sel.properties = showVolumeProperties(*r);
        TargetSelection t;
        t.kind = sel.targetKind;
        t.diskIndex = sel.rememberedDisk;
        t.fileSystem = normaliseFsName(r->fileSystem);
        t.start = 0;
        t.end = parseU64(r->endSector);
        // Total sectors of the disk holding the volume, 0 when that disk is not attached.
        t.diskTotalSectors = deviceSectors(devices, r->diskNumber);
        t.volumeOnDisk = VolumeOnDisk{r->diskNumber, r->firstSectorOnDisk, r->endSectorOnDisk, r->dynamicDisk != 0};
        t.logicalDevicePath = sel.logicalDevicePath;
        sel.target = t;
        return sel;
    }
    if (const auto* r = list.record(item); r && r->recognised) {
        const auto* drive = list.record(parent);
        sel.targetKind = TargetKind::Recognised;
        sel.recognised = true;
        // A recognised item takes its device path from its parent drive's letter, and falls back
        // to E when the parent has no record or volume.
        sel.logicalDevicePath = logicalDrivePath(drive && !drive->volume.empty() ? drive->volume.front() : 'E');
        return sel;
    }
    if (depth == 3 && tree.parent(parent) == list.physicalGroup) {
        // The parent must be a disk item, otherwise disk is -1 and the selection keeps only its
        // kind and that number.
        const int disk = list.diskNumber(parent);
        sel.targetKind = TargetKind::Partition;
        sel.rememberedDisk = disk;
        if (disk < 0 || disk >= kMaxDisks) return sel;
        const DiskPartitions& entry = list.partitions[static_cast<std::size_t>(disk)];
        for (std::uint32_t k = 0; k < entry.partitionCount && k < kMaxPartitionsPerDisk; ++k) {
            // Slots are matched by label, so among slots whose items share a label the first one
            // wins.
            if (!tree.valid(entry.slots[k].treeItem) || tree.label(entry.slots[k].treeItem) != label) continue;
            sel.properties = partitionProperties(disk, k, entry, mode);
            TargetSelection t;
            t.kind = sel.targetKind;
            t.diskIndex = disk;
            t.partitionIndex = k;
            t.fileSystem = entry.partitionFs[k];
            t.start = entry.slots[k].startSector;
            t.end = entry.slots[k].endSector;
            if (const auto* r = list.record(parent)) t.diskTotalSectors = parseU64(r->sectors);
            sel.target = t;
            break;
        }
        return sel;
    }
    return sel;
}

ItemId makeDriveTree(const DeviceMap& devices, const MachineDrives& machine, std::string_view mode,
                     DriveList& list) {
    listDrives(devices, machine, mode, list);
    list.tree.expand(list.root);
    // Children are in their sorted order, so the returned disk is the first removable one without
    // partition items, the same kind listPhysicalDisks queued in pendingSearch.
    for (const ItemId c : list.tree.children(list.physicalGroup))
        if (list.isRemovableDisk(c) && !list.tree.hasChildren(c)) return c;
    return kNoItem;
}

} // namespace snapmend::device
