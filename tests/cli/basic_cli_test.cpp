// `snapmend basic` end to end: FAT volumes made with mkfs.fat and mtools, files deleted the way a
// user deletes them, then the recovered tree, the JSON summary and the saved files compared with
// what was written, and the image checked unchanged.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/support/cli_run.h"
#include "tests/support/test_media.h"

namespace snapmend {
namespace {

using test::TempDir;
using test::UnchangedGuard;

// One file written into the test volume, filled by content(path, size); deleted files are removed
// after every file is written, and a null listedAs means the file is expected under its own path.
struct SourceFile {
    std::string path;  // inside the volume
    std::size_t size;
    bool deleted;
    // A deleted entry without a long name loses its first character to the deletion mark.
    const char* listedAs = nullptr;
};

// Nested folders, long and short names, a file spanning many clusters, an empty file; then some
// files and a whole folder deleted.
const SourceFile kFiles[] = {
    {"DCIM/100CANON/IMG_0001.JPG", 70000, false},
    {"DCIM/100CANON/IMG_0002.JPG", 4096, true, "DCIM/100CANON/_MG_0002.JPG"},
    {"DCIM/100CANON/Holiday at the lake.jpg", 1048579, true},
    {"DCIM/101NIKON/DSCN0001.JPG", 1, false},
    {"DCIM/101NIKON/Long folder name here/A photo with a long name.jpeg", 33333, false},
    {"Trip 2013/Beach Day.jpg", 250000, true},
    {"Trip 2013/Sunset Over Sea.jpg", 8191, true},
    {"Notes.txt", 0, false},
    {"PICT0001.JPG", 123457, false},
};

// Bytes are drawn from a generator seeded by the hash of the path, so within one run the same path
// always yields the same bytes. content(p, n) is also a prefix of content(p, m) for n < m, which
// the damage test relies on when it compares against substr.
std::string content(const std::string& path, std::size_t size) {
    std::mt19937 rng(static_cast<unsigned>(std::hash<std::string>{}(path)));
    std::string s(size, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// Builds the volume image with the given mkfs.fat options; returns its path.
std::filesystem::path makeVolume(const TempDir& dir, const std::string& mkfsOptions, const std::string& size) {
    // Each step goes through test::run in this order: a sparse file of the given size, mkfs.fat,
    // then mtools folder and file commands, with deletions only after all copies.
    const auto vol = dir / "vol.img";
    const std::string v = "'" + vol.string() + "'";
    test::run("truncate -s " + size + " " + v);
    test::run("mkfs.fat " + mkfsOptions + " " + v);
    const auto src = dir / "src";
    std::filesystem::create_directories(src);
    const std::string env = "MTOOLS_SKIP_CHECK=1 ";
    std::set<std::string> made;
    for (const auto& f : kFiles) {
        // Makes every parent folder of the path, shortest first: "DCIM/101NIKON/Long folder name
        // here/A photo with a long name.jpeg" yields "DCIM", then "DCIM/101NIKON", then the long
        // folder; the made set keeps a folder shared by several files from being made twice.
        for (std::size_t slash = f.path.find('/'); slash != std::string::npos; slash = f.path.find('/', slash + 1)) {
            const std::string folder = f.path.substr(0, slash);
            if (made.insert(folder).second) test::run(env + "mmd -i " + v + " '::/" + folder + "'");
        }
        // The local copy is named by its index in kFiles (0, 1, ...), which keeps spaces and
        // slashes out of local paths.
        const auto local = src / std::to_string(&f - kFiles);
        std::ofstream(local, std::ios::binary) << content(f.path, f.size);
        test::run(env + "mcopy -i " + v + " '" + local.string() + "' '::/" + f.path + "'");
    }
    // Files under "Trip 2013" are skipped here because the mdeltree below deletes the folder with
    // its files. Deleting only after every copy means no later copy can reuse a deleted file's
    // clusters.
    for (const auto& f : kFiles)
        if (f.deleted && f.path.rfind("Trip 2013/", 0) != 0) test::run(env + "mdel -i " + v + " '::/" + f.path + "'");
    test::run(env + "mdeltree -i " + v + " '::/Trip 2013'");
    return vol;
}

// One file system layout for the parameterized test: mkfs.fat options, image size for truncate,
// and whether the volume is placed inside a partitioned disk.
struct FsCase {
    const char* name;
    const char* mkfs;
    const char* size;
    bool partitioned;  // put the volume in an MBR disk at sector 2048
};

// Lets gtest print a case by its name.
void PrintTo(const FsCase& c, std::ostream* os) { *os << c.name; }

class BasicCli : public ::testing::TestWithParam<FsCase> {};

TEST_P(BasicCli, RecoversEveryFileWithItsFolderPathAndDeletedMark) {
    const auto& fs = GetParam();
    TempDir dir;
    auto image = makeVolume(dir, fs.mkfs, fs.size);
    // sfdisk writes a DOS label with one partition of type c starting at sector 2048; dd then
    // copies the volume to byte 2048 * 512 = 1 MiB, and conv=notrunc keeps the disk at 80M. The
    // 64M volume fits in the 79M that follow.
    if (fs.partitioned) {
        const auto disk = dir / "disk.img";
        test::run("truncate -s 80M '" + disk.string() + "'");
        test::run("printf 'label: dos\\nstart=2048, type=c\\n' | sfdisk '" + disk.string() + "'");
        test::run("dd if='" + image.string() + "' of='" + disk.string() + "' bs=512 seek=2048 conv=notrunc status=none");
        image = disk;
    }
    // Taken only after the image is complete, so it covers the CLI run and not the setup.
    UnchangedGuard guard(image);
    const auto out = dir / "recovered";
    const auto run = test::runCli(dir, "basic '" + image.string() + "' --out '" + out.string() + "' --json");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto doc = nlohmann::json::parse(run.out);

    // Keyed by path, so count() below checks that the expected path is present.
    std::map<std::string, nlohmann::json> listed;
    for (const auto& f : doc["fileList"]) listed[f["path"].get<std::string>()] = f;
    for (const auto& f : kFiles) {
        SCOPED_TRACE(f.path);
        // IMG_0002.JPG has no long name, so it is expected as _MG_0002.JPG.
        const std::string path = f.listedAs ? f.listedAs : f.path;
        ASSERT_EQ(listed.count(path), 1u) << run.out;
        const auto& j = listed[path];
        EXPECT_EQ(j["size"].get<std::size_t>(), f.size);
        EXPECT_EQ(j["deleted"].get<bool>(), f.deleted);
        // savedAs equal to the listed path is what puts the saved copy at out / path for the slurp
        // on the next line.
        EXPECT_EQ(j["savedAs"], path);
        EXPECT_EQ(test::slurp(out / path), content(f.path, f.size)) << "saved content differs";
    }
    // If "Trip 2013" is missing from the tree, tripDeleted stays false and the check fails.
    bool tripDeleted = false;
    for (const auto& folder : doc["tree"])
        if (folder["path"] == "Trip 2013") tripDeleted = folder["deleted"].get<bool>();
    EXPECT_TRUE(tripDeleted);

    // Nothing outside the destination.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        // Only the destination, the source copies, the images and entries whose names begin with
        // "std" may exist; anything else in the temporary folder counts as a write by the run
        // outside its destination.
        const auto rel = std::filesystem::relative(entry.path(), dir.path()).string();
        EXPECT_TRUE(rel.rfind("recovered", 0) == 0 || rel.rfind("src", 0) == 0 || rel.find(".img") != std::string::npos ||
                    rel.rfind("std", 0) == 0)
            << rel;
    }
}

// FAT16 with 4 sectors per cluster as a bare volume, and FAT32 with 1 sector per cluster whose -h
// 2048 makes the boot sector's hidden sector count match the partition start; each instance is
// named after the case.
INSTANTIATE_TEST_SUITE_P(Volumes, BasicCli,
                         ::testing::Values(FsCase{"fat16_volume", "-F 16 -s 4", "48M", false},
                                           FsCase{"fat32_partition", "-F 32 -s 1 -h 2048", "64M", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BasicCliNtfs, RecoversResidentNonResidentAndDeletedFilesUnderTheirFolders) {
    TempDir dir;
    struct NtfsFile {
        std::string path;
        std::size_t size;
        bool deleted;
    };
    const NtfsFile files[] = {
        {"DCIM/100CANON/IMG_0001.JPG", 70000, false},
        {"DCIM/100CANON/Holiday at the lake.jpg", 1048579, true},
        {"Docs/note.txt", 300, false},  // small enough to live inside its record
        {"Docs/Old/big.bin", 200000, false},
        {"Trip 2013/Beach Day.jpg", 250000, true},
        {"Empty.txt", 0, false},
    };
    const auto src = dir / "src";
    std::filesystem::create_directories(src);
    // One shell line that makes the folders, copies each file from src to its path, then deletes
    // one file and the whole "Trip 2013" folder.
    std::string fill = "mkdir -p DCIM/100CANON Docs/Old 'Trip 2013'";
    for (const auto& f : files) {
        const auto local = src / std::to_string(&f - files);
        std::ofstream(local, std::ios::binary) << content(f.path, f.size);
        fill += " && cp '" + local.string() + "' '" + f.path + "'";
    }
    fill += " && rm 'DCIM/100CANON/Holiday at the lake.jpg' && rm -r 'Trip 2013'";
    const auto image = dir / "ntfs.img";
    std::string why;
    // Skipped with the reason makeNtfsVolume gives when the volume cannot be made.
    if (!test::makeNtfsVolume(image, 48, fill, why)) GTEST_SKIP() << why;

    UnchangedGuard guard(image);
    const auto out = dir / "recovered";
    const auto run = test::runCli(dir, "basic '" + image.string() + "' --out '" + out.string() + "' --json");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto doc = nlohmann::json::parse(run.out);
    EXPECT_EQ(doc["fileSystem"], "NTFS");
    std::map<std::string, nlohmann::json> listed;
    for (const auto& f : doc["fileList"]) listed[f["path"].get<std::string>()] = f;
    for (const auto& f : files) {
        SCOPED_TRACE(f.path);
        ASSERT_EQ(listed.count(f.path), 1u) << run.out;
        EXPECT_EQ(listed[f.path]["size"].get<std::size_t>(), f.size);
        EXPECT_EQ(listed[f.path]["deleted"].get<bool>(), f.deleted);
        EXPECT_EQ(test::slurp(out / f.path), content(f.path, f.size)) << "saved content differs";
    }
}

// A card that ends inside a file, and a destination that cannot be made: neither is a success.
TEST(BasicCliDamage, FilesNotSavedWholeAndDestinationsThatCannotBeMadeEndWithExit1) {
    TempDir dir;
    const auto image = makeVolume(dir, "-F 16 -s 4", "48M");
    // params supplies the volume geometry, and a listing without --out supplies the start cluster
    // of PICT0001.JPG.
    const auto params = nlohmann::json::parse(test::runCli(dir, "params '" + image.string() + "' --json").out);
    const auto listing = nlohmann::json::parse(test::runCli(dir, "basic '" + image.string() + "' --json").out);
    std::uint64_t firstCluster = 0;
    for (const auto& f : listing["fileList"])
        if (f["path"] == "PICT0001.JPG") firstCluster = f["startCluster"].get<std::uint64_t>();
    ASSERT_NE(firstCluster, 0u) << listing.dump();
    const auto sectorOf = [&](const char* key) { return params["params"][key].get<std::uint64_t>(); };
    // Two of its clusters stay on the card; the other 28 KiB are gone with the rest of the card.
    const std::uint64_t cut = sectorOf("Cluster0Start") + firstCluster * sectorOf("SPC") + 2 * sectorOf("SPC");
    std::filesystem::resize_file(image, cut * 512);
    UnchangedGuard guard(image);
    constexpr std::uint64_t kKept = 2 * 4 * 512, kSize = 123457;

    const auto out = dir / "recovered";
    const auto json = test::runCli(dir, "basic '" + image.string() + "' --out '" + out.string() + "' --json");
    // A file saved only in part makes the run end with exit status 1 even though it completed.
    EXPECT_EQ(json.exitCode, 1) << json.err;
    const auto doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(doc["filesNotFullySaved"], 1);
    EXPECT_EQ(doc["unreadableBytes"], kSize - kKept);
    for (const auto& f : doc["fileList"])
        EXPECT_EQ(f["unreadableBytes"], f["path"] == "PICT0001.JPG" ? kSize - kKept : 0u) << f["path"];
    // The saved copy holds exactly the 4096 bytes that are left on the card.
    EXPECT_EQ(test::slurp(out / "PICT0001.JPG"), content("PICT0001.JPG", kSize).substr(0, kKept));
    EXPECT_EQ(test::slurp(out / "DCIM/100CANON/IMG_0001.JPG"), content("DCIM/100CANON/IMG_0001.JPG", 70000));

    // The text listing shows the file at its full size from its directory entry, followed by the
    // unreadable count.
    const auto text = test::runCli(dir, "basic '" + image.string() + "' --list --out '" + (dir / "again").string() + "'");
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_NE(text.out.find("PICT0001.JPG  |  Image File  |  123457  |"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("[not fully saved: " + std::to_string(kSize - kKept) + " bytes unreadable]"),
              std::string::npos);
    EXPECT_NE(text.out.find("1 files not fully saved"), std::string::npos);

    // A regular file as the parent makes a-file/sub impossible to create.
    std::ofstream(dir / "a-file") << "x";
    const auto blocked = test::runCli(dir, "basic '" + image.string() + "' --out '" + (dir / "a-file/sub").string() + "'");
    EXPECT_EQ(blocked.exitCode, 1);
    EXPECT_NE(blocked.err.find("cannot create"), std::string::npos) << blocked.err;
}

TEST(BasicCliUsage, RefusesBadArgumentsAndUnreadableImages) {
    TempDir dir;
    const auto image = dir / "blank.img";
    test::createImage(image, 1 << 20);
    struct Case {
        std::string args;
        int exitCode;
    };
    const Case cases[] = {
        {"basic", 2},
        {"basic '" + (dir / "missing.img").string() + "'", 2},
        {"basic '" + image.string() + "' --partition 0", 2},
        {"basic '" + image.string() + "' --volume --partition 1", 2},
        {"basic '" + image.string() + "' --on-collision maybe", 2},
        {"basic '" + image.string() + "'", 2},  // no partition, no boot sector: unknown file system
    };
    // Each case must fail with status 2 and must explain itself on stderr.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = test::runCli(dir, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_FALSE(r.err.empty());
    }
}

TEST(BasicCliStop, InterruptKeepsWhatWasFoundAndStillPrintsTheTree) {
    TempDir dir;
    const auto image = dir / "big.img";
    // A large sparse volume: the scan of its data area takes long enough to interrupt.
    test::run("truncate -s 24G '" + image.string() + "'");
    test::run("mkfs.fat -F 32 -s 8 '" + image.string() + "'");
    test::run("MTOOLS_SKIP_CHECK=1 mmd -i '" + image.string() + "' ::/KEEP");
    UnchangedGuard guard(image);

    const auto outFile = dir / "out.txt";
    const auto errFile = dir / "err.txt";
    // The child sends stdout and stderr to files, then execs the CLI. _exit(127) ends it if execl
    // fails without running the test process's exit handlers.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::freopen(outFile.c_str(), "w", stdout);
        std::freopen(errFile.c_str(), "w", stderr);
        execl(SNAPMEND_CLI, SNAPMEND_CLI, "basic", image.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Wait for the scan to report progress, then press Ctrl-C.
    for (int i = 0; i < 200 && test::slurp(errFile).find('%') == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // SIGINT as Ctrl-C sends it.
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    // The CLI has to handle the interrupt and exit with status 1, not die from the signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const auto printed = test::slurp(outFile);
    // The tree is still printed after the stop and holds the folder found before it.
    EXPECT_NE(printed.find("Root"), std::string::npos);
    EXPECT_NE(printed.find("KEEP"), std::string::npos) << printed;  // found before the stop
    EXPECT_NE(test::slurp(errFile).find("Stopped"), std::string::npos);
}

} // namespace
} // namespace snapmend
