// One session driven as a desktop program drives it: Basic Search, Back, Deep Search, Basic again,
// a log load and Deep again must each give what a fresh process gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fsrecovery/basic_search.h"
#include "fsrecovery/deep_search.h"
#include "fsrecovery/folder_listing.h"
#include "saving/log_reload.h"
#include "saving/recovery_log.h"
#include "tests/support/scripted_sink.h"
#include "tests/support/test_media.h"
#include "tests/support/tree_paths.h"

namespace snapmend::saving {
namespace {

namespace fs = std::filesystem;
// kCardSectors is 34 × 2^20 / 512 = 69632 sectors, the end of every search range that target()
// sets.
constexpr int kCardMiB = 34;
constexpr std::uint64_t kCardSectors = (std::uint64_t{kCardMiB} << 20) / 512;

// Everything a run is judged by: the recovered tree as paths, and the rows of the root and DCIM
// listings. The defaulted == compares all three, so one differing row fails the comparison.
struct Result {
    std::map<std::string, std::string> tree;
    std::vector<WorkTable::Row> rootListing;
    std::vector<WorkTable::Row> dcimListing;
    bool operator==(const Result&) const = default;
};

// Points the session at the first device path as a logical volume of the given file system,
// covering the whole card from sector 0 to kCardSectors. Every run calls it first, so a run never
// inherits the range or mode of the run before it.
void target(fsrecovery::Session& s, device::SearchMode mode, const std::string& fileSystem) {
    s.target.targetKind = device::TargetKind::Logical;
    s.target.devicePath = device::DevicePathTable[0];
    s.target.target.fileSystem = *device::parseFileSystem(fileSystem);
    s.target.target.searchMode = mode;
    s.target.target.startSector = 0;
    s.target.target.endSector = s.target.target.listedEndSector = kCardSectors;
}

// The catch-all folder shows the time of its listing; that is left out of the comparison.
std::vector<WorkTable::Row> rows(const WorkTable& t) {
    std::vector<WorkTable::Row> out;
    for (std::size_t r = 0; r < t.rowCount(); ++r) {
        out.push_back(t.row(r));
        // Only the catch-all row is blanked, and only its date and time cells, so every other cell
        // still takes part in ==.
        if (out.back()[fsrecovery::kItName] == fsrecovery::kMiscName)
            out.back()[fsrecovery::kItDate] = out.back()[fsrecovery::kItTime] = "";
    }
    return out;
}

// Lists the root and then DCIM on the same session, copying s.itemList after each listing, so the
// root rows are kept before the second listing runs.
Result observe(fsrecovery::Session& s) {
    test::ScriptedSink sink;
    Result r;
    r.tree = test::treePaths(s.recovered);
    fsrecovery::FolderListingWorker(s, s.recovered.tree.firstItem(), sink);
    r.rootListing = rows(s.itemList);
    const ItemId dcim = s.recovered.tree.findLabel("DCIM");
    // A search may find no DCIM folder. dcimListing then stays empty, and the comparison still
    // covers the other two fields.
    if (dcim != kNoItem) {
        fsrecovery::FolderListingWorker(s, dcim, sink);
        r.dcimListing = rows(s.itemList);
    }
    return r;
}

Result basic(fsrecovery::Session& s, const std::string& fileSystem) {
    target(s, device::SearchMode::Basic, fileSystem);
    test::ScriptedSink sink;
    fsrecovery::BasicSearchWorker(s, sink, {});
    return observe(s);
}

Result deep(fsrecovery::Session& s, const std::string& fileSystem) {
    target(s, device::SearchMode::Deep, fileSystem);
    test::ScriptedSink sink;
    // A failed start is recorded, but the worker still runs and its result is still compared.
    EXPECT_TRUE(fsrecovery::StartDeepSearch(s, sink));
    fsrecovery::DeepSearchWorker(s, sink, {});
    return observe(s);
}

// The same folders on each file system: a live tree with a photo and a deleted one.
bool buildCard(const std::string& fileSystem, const fs::path& image, const test::TempDir& dir, std::string& why) {
    // The NTFS volume is built from a shell script that makes the same folders and a 3000-byte
    // file of 'Z' (0x5A), matching the FAT photo below. When it returns false, why carries the
    // reason.
    if (fileSystem == "NTFS")
        return test::makeNtfsVolume(image, kCardMiB,
                                    "mkdir -p DCIM/100CANON Trip/Day1 && head -c 3000 /dev/zero | tr '\\0' Z > "
                                    "DCIM/100CANON/IMG_0001.JPG && cp DCIM/100CANON/IMG_0001.JPG Trip/Day1/a.jpg && "
                                    "rm -rf Trip",
                                    why);
    test::createImage(image, std::uint64_t{kCardMiB} << 20);
    // FAT16 needs larger clusters to stay under its cluster limit on this size.
    const std::string fat = fileSystem == "FAT16" ? "16 -s 4" : "32 -s 1";
    EXPECT_TRUE(test::run("mkfs.fat -F " + fat + " -n CARD '" + image.string() + "' >/dev/null"));
    const std::string mtools = "MTOOLS_SKIP_CHECK=1 ";
    EXPECT_TRUE(test::run(mtools + "mmd -i '" + image.string() + "' ::/DCIM ::/DCIM/100CANON ::/Trip ::/Trip/Day1"));
    test::createImage(dir / "photo", 0);
    test::writeAt(dir / "photo", 0, std::vector<std::byte>(3000, std::byte{0x5A}));
    for (const char* to : {"::/DCIM/100CANON/IMG_0001.JPG", "::/Trip/Day1/a.jpg"})
        EXPECT_TRUE(test::run(mtools + "mcopy -i '" + image.string() + "' '" + (dir / "photo").string() + "' " + to));
    // Deleting Trip leaves Trip/Day1/a.jpg as a deleted copy of the photo for the searches to
    // find, while DCIM/100CANON/IMG_0001.JPG stays live.
    EXPECT_TRUE(test::run(mtools + "mdeltree -i '" + image.string() + "' ::/Trip"));
    // Any failed EXPECT above makes this false.
    return !::testing::Test::HasFailure();
}

class SessionRuns : public ::testing::TestWithParam<const char*> {};

TEST_P(SessionRuns, EveryRunOnOneSessionGivesWhatAFreshProcessGives) {
    const std::string fileSystem = GetParam();
    test::TempDir dir;
    const fs::path image = dir / "card.img";
    std::string why;
    if (!buildCard(fileSystem, image, dir, why)) {
        // A false return with no recorded failure can only come from makeNtfsVolume, and it
        // becomes a skip with its reason. A false return after a failed EXPECT fails the test here
        // instead.
        ASSERT_FALSE(HasFailure());
        GTEST_SKIP() << why;
    }
    test::UnchangedGuard guard(image);
    device::DeviceMap devices;
    ASSERT_TRUE(devices.attachDisk(image.string()));

    // Reference results, each from its own new Session, as a fresh process would give.
    Result freshBasic, freshDeep, freshLoad;
    const fs::path log = dir / "basic.QSL";
    {
        fsrecovery::Session s(devices);
        freshBasic = basic(s, fileSystem);
        // This log of the fresh Basic Search is what every later load reads.
        ASSERT_TRUE(WriteRecoveryLog(s, LogMode::Basic, attachedMediaTables(devices).diskIdentityTable, log));
    }
    {
        fsrecovery::Session s(devices);
        freshDeep = deep(s, fileSystem);
    }
    // Each load gets a new LogLoadState and sink. With one attached disk, the log must match disk
    // 0.
    const auto load = [&](fsrecovery::Session& s) {
        test::ScriptedSink sink;
        LogLoadState state;
        const auto outcome = LoadRecoveryLog(s, LogMode::Basic, log, attachedMediaTables(devices), state, sink);
        EXPECT_EQ(outcome.status, LoadStatus::Loaded);
        EXPECT_EQ(outcome.diskNumber, 0);
        return observe(s);
    };
    {
        fsrecovery::Session s(devices);
        freshLoad = load(s);
        EXPECT_EQ(freshLoad.tree, freshBasic.tree);
    }
    // These guard against a vacuous pass: the Basic tree must have more than three paths, DCIM
    // must list rows, and Deep must find more than one path.
    ASSERT_GT(freshBasic.tree.size(), 3u);
    ASSERT_FALSE(freshBasic.dcimListing.empty());
    ASSERT_GT(freshDeep.tree.size(), 1u);

    // One session runs the whole sequence. Each step must equal its fresh counterpart, so state
    // left by any earlier run shows up as a mismatch, and the streamed text names the step.
    fsrecovery::Session s(devices);
    EXPECT_EQ(basic(s, fileSystem), freshBasic) << "first Basic Search";
    EXPECT_EQ(deep(s, fileSystem), freshDeep) << "Deep Search after Basic";
    EXPECT_EQ(basic(s, fileSystem), freshBasic) << "Basic Search again";
    EXPECT_EQ(load(s), freshLoad) << "log load";
    EXPECT_EQ(deep(s, fileSystem), freshDeep) << "Deep Search after a log load";
    EXPECT_EQ(basic(s, fileSystem), freshBasic) << "Basic Search after Deep";
}

// Each file system runs the whole sequence as its own test instance.
INSTANTIATE_TEST_SUITE_P(FileSystems, SessionRuns, ::testing::Values("FAT16", "FAT32", "NTFS"));

} // namespace
} // namespace snapmend::saving
