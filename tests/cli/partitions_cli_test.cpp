// `snapmend partitions`: the printed list, its JSON form and the refusals, run against the built
// program on an image partitioned with sfdisk.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "tests/support/cli_run.h"
#include "tests/support/test_media.h"

namespace snapmend {
namespace {

using test::TempDir;
using test::UnchangedGuard;

using test::CliRun;
using test::runCli;
using test::slurp;

// 64 MiB: a formatted FAT16 primary and an unformatted primary of type 0x07, named by its code.
std::filesystem::path makeCardImage(const TempDir& dir) {
    // 64 MiB at 512-byte sectors is 131072 sectors, the count both listings expect on their first
    // line or key.
    const auto image = dir / "card.img";
    const std::string img = image.string();
    test::run("truncate -s 64M " + img);
    // sfdisk reads the dos label from stdin. Partition 1 starts at 2048 and spans 32768 sectors
    // (16 MiB), ending at 34816. Partition 2 starts right there and spans 65536 sectors (32 MiB),
    // ending at 100352. The rest of the disk stays unpartitioned.
    test::run("printf 'label: dos\\nstart=2048, size=32768, type=6\\nstart=34816, size=65536, type=7\\n' | sfdisk " +
              img);
    // --offset is in sectors, so the FAT16 file system starts exactly where partition 1 does;
    // 16384 is the size in KiB blocks, i.e. 32768 sectors, the partition's full length. Partition
    // 2 is never formatted.
    test::run("mkfs.fat -F 16 --offset 2048 " + img + " 16384");
    return image;
}

TEST(PartitionsCli, ListsPartitionsAsText) {
    TempDir dir;
    const auto image = makeCardImage(dir);
    // The guard stays in scope across the run, so the listing is checked to leave the image as it
    // was.
    UnchangedGuard guard(image);
    const auto r = runCli(dir, "partitions '" + image.string() + "'");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // End sectors are start plus length (2048 + 32768 = 34816), so one partition's end equals the
    // next one's start. Partition 2 is shown as NTFS only from its type code, since it holds no
    // file system.
    EXPECT_EQ(r.out, image.string() + ": 131072 sectors\n"
                     "Partition                    Start sector     End sector         Size\n"
                     "Partition - 1 ( FAT16 )              2048          34816     16.00 MB\n"
                     "Partition - 2 ( NTFS )              34816         100352     32.00 MB\n");
    // A successful listing writes nothing at all to stderr.
    EXPECT_EQ(r.err, "");
}

TEST(PartitionsCli, ListsPartitionsAsJson) {
    TempDir dir;
    const auto image = makeCardImage(dir);
    UnchangedGuard guard(image);
    const auto r = runCli(dir, "partitions --json '" + image.string() + "'");
    // ASSERT rather than EXPECT, so a failed run stops before its output is parsed as JSON.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["image"], image.string());
    EXPECT_EQ(j["sectors"], 131072);
    // notes is present but empty when the table is sound, unlike the blank image in the next test.
    EXPECT_EQ(j["notes"], nlohmann::json::array());
    ASSERT_EQ(j["partitions"].size(), 2u);
    // The whole first entry is compared as one object, so an extra or missing key fails too;
    // sizeBytes 16777216 is 32768 sectors times 512.
    const nlohmann::json first = {{"number", 1},         {"label", "Partition - 1 ( FAT16 )"},
                                  {"fileSystem", "FAT16"}, {"startSector", 2048},
                                  {"endSector", 34816},    {"sizeBytes", 16777216}};
    EXPECT_EQ(j["partitions"][0], first);
    EXPECT_EQ(j["partitions"][1]["fileSystem"], "NTFS");
    // The ull suffix keeps 65536 × 512 = 33554432 in 64-bit arithmetic, matching the JSON integer.
    EXPECT_EQ(j["partitions"][1]["sizeBytes"], 65536ull * 512);
}

TEST(PartitionsCli, SaysSoWhenNoPartitionIsRecognised) {
    TempDir dir;
    const auto image = dir / "blank.img";
    // A 1 MiB image is 2048 sectors; the note expected below shows it carries no table marker at
    // sector 0.
    test::createImage(image, 1 << 20);
    UnchangedGuard guard(image);

    const auto text = runCli(dir, "partitions '" + image.string() + "'");
    EXPECT_EQ(text.exitCode, 0);
    // Finding nothing still exits 0: the list is replaced by a pointer to --search plus the note
    // on the missing marker.
    EXPECT_EQ(text.out, image.string() + ": 2048 sectors\n"
                        "No recognised partition was found; search the disk for lost ones with --search.\n"
                        "note: no partition table marker (55 AA) at sector 0\n");

    // Here --json follows the image path, so option order is exercised too.
    const auto json = runCli(dir, "partitions '" + image.string() + "' --json");
    ASSERT_EQ(json.exitCode, 0);
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["partitions"], nlohmann::json::array());
    // partitions stays an empty array rather than going missing, and the one text note becomes one
    // JSON entry.
    EXPECT_EQ(j["notes"].size(), 1u);
}

TEST(PartitionsCli, RefusesBadUsageAndUnreadableImages) {
    TempDir dir;
    const struct {
        const char* name;
        std::string arguments;
    } cases[] = {
        {"missing image", "partitions '" + (dir / "absent.img").string() + "'"},
        {"a folder", "partitions '" + dir.path().string() + "'"},
        {"no image", "partitions"},
        {"two images", "partitions a.img b.img"},
        {"unknown option", "partitions --verbose a.img"},
    };
    // Every refusal must exit 2, print nothing on stdout and give exactly one stderr line that
    // starts with the command's name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = runCli(dir, c.arguments);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // rfind from position 0 only matches the prefix at the very start of the message.
        EXPECT_EQ(r.err.rfind("snapmend partitions: ", 0), 0u) << r.err;
    }
}

