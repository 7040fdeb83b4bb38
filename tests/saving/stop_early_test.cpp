// Every long operation that reads the medium ends soon after its stop token is set: the card's
// source sets the stop after a few reads, and the operation may read only a little more.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "device/partition_search.h"
#include "device/logical_drive_search.h"
#include "device/volume_params.h"
#include "fsrecovery/basic_search.h"
#include "fsrecovery/deep_search.h"
#include "fsrecovery/folder_listing.h"
#include "saving/open_action.h"
#include "saving/save_context.h"
#include "saving/save_walk.h"
#include "tests/support/fault_source.h"
#include "tests/support/scripted_sink.h"
#include "tests/support/test_media.h"

namespace snapmend::saving {
namespace {

namespace fs = std::filesystem;
constexpr int kCardMiB = 34;
constexpr std::uint64_t kCardSectors = (std::uint64_t{kCardMiB} << 20) / device::kSectorSize;

// Opening reports success without launching anything, so the open case counts only what it reads
// from the medium.
class NoOpener final : public FileOpener {
public:
    bool open(const fs::path&) override { return true; }
};

// A FAT32 card of one-sector clusters: a folder of many small files (a directory of many
// sectors) and one large photo, so that every operation below needs many reads.
bool buildCard(const fs::path& image, const test::TempDir& dir) {
    // Any failed command ends the build with false. With one-sector clusters, each 700-byte file
    // takes two clusters, the 150 entries at 32 bytes fill about ten directory sectors, and the 2
    // MiB photo spans 4096 clusters.
    test::createImage(image, std::uint64_t{kCardMiB} << 20);
    const std::string img = "'" + image.string() + "'";
    const std::string mtools = "MTOOLS_SKIP_CHECK=1 ";
    if (!test::run("mkfs.fat -F 32 -s 1 -n CARD " + img + " >/dev/null")) return false;
    if (!test::run(mtools + "mmd -i " + img + " ::/DCIM ::/MANY")) return false;
    fs::create_directory(dir / "many");
    for (int i = 0; i < 150; ++i) {
        const fs::path file = dir / "many" / ("P" + std::to_string(i) + ".JPG");
        test::createImage(file, 0);
        test::writeAt(file, 0, std::vector<std::byte>(700, std::byte{0x5A}));
    }
    test::createImage(dir / "big", 0);
    test::writeAt(dir / "big", 0, std::vector<std::byte>(std::size_t{2} << 20, std::byte{0xA5}));
    return test::run(mtools + "mcopy -i " + img + " '" + (dir / "many").string() + "'/* ::/MANY/ && " + mtools +
                     "mcopy -i " + img + " '" + (dir / "big").string() + "' ::/DCIM/BIG.JPG");
}

struct Env {
    // Every case builds a new Env. The image is opened again and wrapped in a FaultSource, whose
    // read count and stop trigger the test uses, and the session targets the card as FAT32 in
    // Basic mode.
    explicit Env(const fs::path& image) {
        auto opened = device::openSectorSource(image.string());
        EXPECT_TRUE(opened);
        source = std::make_shared<test::FaultSource>(*opened);
        EXPECT_TRUE(devices.attachSource(source, image.string()));
        session = std::make_unique<fsrecovery::Session>(devices);
        auto& t = session->target;
        t.targetKind = device::TargetKind::HardDisk;
        t.devicePath = device::DevicePathTable[0];
        t.target.fileSystem = device::FileSystem::Fat32;
        t.target.searchMode = device::SearchMode::Basic;
        t.target.endSector = t.target.listedEndSector = kCardSectors;
    }
    void basicSearch() {
        test::ScriptedSink sink;
        fsrecovery::BasicSearchWorker(*session, sink, {});
    }
    // The listed row of name in session->itemList, or its row count when absent.
    std::size_t row(const std::string& name) const {
        for (std::size_t r = 0; r < session->itemList.rowCount(); ++r)
            if (session->itemList.cell(r, fsrecovery::kItName) == name) return r;
        // Returning rowCount lets a caller test for absence with a bound check, as the open case
        // does.
        return session->itemList.rowCount();
    }

