// `snapmend deep --recognised N`: an older file system found inside a volume image (DFTT #7's NTFS
// volume laid into the data area of a newer FAT32 volume) is scanned from where it begins, with
// its own kind, and its files come back with the answer key's MD5s. The image is checked unchanged.
#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "tests/support/cli_run.h"
#include "tests/support/test_media.h"

namespace snapmend {
namespace {

using test::TempDir;
using test::UnchangedGuard;

std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

TEST(RecognisedCli, ScansTheOlderFileSystemFromWhereItBegins) {
    TempDir dir;
    const auto data = std::filesystem::path(SNAPMEND_SOURCE_DIR) / "tests/data/dftt/7-undel-ntfs.zip";
    test::run("unzip -q " + q(data) + " -d " + q(dir.path()));
    const auto image = dir / "vol.img";
    test::run("truncate -s 64M " + q(image) + " && mkfs.fat -F 32 " + q(image) + " >/dev/null && dd if=" +
              q(dir / "7-undel-ntfs/7-ntfs-undel.dd") + " of=" + q(image) + " bs=512 seek=40960 conv=notrunc status=none");
    UnchangedGuard guard(image);

    const struct {
        const char* args;
        int exitCode;
    } cases[] = {
        {"--recognised 1", 0},
        {"--recognised 1 --fs NTFS --range 0:12032", 0},
        {"--recognised 2", 2},  // there is only one
        {"--recognised 1 --partition 1", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto out = dir / "out";
        std::filesystem::remove_all(out);
        const auto r =
            test::runCli(dir, "deep " + q(image) + " " + c.args + " --quiet --json --out " + q(out));
        ASSERT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.exitCode != 0) continue;
        const auto doc = nlohmann::json::parse(r.out);
        EXPECT_EQ(doc["fileSystem"], "NTFS");
        EXPECT_EQ(doc["startSector"], 40960);
        std::map<std::string, std::string> saved;
        for (const auto& f : doc["fileList"])
            if (f.contains("savedAs")) saved[f["path"]] = f["savedAs"];
        const std::map<std::string, std::string> key = {
            {"sing1.dat", "59b20779f69ff9f0ac5fcd2c38835a79"},
            {"frag1.dat", "7a3bc5b763bef201202108f4ba128149"},
            {"dir1/dir2/frag3.dat", "21121699487f3fbbdb9a4b3391b6d3e0"},
        };
        for (const auto& [path, md5] : key) {
            SCOPED_TRACE(path);
            ASSERT_TRUE(saved.contains(path)) << r.out;
            EXPECT_EQ(test::runOutput("md5sum " + q(out / saved[path])).substr(0, 32), md5);
        }
    }
}

} // namespace
} // namespace snapmend
