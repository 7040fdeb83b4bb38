/*
 * Covers the exact text forms of search modes and target kinds, and how a selected row becomes the
 * scan target held in TargetState. setTargetFromSelection and setRangeTarget fill in the device
 * path, kind, file system and sector range from a TargetSelection; they move logical drives onto
 * their disk and clip ranges to the disk's size. resetTarget clears the target and both parameter
 * copies. A refused selection must leave the state exactly as it was.
 */
#include <gtest/gtest.h>

#include <optional>

#include "device/device_map.h"
#include "device/scan_target.h"

namespace snapmend::device {
namespace {

// A FAT32 partition spanning sectors 2048..10240 of a 20000-sector disk 2, used as a valid
// baseline by several tests.
TargetSelection partitionRow() {
    TargetSelection s;
    s.kind = TargetKind::Partition;
    s.diskIndex = 2;
    s.partitionIndex = 1;
    s.fileSystem = FileSystem::Fat32;
    s.start = 2048;
    s.end = 10240;
    s.diskTotalSectors = 20000;
    return s;
}

// The mode names the property rows and logs carry: exact texts only.
TEST(SearchModeText, EachModeRoundTripsAndOtherTextsAreNone) {
    const struct {
        const char* text;
        std::optional<SearchMode> mode;
    } cases[] = {
        {"", SearchMode::None},
        {"Basic Search", SearchMode::Basic},
        {"Deep Search", SearchMode::Deep},
        {"Photo Search", SearchMode::Photo},
        {"Video Search", SearchMode::Video},
        {"Raw Search", SearchMode::Raw},
        {"Deep search", std::nullopt},
        {"Deep", std::nullopt},
        {"Deep Search ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseSearchMode(c.text), c.mode);
        if (c.mode) {
            // Only texts that parsed are turned back into text, and the result must be the same
            // string.
            EXPECT_EQ(toText(*c.mode), c.text);
        }
    }
}

// The kind texts a recovery log stores: exact texts only.
TEST(TargetKindText, EachKindRoundTripsAndOtherTextsAreNone) {
    const struct {
        const char* text;
        std::optional<TargetKind> kind;
    } cases[] = {
        {"", TargetKind::None},
        {"Hard Disk", TargetKind::HardDisk},
        {"Logical", TargetKind::Logical},
        {"part", TargetKind::Partition},
        {"Recognised", TargetKind::Recognised},
        {"Unreadable", TargetKind::Unreadable},
        {"Physical Drives", std::nullopt},
        {"Part", std::nullopt},
        {"Hard Disk ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Partition's text is the lower-case "part", so "Part" is refused.
        EXPECT_EQ(parseTargetKind(c.text), c.kind);
        if (c.kind) {
            EXPECT_EQ(toText(*c.kind), c.text);
        }
    }
}

TEST(ScanTarget, ResetClearsTheTargetAndBothParameterCopiesButNotTheListedRange) {
    TargetState state;
    // The aggregate initialiser fills the target's fields in declaration order, which puts 7 into
    // listedStartSector, as the check below shows.
    state.target = {3, 4, FileSystem::Ntfs, SearchMode::Basic, 5, 6, 7, 8};
    state.calculatedParams.SPC = 8;
    state.activeParams.partType = device::FileSystem::Ntfs;
    state.activeParams.mftStart = 99;
    resetTarget(state);
    EXPECT_EQ(state.target.diskIndex, 0);
    EXPECT_EQ(state.target.partitionIndex, 0u);
    EXPECT_EQ(state.target.fileSystem, device::FileSystem::None);
    EXPECT_EQ(state.target.searchMode, device::SearchMode::None);
    EXPECT_EQ(state.target.startSector, 0u);
    EXPECT_EQ(state.target.endSector, 0u);
    EXPECT_EQ(state.target.listedStartSector, 7u);
    EXPECT_EQ(state.calculatedParams, VolumeParams{});
    EXPECT_EQ(state.activeParams, VolumeParams{});
}

TEST(ScanTarget, PartitionRowTargetsItsDiskAndRange) {
    TargetState state;
    const auto outcome = setTargetFromSelection(state, partitionRow(), device::SearchMode::Basic);
    ASSERT_TRUE(outcome);
    // The disk index picks the physical drive path, here drive 2.
    EXPECT_EQ(state.devicePath, "\\\\.\\PhysicalDrive2");
    EXPECT_EQ(state.targetKind, TargetKind::Partition);
    EXPECT_EQ(state.target.fileSystem, device::FileSystem::Fat32);
    EXPECT_EQ(state.target.searchMode, device::SearchMode::Basic);
    EXPECT_EQ(state.target.partitionIndex, 1u);
    EXPECT_EQ(state.target.startSector, 2048u);
    EXPECT_EQ(state.target.endSector, 10240u);
    EXPECT_EQ(state.target.listedStartSector, 2048u);
    // The range text quotes the sectors that will actually be scanned.
    EXPECT_EQ(outcome->rangeText, "Search Range : 2048 to 10240");
}

TEST(ScanTarget, LogicalDriveIsScannedThroughItsDisk) {
    TargetSelection s;
    s.kind = TargetKind::Logical;
    s.diskIndex = 0;
    s.fileSystem = FileSystem::Fat16;
    s.start = 0;
    s.end = 8000;
    s.diskTotalSectors = 9000;
    // The drive lives on disk 3 at sectors 2048..10048, which overrides the selection's disk 0 and
    // range 0..8000; the true flag leads to the dynamic-disk notice checked below.
    s.volumeOnDisk = VolumeOnDisk{3, 2048, 10048, true};
    TargetState state;
    const auto outcome = setTargetFromSelection(state, s, device::SearchMode::Basic);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(state.devicePath, "\\\\.\\PhysicalDrive3");
    EXPECT_EQ(state.target.diskIndex, 3);
    EXPECT_EQ(state.target.fileSystem, device::FileSystem::Fat16);
    // The scan starts where the volume starts on disk 3.
    EXPECT_EQ(state.target.startSector, 2048u);
    EXPECT_EQ(state.target.endSector, 9000u);  // the volume's end clipped to the disk
    EXPECT_EQ(outcome->noticePrefix, "This is a Dynamic disk. \r\n\r\n");
}

// A whole disk takes the file system its partitions share. When they differ it guesses from the
// disk's size, and 16000000 sectors of 512 bytes, about 8 GB, gives FAT32.
TEST(ScanTarget, WholeDiskTakesTheSharedPartitionNameOrTheSizeGuess) {
    TargetSelection s;
    s.kind = TargetKind::HardDisk;
    s.diskIndex = 1;
    s.start = 63;
    s.end = 16000000;
    s.diskTotalSectors = 16000000;
    s.partitionFileSystems = {FileSystem::Fat32, FileSystem::Fat32};
    TargetState state;
    ASSERT_TRUE(setTargetFromSelection(state, s, device::SearchMode::Basic));
    EXPECT_EQ(state.target.fileSystem, device::FileSystem::Fat32);
    s.partitionFileSystems = {FileSystem::Fat32, FileSystem::Ntfs};
    ASSERT_TRUE(setTargetFromSelection(state, s, device::SearchMode::Basic));
    EXPECT_EQ(state.target.fileSystem, device::FileSystem::Fat32);  // 8 GB guesses FAT32
    s.partitionFileSystems = {FileSystem::Fat12};  // counted as Unknown, which all share
    // Even with the end shrunk to 100, the partitions' shared kind decides.
    s.end = 100;
    ASSERT_TRUE(setTargetFromSelection(state, s, device::SearchMode::Basic));
    EXPECT_EQ(state.target.fileSystem, device::FileSystem::Unknown);
}

// An end of 50000 on a 20000-sector disk: the scan stops at the disk's end, while the listed end
// keeps what the row said.
TEST(ScanTarget, ClipsARangeLongerThanTheDiskAndKeepsTheListedEnd) {
    auto s = partitionRow();
    s.start = 0;
    s.end = 50000;
    TargetState state;
    ASSERT_TRUE(setTargetFromSelection(state, s, device::SearchMode::Basic));
    EXPECT_EQ(state.target.endSector, 20000u);
    EXPECT_EQ(state.target.listedEndSector, 50000u);
}

TEST(ScanTarget, RefusedStartsChangeNothing) {
    TargetState state;
    ASSERT_TRUE(setTargetFromSelection(state, partitionRow(), device::SearchMode::Basic));
    // Snapshot of a valid target, used to show that the refused calls below alter none of it.
    const TargetState before = state;
    auto s = partitionRow();
    s.start = 0;
    s.end = 0;
    // An end of 0 is refused with kEndSectorRefused.
    const auto refused = setTargetFromSelection(state, s, device::SearchMode::Basic);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().detail, kEndSectorRefused);
    EXPECT_EQ(state.target.endSector, before.target.endSector);
    EXPECT_EQ(state.devicePath, before.devicePath);

    // A range whose start equals its end is refused as well, and the mode stays Basic instead of
    // becoming Deep.
    const auto same = setRangeTarget(state, partitionRow(), device::SearchMode::Deep, 500, 500, 0, 20000);
    ASSERT_FALSE(same);
    EXPECT_EQ(same.error().detail, kEndSectorRefused);
    EXPECT_EQ(state.target.searchMode, device::SearchMode::Basic);
}

TEST(ScanTarget, RangeOnALogicalDriveMovesOntoItsDisk) {
    TargetSelection s;
    s.kind = TargetKind::Logical;
    s.fileSystem = FileSystem::Ntfs;
    s.start = 0;
    s.end = 8000;
    s.diskTotalSectors = 12000;
    s.volumeOnDisk = VolumeOnDisk{1, 2048, 10048, false};
    TargetState state;
    // The start and end are taken relative to the logical drive and shifted by the volume's offset
    // on disk 1: 2048 + 100 = 2148 and 2048 + 7000 = 9048. The listed range becomes the volume's
    // start and the disk's 12000 sectors.
    const auto outcome = setRangeTarget(state, s, device::SearchMode::Deep, 100, 7000, 0, 8000);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(state.target.startSector, 2148u);
    EXPECT_EQ(state.target.endSector, 9048u);
    EXPECT_EQ(state.target.listedStartSector, 2048u);
    EXPECT_EQ(state.target.listedEndSector, 12000u);
    EXPECT_EQ(outcome->rangeText, "Search Range : 2148 to 9048");
}

} // namespace
} // namespace snapmend::device
