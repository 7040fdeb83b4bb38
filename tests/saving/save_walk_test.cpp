/*
 * Tests saveTree end to end against a real FAT32 image that is built with mtools, scanned with
 * BasicSearchWorker, and then saved into a temporary destination. SaveWalkTest's SetUp writes
 * random contents for each file and keeps them in a map, so every check can compare saved bytes
 * with what went in. Each test then changes one thing before or around saveTree: the checked
 * folders, collision replies, a stop request, an output that cuts one file, a shortened image, or
 * a sector source that fails. Failures after the scan are always set up after BasicSearchWorker
 * has run, so the tree being saved stays the same and only the reads or writes change.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>

#include "common/bytes.h"
#include "fsrecovery/basic_search.h"
#include "saving/safe_name.h"
#include "saving/save_walk.h"
#include "tests/support/fault_source.h"
#include "tests/support/scripted_sink.h"
#include "tests/support/test_media.h"

namespace snapmend::saving {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::UnchangedGuard;

// Produces n reproducible bytes for a seed; different seeds give the card's files different
// contents.
std::vector<std::byte> randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<std::byte> out(n);
    // gen() % 80 + 'a' spans 97 to 176, and 'Q' is 81, so no file's data can contain the marker
    // that plantHostileNames searches for.
    for (auto& b : out) b = std::byte(static_cast<std::uint8_t>(gen() % 80 + 'a'));  // never "Q"
    return out;
}

std::vector<std::byte> fileBytes(const fs::path& p) {
    return test::readAt(p, 0, static_cast<std::size_t>(fs::file_size(p)));
}

// Rewrites every long-name entry that starts with "QQ1QQ2" so that the name begins with "../../"
// and its seventh character is the control character 0x01: names no file system tool would write.
void plantHostileNames(const fs::path& image) {
    auto bytes = test::readAt(image, 0, static_cast<std::size_t>(fs::file_size(image)));
    // The marker is in two-byte little-endian units, which is how long-name entries store
    // characters, so each letter is followed by a zero byte.
    const std::string pattern("Q\0Q\0" "1\0Q\0Q\0", 10);
    int planted = 0;
    // Starting at 1 keeps entry = i - 1 from wrapping, and the 40-byte margin keeps every write
    // below inside the image.
    for (std::size_t i = 1; i + 40 < bytes.size(); ++i) {
        if (std::memcmp(bytes.data() + i, pattern.data(), pattern.size()) != 0) continue;
        // A long-name entry's characters start at byte 1, after its sequence byte, so a match at i
        // belongs to the entry starting one byte earlier.
        const std::size_t entry = i - 1;
        // Offsets 1 to 9 hold the entry's first five characters and 14 and 16 hold its sixth and
        // seventh; bytes 11 to 13 in between are attribute, type and checksum, so they are
        // skipped.
        const std::pair<std::size_t, std::uint16_t> units[] = {
            {1, '.'}, {3, '.'}, {5, '/'}, {7, '.'}, {9, '.'}, {14, '/'}, {16, 0x01}};
        for (const auto& [off, unit] : units) {
            std::vector<std::byte> u(2);
            putLe16(u, 0, unit);
            test::writeAt(image, entry + off, u);
        }
        ++planted;
    }
    // Both the folder's and the file's names start with the marker, so exactly two entries must
    // match.
    EXPECT_EQ(planted, 2);  // the folder's name and the file's
}

// A real FAT32 card: a fragmented live file, a deleted one, an empty one, a name without an
// extension, and a folder and a file whose long names try to climb out of the destination.
class SaveWalkTest : public ::testing::Test {
protected:
    // Each step uses the layout the one before it left behind, so the order of puts and deletes
    // fixes which clusters every file gets.
    void SetUp() override {
        image = dir / "card.img";
        test::createImage(image, std::uint64_t{40} << 20);
        // -s 1 gives one 512-byte sector per cluster, so every 512 bytes of a file is a cluster;
        // the later tests' sector arithmetic relies on this.
        ASSERT_TRUE(test::run("mkfs.fat -F 32 -s 1 -n CARD '" + image.string() + "'"));
        mmd("::/DCIM ::/DCIM/100CANON ::/QQ1QQ2evil");
        put("::/DCIM/100CANON/IMG_0001.JPG", 5000, 1);
        // 1500 bytes take three clusters, and that gap is what IMG_0004's chain fills first.
        put("::/DCIM/100CANON/HOLE.JPG", 1500, 2);  // deleted below, leaving a gap
        put("::/DCIM/100CANON/IMG_0002.JPG", 2000, 3);
        mtools("mdel", "::/DCIM/100CANON/HOLE.JPG");
        // FSInfo's next-free hint (sector 1, +492) back to cluster 2, so the next file fills the
        // gap first and then goes on after IMG_0002: a fragmented chain.
        std::vector<std::byte> hint(4);
        putLe32(hint, 0, 2);
        test::writeAt(image, 512 + 492, hint);
        put("::/DCIM/100CANON/IMG_0004.JPG", 9000, 4);
        ASSERT_NE(test::runOutput("MTOOLS_SKIP_CHECK=1 mshowfat -i '" + image.string() +
                                  "' ::/DCIM/100CANON/IMG_0004.JPG")
                      .find("> <"),
                  std::string::npos);  // two extents
        // Written and then deleted, so the deleted file's clusters still hold its data when the
        // scan runs.
        put("::/DCIM/100CANON/IMG_0003.JPG", 7000, 5);
        mtools("mdel", "::/DCIM/100CANON/IMG_0003.JPG");
        put("::/README", 700, 6);
        put("::/EMPTY.TXT", 0, 7);
        put("::/QQ1QQ2evil/QQ1QQ2evil.txt", 600, 8);
        // Run last, on the finished image, so mtools never sees the hostile names.
        plantHostileNames(image);

        ASSERT_TRUE(devices.attachDisk(image.string()));
        session = std::make_unique<fsrecovery::Session>(devices);
        session->target.devicePath = device::DevicePathTable[0];
        session->target.target.fileSystem = device::FileSystem::Fat32;
        // The end sector is the image size in sectors: 40 MiB / 512 = 81920.
        session->target.target.endSector = (std::uint64_t{40} << 20) / 512;
        guard = std::make_unique<UnchangedGuard>(image);
        test::ScriptedSink scanSink;
        // The scan fills session with the parameters and recovered tree that every saveTree call
        // in these tests reads.
        fsrecovery::BasicSearchWorker(*session, scanSink, std::stop_token{});
        ASSERT_EQ(session->params().partType, device::FileSystem::Fat32);
        dest = dir / "dest";
        fs::create_directory(dest);
    }

    void mtools(const std::string& tool, const std::string& args) {
        ASSERT_TRUE(test::run("MTOOLS_SKIP_CHECK=1 " + tool + " -i '" + image.string() + "' " + args));
    }
    void mmd(const std::string& args) { mtools("mmd", args); }
    // The seed names the temporary source file as well as its contents, so every put needs its own
    // seed; the bytes are kept under the card path, which content() looks up.
    void put(const std::string& target, std::size_t size, unsigned seed) {
        const auto src = dir / ("src" + std::to_string(seed));
        contents[target] = randomBytes(size, seed);
        test::createImage(src, 0);
        test::writeAt(src, 0, contents[target]);
        mtools("mcopy", "'" + src.string() + "' '" + target + "'");
    }
    const std::vector<std::byte>& content(const std::string& target) { return contents.at(target); }

    // The map holds pointers into s.files, so the summary must outlive it; if two files share a
    // path, the later one wins.
    std::map<std::string, const SavedFile*> byPath(const SaveSummary& s) {
        std::map<std::string, const SavedFile*> out;
        for (const auto& f : s.files) out[f.relativePath] = &f;
        return out;
    }

    TempDir dir;
    fs::path image;
    fs::path dest;
    std::map<std::string, std::vector<std::byte>> contents;
    device::DeviceMap devices;
    std::unique_ptr<fsrecovery::Session> session;
    std::unique_ptr<UnchangedGuard> guard;
};

TEST_F(SaveWalkTest, RebuildsTheTreeAndRecoversLiveDeletedAndFragmentedFiles) {
    test::ScriptedSink sink;
    SaveContext ctx;
    // The last argument is false, so every folder is saved, not only checked ones.
    const auto summary = saveTree(*session, dest, ctx, sink, std::stop_token{}, false);
    EXPECT_FALSE(summary.stopped);
    EXPECT_FALSE(summary.diskFull);
    EXPECT_EQ(ctx.savedFileCount, ctx.totalFileCount);
    EXPECT_EQ(summary.filesWritten, summary.files.size());

    const auto files = byPath(summary);
    struct Want {
        const char* path;
        const char* source;
        bool deleted;
    };
    const Want wants[] = {
        {"DCIM/100CANON/IMG_0001.JPG", "::/DCIM/100CANON/IMG_0001.JPG", false},
        {"DCIM/100CANON/IMG_0002.JPG", "::/DCIM/100CANON/IMG_0002.JPG", false},
        {"DCIM/100CANON/IMG_0004.JPG", "::/DCIM/100CANON/IMG_0004.JPG", false},
        {"DCIM/100CANON/_MG_0003.JPG", "::/DCIM/100CANON/IMG_0003.JPG", true},
        {"README", "::/README", false},
        {"EMPTY.TXT", "::/EMPTY.TXT", false},
    };
    for (const auto& w : wants) {
        SCOPED_TRACE(w.path);
        const auto it = files.find(w.path);
        ASSERT_NE(it, files.end());
        EXPECT_EQ(it->second->deleted, w.deleted);
        EXPECT_TRUE(it->second->complete);
        // EMPTY.TXT is included, so a zero-length file must also appear in the summary, marked
        // complete, with an empty file on disk.
        EXPECT_EQ(it->second->size, content(w.source).size());
        EXPECT_EQ(fileBytes(dest / w.path), content(w.source));
    }

    // The hostile names stay inside the destination, and the file is still recovered.
    const SavedFile* hostile = nullptr;
    // The planted name no longer contains "evil", so the file is found by the tail the planting
    // left alone.
    for (const auto& f : summary.files)
        if (f.relativePath.find("vil.txt") != std::string::npos) hostile = &f;
    ASSERT_NE(hostile, nullptr);
    // The seventh character, 'e', became 0x01, so "../../\x01vil" is saved with each '/' and the
    // control character replaced by '_': ".._..__vil".
    EXPECT_EQ(hostile->relativePath, ".._..__vil/.._..__vil.txt");
    EXPECT_EQ(fileBytes(dest / hostile->relativePath), content("::/QQ1QQ2evil/QQ1QQ2evil.txt"));
    std::set<std::string> outside;
    // Lists the temporary folder beside dest, where a climbing name would have landed.
    for (const auto& e : fs::directory_iterator(dir.path())) outside.insert(e.path().filename().string());
    EXPECT_EQ(outside.count("evil"), 0u);
    for (const auto& name : outside) EXPECT_EQ(name.find("vil"), std::string::npos) << name;
    // canonical resolves ".." and links, so a path that escaped dest would fail isInside even if
    // its spelling looks local.
    for (const auto& e : fs::recursive_directory_iterator(dest))
        EXPECT_TRUE(isInside(fs::canonical(dest), fs::canonical(e.path()))) << e.path();
}

TEST_F(SaveWalkTest, CheckedFoldersOnly) {
    auto& tree = session->recovered.tree;
    const ItemId canon = tree.findLabel("100CANON");
    ASSERT_NE(canon, kNoItem);
    // Marks only 100CANON with state image 2; passing true below must then save nothing outside
    // it.
    tree.setStateImage(canon, 2);
    test::ScriptedSink sink;
    SaveContext ctx;
    const auto summary = saveTree(*session, dest, ctx, sink, std::stop_token{}, true);
    EXPECT_EQ(ctx.totalFileCount, summary.filesWritten);
    ASSERT_FALSE(summary.files.empty());
    for (const auto& f : summary.files) EXPECT_TRUE(f.relativePath.starts_with("DCIM/100CANON/")) << f.relativePath;
    EXPECT_FALSE(fs::exists(dest / "README"));
}

// The first save fills dest, so every file of the later saves collides with one already there.
TEST_F(SaveWalkTest, SecondSaveCollidesCancelStopsRenameAllKeepsBoth) {
    test::ScriptedSink sink;
    SaveContext ctx;
    const auto first = saveTree(*session, dest, ctx, sink, std::stop_token{}, false);
    ASSERT_FALSE(first.stopped);

    int dialogs = 0;
    ctx.resolveCollision = [&](const std::string&, const std::string&) {
        ++dialogs;
        // The reply's third field cancels the whole save, so one dialog is asked and nothing is
        // written.
        return CollisionReply{CollisionAnswer::Skip, "", true};  // Cancel
    };
    const auto cancelled = saveTree(*session, dest, ctx, sink, std::stop_token{}, false);
    EXPECT_TRUE(cancelled.stopped);
    EXPECT_EQ(cancelled.filesWritten, 0u);
    EXPECT_EQ(dialogs, 1);

    ctx.resolveCollision = [&](const std::string&, const std::string&) {
        ++dialogs;
        // One RenameAll answer covers every later collision too, which is why only one more dialog
        // is counted.
        return CollisionReply{CollisionAnswer::RenameAll, "", false};
    };
    const auto renamed = saveTree(*session, dest, ctx, sink, std::stop_token{}, false);
    EXPECT_FALSE(renamed.stopped);
    EXPECT_EQ(dialogs, 2);
    EXPECT_EQ(renamed.filesWritten, first.filesWritten);
    // The suffix goes before the extension, or at the end when the name has none, as with README.
    EXPECT_EQ(fileBytes(dest / "README_dd_0"), content("::/README"));
    EXPECT_EQ(fileBytes(dest / "DCIM/100CANON/IMG_0001_dd_0.JPG"), content("::/DCIM/100CANON/IMG_0001.JPG"));
}

// Requests stop once the given file is counted.
struct StopAtFile : SaveProgress {
    // A reference, so the stop_source must outlive this object.
    std::stop_source& source;
    std::uint64_t at;
    StopAtFile(std::stop_source& s, std::uint64_t n) : source(s), at(n) {}
    void fileShown(std::string_view, std::string_view) override {}
    void bytesText(std::string_view) override {}
    void filesText(std::string_view) override {}
    void currentFileBar(std::uint64_t, std::uint64_t) override {}
    // done is the count of finished files, so the stop is requested while the second file is being
    // counted or saved.
    void totalFilesBar(std::uint64_t done, std::uint64_t) override {
        if (done == at) source.request_stop();
    }
};

TEST_F(SaveWalkTest, StopEndsTheCurrentFileAndTheWalk) {
    std::stop_source stop;
    StopAtFile progress(stop, 2);
    test::ScriptedSink sink;
    SaveContext ctx;
    ctx.progress = &progress;
    const auto summary = saveTree(*session, dest, ctx, sink, stop.get_token(), false);
    EXPECT_TRUE(summary.stopped);
    EXPECT_LT(summary.filesWritten, ctx.totalFileCount);
    ASSERT_GE(summary.files.size(), 1u);
    // The file being saved when the stop came may be listed or dropped, but no file after it is
    // listed.
    EXPECT_LE(summary.files.size(), 2u);
    EXPECT_TRUE(summary.files.front().complete);
    EXPECT_EQ(ctx.progress, &progress);  // the caller's progress is left in place
}

// Takes limit bytes of one chosen file, then fails its writes with error; every other file goes
// through whole.
class FailingWrites final : public OutputFile {
public:
    // The inner POSIX output does the real writing; limit is the number of bytes let through
    // before every write fails.
    FailingWrites(const std::string& path, std::size_t limit, int error)
        : m_inner(openPosixOutput(path).file), m_left(limit), m_error(error) {}
    int write(std::span<const std::byte> data, std::size_t& written) override {
        // For example, with 4096 bytes left, a write of 8192 passes 4096 through and then returns
        // m_error; with SIZE_MAX nothing is ever cut.
        const std::size_t fits = std::min(data.size(), m_left);
        if (const int err = m_inner->write(data.first(fits), written); err != 0) return err;
        // Subtracts what the inner file really wrote, which may be less than fits.
        m_left -= written;
        // Once m_left is 0, every non-empty write passes nothing and returns the error.
        return fits < data.size() ? m_error : 0;
    }
    int close() override { return m_inner->close(); }

private:
    std::unique_ptr<OutputFile> m_inner;
    std::size_t m_left;
    int m_error;
};

TEST_F(SaveWalkTest, AFileTheDestinationCutsIsRemovedAndNotCounted) {
    struct Case {
        const char* name;
        int error;
        bool stops;
    };
    // ENOSPC must end the whole save as disk full, while EIO only loses the one file and the walk
    // goes on.
    for (const Case c : {Case{"destination full", ENOSPC, true}, Case{"destination failing", EIO, false}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dest);
        fs::create_directory(dest);
        test::ScriptedSink sink;
        SaveContext ctx;
        ctx.openOutput = [&c](const std::string& path) -> OpenedOutput {
            const bool victim = path.ends_with("IMG_0004.JPG");
            // IMG_0004 is 9000 bytes, so 4096 cuts it partway through; every other file gets an
            // unlimited writer.
            return {std::make_unique<FailingWrites>(path, victim ? 4096 : SIZE_MAX, c.error), 0};
        };
        const auto summary = saveTree(*session, dest, ctx, sink, std::stop_token{}, false);
        EXPECT_EQ(summary.filesRemoved, 1u);
        EXPECT_EQ(summary.diskFull, c.stops);
        EXPECT_EQ(summary.stopped, c.stops);
        // The cut file is deleted from dest and left out of the summary, so a partial file never
        // looks saved.
        EXPECT_FALSE(fs::exists(dest / "DCIM/100CANON/IMG_0004.JPG"));
        EXPECT_EQ(byPath(summary).count("DCIM/100CANON/IMG_0004.JPG"), 0u);
        EXPECT_EQ(summary.filesWritten, summary.files.size());
        // Every file left in the destination is whole.
        for (const auto& f : summary.files) EXPECT_EQ(fs::file_size(dest / f.relativePath), f.size) << f.relativePath;
        if (!c.stops) {
            EXPECT_EQ(fileBytes(dest / "README"), content("::/README"));
        }
    }
}

// The image ends in the middle of IMG_0001.JPG: its first sectors are saved exactly, the rest is
// counted as unreadable, and so is every file that lies beyond the end.
TEST_F(SaveWalkTest, BytesTheMediumCannotGiveAreCountedPerFile) {
    test::ScriptedSink sink;
    SaveContext ctx;
    const auto whole = saveTree(*session, dest, ctx, sink, std::stop_token{}, false);
    EXPECT_EQ(whole.filesDamaged, 0u);
    EXPECT_EQ(whole.unreadableBytes, 0u);
    const auto first = byPath(whole).at("DCIM/100CANON/IMG_0001.JPG")->location;
    // With one sector per cluster, 5000 bytes span 10 sectors; cutting 4 sectors in keeps 2048
    // bytes and loses 5000 - 2048 = 2952.
    const std::uint64_t cut = session->params().clusterSector(first) + 4;  // 4 of its 10 sectors stay

    // Dropped before the resize, which changes the image on purpose.
    guard.reset();  // the image is cut below on purpose, after the scan
    fs::resize_file(image, cut * 512);
    fs::remove_all(dest);
    fs::create_directory(dest);
    const auto summary = saveTree(*session, dest, ctx, sink, std::stop_token{}, false);
    const auto files = byPath(summary);
    const SavedFile& damaged = *files.at("DCIM/100CANON/IMG_0001.JPG");
    EXPECT_EQ(damaged.unreadableBytes, 5000u - 4 * 512);
    auto expected = content("::/DCIM/100CANON/IMG_0001.JPG");
    // The sectors that cannot be read are expected as zeros in the saved file, so its size and the
    // offsets of later bytes stay as they were.
    std::fill(expected.begin() + 4 * 512, expected.end(), std::byte{0});
    EXPECT_EQ(fileBytes(dest / damaged.relativePath), expected);

    std::uint64_t unreadable = 0, damagedFiles = 0;
    for (const auto& f : summary.files) {
        // Locations are cluster numbers, so a file that starts beyond IMG_0001's first cluster
        // lies past the cut and is read as wholly unreadable.
        if (f.location > first) {
            EXPECT_EQ(f.unreadableBytes, f.size) << f.relativePath;
        }
        unreadable += f.unreadableBytes;
        damagedFiles += f.unreadableBytes != 0;
    }
    // The summary's totals must be the sums over its own files, not counted separately.
    EXPECT_EQ(summary.unreadableBytes, unreadable);
    EXPECT_EQ(summary.filesDamaged, damagedFiles);
    EXPECT_GE(damagedFiles, 4u);
}

// The same card read through a failing source: every readable sector of a file is saved exactly,
// the rest is counted, and a card that vanishes still lets the save end.
TEST_F(SaveWalkTest, FailingReadsCostOnlyTheSectorsThatFail) {
    test::ScriptedSink sink;
    SaveContext ctx;
    const auto whole = saveTree(*session, dest, ctx, sink, std::stop_token{}, false);
    // Found from a clean save first, so each case can aim faults at IMG_0001's sectors.
    const std::uint64_t img1 = session->params().clusterSector(byPath(whole).at("DCIM/100CANON/IMG_0001.JPG")->location);
    guard.reset();

    struct Case {
        const char* name;
        std::function<void(test::FaultSource&)> fault;
        std::uint64_t img1Unreadable;  // of IMG_0001.JPG's 5000 bytes (10 sectors)
        bool othersWhole;
    };
    const Case cases[] = {
        {"EIO on two sectors", [&](test::FaultSource& f) { f.failRange(img1 + 4, 2); }, 1024, true},
        {"EIO on the last, partial sector", [&](test::FaultSource& f) { f.failRange(img1 + 9, 1); }, 5000 - 9 * 512,
         true},
        {"short reads without an error", [](test::FaultSource& f) { f.shortReads(1536); }, 0, true},
        {"the card vanishes", [](test::FaultSource& f) { f.disappearAfter(0); }, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its own source, session and scan, so the fault of one case cannot reach
        // the next.
        auto opened = device::openSectorSource(image.string());
        ASSERT_TRUE(opened);
        auto fault = std::make_shared<test::FaultSource>(*opened);
        device::DeviceMap faulty;
        ASSERT_TRUE(faulty.attachSource(fault, "card"));
        fsrecovery::Session s(faulty);
        s.target.devicePath = device::DevicePathTable[0];
        s.target.target.fileSystem = device::FileSystem::Fat32;
        s.target.target.endSector = session->target.target.endSector;
        test::ScriptedSink scanSink;
        fsrecovery::BasicSearchWorker(s, scanSink, std::stop_token{});
        c.fault(*fault);  // the card fails after the scan, while saving
        fs::remove_all(dest);
        fs::create_directory(dest);
        const auto summary = saveTree(s, dest, ctx, sink, std::stop_token{}, false);
        const auto files = byPath(summary);
        if (c.othersWhole) {
            EXPECT_EQ(files.at("DCIM/100CANON/IMG_0001.JPG")->unreadableBytes, c.img1Unreadable);
            auto expected = content("::/DCIM/100CANON/IMG_0001.JPG");
            // Picks where the zeros start: byte 2048 for the two-sector case, byte 4608 for the
            // last-sector case; when nothing is lost the fill below is empty.
            const std::size_t bad = c.img1Unreadable == 1024 ? 4 * 512 : 9 * 512;
            std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(bad),
                        static_cast<std::ptrdiff_t>(c.img1Unreadable), std::byte{0});
            EXPECT_EQ(fileBytes(dest / "DCIM/100CANON/IMG_0001.JPG"), expected);
            // IMG_0004 does not touch the failing sectors, so it must come out whole.
            EXPECT_EQ(fileBytes(dest / "DCIM/100CANON/IMG_0004.JPG"), content("::/DCIM/100CANON/IMG_0004.JPG"));
            EXPECT_EQ(summary.filesDamaged, c.img1Unreadable != 0 ? 1u : 0u);
        } else {
            // Nothing can be listed or read any more: the save ends, and reports nothing as whole.
            for (const auto& f : summary.files) EXPECT_EQ(f.unreadableBytes, f.size) << f.relativePath;
        }
    }
}

TEST(SaveWalk, RefusesADestinationThatIsNoFolder) {
    device::DeviceMap devices;
    fsrecovery::Session session(devices);
    test::ScriptedSink sink;
    SaveContext ctx;
    TempDir dir;
    // The destination does not exist; the empty DeviceMap is enough because the save must be
    // refused before anything is read.
    const auto summary = saveTree(session, dir / "missing", ctx, sink, std::stop_token{}, false);
    EXPECT_EQ(summary.filesWritten, 0u);
    EXPECT_TRUE(summary.destinationRefused);
    // The refusal is reported with exactly one message.
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].text, kInvalidDestination);
}

} // namespace
} // namespace snapmend::saving