TEST(PartitionsCli, NamesAVolumeImageInsteadOfReadingItsBootCodeAsATable) {
    test::TempDir dir;
    const auto image = dir / "stick.img";
    // Formatting the whole image puts a FAT16 boot sector at sector 0 with no partition table
    // around it.
    test::run("truncate -s 48M '" + image.string() + "' && mkfs.fat -F 16 '" + image.string() + "'");
    test::UnchangedGuard guard(image);
    const auto r = test::runCli(dir, "partitions '" + image.string() + "'");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Sector 0 holds a FAT16 boot sector"), std::string::npos) << r.out;
    // No partition label may appear, so the boot sector's bytes at the table's offsets are not
    // listed as entries.
    EXPECT_EQ(r.out.find("Partition - "), std::string::npos) << r.out;

    // Boot code where the first table entry would be, pointing far beyond the end: no note on it.
    const auto coded = dir / "coded.img";
    std::filesystem::copy_file(image, coded);
    const std::vector<std::byte> type{std::byte{0x06}};
    const std::vector<std::byte> start{std::byte{0x0C}, std::byte{0x64}, std::byte{0x61}, std::byte{0x2E}};
    // Offsets 446 + 4 and 446 + 8 are the type byte and the start field of the first MBR entry, so
    // this slot now looks like a FAT16 entry.
    test::writeAt(coded, 446 + 4, type);
    test::writeAt(coded, 446 + 8, start);
    const auto withCode = test::runCli(dir, "partitions '" + coded.string() + "'");
    EXPECT_EQ(withCode.exitCode, 0) << withCode.err;
    EXPECT_NE(withCode.out.find("Sector 0 holds a FAT16 boot sector"), std::string::npos) << withCode.out;
    // The image must still be named a FAT16 volume, and the bogus entry must draw no note.
    EXPECT_EQ(withCode.out.find("note:"), std::string::npos) << withCode.out;
}

} // namespace
} // namespace snapmend