    // Declared before session, which is built from it, so the session is destroyed first.
    device::DeviceMap devices;
    std::shared_ptr<test::FaultSource> source;
    std::unique_ptr<fsrecovery::Session> session;
    // Shared by the operations each case runs through the Env; basicSearch uses its own sink.
    test::ScriptedSink sink;
    test::TempDir out;
};

TEST(StopEarly, EveryOperationThatReadsTheMediumEndsSoonAfterItsStop) {
    test::TempDir dir;
    const fs::path image = dir / "card.img";
    ASSERT_TRUE(buildCard(image, dir));
    test::UnchangedGuard guard(image);

    // prepare brings the Env to the state an operation needs. Only the reads made by run are
    // counted.
    struct Case {
        const char* name;
        std::function<void(Env&)> prepare;  // runs without a stop
        std::function<void(Env&, std::stop_token)> run;
    };
    const auto none = [](Env&) {};
    const auto searched = [](Env& e) { e.basicSearch(); };
    // Lists DCIM so that BIG.JPG has a row in itemList for the open case.
    const auto listedDcim = [](Env& e) {
        e.basicSearch();
        fsrecovery::FolderListingWorker(*e.session, e.session->recovered.tree.findLabel("DCIM"), e.sink);
    };
    const Case cases[] = {
        {"basic search", none, [](Env& e, std::stop_token stop) { fsrecovery::BasicSearchWorker(*e.session, e.sink, stop); }},
        {"deep search", none,
         [](Env& e, std::stop_token stop) {
             // Deep mode is set inside run, so prepare stays the same no-op as for the other
             // searches.
             e.session->target.target.searchMode = device::SearchMode::Deep;
             ASSERT_TRUE(fsrecovery::StartDeepSearch(*e.session, e.sink));
             fsrecovery::DeepSearchWorker(*e.session, e.sink, stop);
         }},
        {"partition search", none,
         [](Env& e, std::stop_token stop) {
             device::DriveList list;
             device::resetDriveList(list);
             device::PartitionSearchRequest request;
             request.devicePath = device::DevicePathTable[0];
             // The disk is a new item under the physical group of a freshly reset list.
             request.diskItem = list.tree.insert(list.physicalGroup, "card");
             // The cylinder count is the card's sectors over 255 × 63 heads and sectors, plus one,
             // so the geometry reaches past the last sector.
             request.geometry = {kCardSectors / (255 * 63) + 1, 255, 63};
             request.diskTotalSectors = kCardSectors;
             (void)device::partitionSearch(e.devices, list, request, e.sink, stop);
         }},
        {"logical drive search", none,
         [](Env& e, std::stop_token stop) {
             device::DriveList list;
             // Found file systems go into a table built with foundFsColumns.
             WorkTable found(device::foundFsColumns());
             device::LogicalSearchRequest request;
             request.logicalDevicePath = device::DevicePathTable[0];
             request.endSector = kCardSectors;
             (void)device::searchLogicalDrive(e.devices, list, found, request, e.sink, stop);
         }},
        // From the middle of the card: no FAT there, so the search reads on to the end.
        {"parameter search", [](Env& e) { e.session->target.target.startSector = kCardSectors / 2; },
         [](Env& e, std::stop_token stop) { (void)device::searchFatParams(e.devices, e.session->target, e.sink, stop); }},
        {"folder listing", searched,
         [](Env& e, std::stop_token stop) {
             // MANY's directory spans many sectors, so listing it takes many reads.
             fsrecovery::FolderListingWorker(*e.session, e.session->recovered.tree.findLabel("MANY"), e.sink, stop);
         }},
        // A folder without child folders is first expanded by the user: its whole directory is read.
        {"expansion", searched,
         [](Env& e, std::stop_token stop) {
             fsrecovery::ExpandFolderWorker(*e.session, e.session->recovered.tree.findLabel("MANY"), stop);
         }},
        {"save", searched,
         [](Env& e, std::stop_token stop) {
             SaveContext ctx;
             (void)saveTree(*e.session, e.out.path(), ctx, e.sink, stop, false);
         }},
        {"open", listedDcim,
         [](Env& e, std::stop_token stop) {
             // row() returns rowCount when BIG.JPG is absent, and ASSERT_LT rejects that before
             // the open.
             const std::size_t row = e.row("BIG.JPG");
             ASSERT_LT(row, e.session->itemList.rowCount());
             OpenState state{e.out.path()};
             SaveContext ctx;
             NoOpener opener;
             (void)OpenRecoveredFile(*e.session, row, state, ctx, opener, e.sink, stop);
         }},
    };
    // Reads before the stop, and the reads an operation may still make to finish its unit of work.
    constexpr std::uint64_t kBeforeStop = 3;
    // With a stop after 3 reads and 3 more allowed, a stopped run may read at most 6 times.
    constexpr std::uint64_t kSlack = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint64_t whole = 0;
        {
            Env e(image);
            c.prepare(e);
            const std::uint64_t before = e.source->reads();
            // A default stop_token can never be stopped, so this run reads as much as the
            // operation needs.
            c.run(e, {});
            whole = e.source->reads() - before;
        }
        // Without this check, an operation that needs at most 6 reads would pass the bound below
        // even if it ignored the token.
        EXPECT_GT(whole, kBeforeStop + kSlack) << "the operation must need more reads than the test allows";
        // A second Env, so the stopped run starts from the same state as the counted one.
        Env e(image);
        c.prepare(e);
        std::stop_source stop;
        const std::uint64_t before = e.source->reads();
        // Arms the source to request the stop after kBeforeStop reads.
        e.source->stopAfter(kBeforeStop, stop);
        c.run(e, stop.get_token());
        // Confirms the stop was really requested, so the operation reached the reads that trigger
        // it.
        EXPECT_TRUE(stop.stop_requested());
        // The count starts from before, so the reads made by prepare are left out.
        EXPECT_LE(e.source->reads() - before, kBeforeStop + kSlack) << "of " << whole << " reads";
    }
}

} // namespace
} // namespace snapmend::saving
