// `snapmend basic` on targets the boot sector alone does not give (a whole disk whose partition
// table is gone, found by the partition search; volumes whose first boot sector is gone but whose
// backup survives, named with --fs), and --open on a listed file. The images are checked
// unchanged.
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/cli_run.h"
#include "tests/support/test_media.h"

namespace snapmend {
namespace {

using test::TempDir;
using test::UnchangedGuard;

std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

std::string md5Of(const std::filesystem::path& file) { return test::runOutput("md5sum " + q(file)).substr(0, 32); }

struct Case {
    const char* name;
    // Builds the image in dir from vol.img; returns the image.
    std::string (*build)(const TempDir& dir);
    const char* options;
    const char* file;  // a file of the volume, as listed and saved
    bool fromSearch;   // the partition search found the volume
};

// DFTT #7's NTFS volume at the first track of a disk with no partition table.
std::string dfttOnBareDisk(const TempDir& dir) {
    const auto data = std::filesystem::path(SNAPMEND_SOURCE_DIR) / "tests/data/dftt/7-undel-ntfs.zip";
    test::run("unzip -q " + q(data) + " -d " + q(dir.path()));
    const auto vol = dir / "7-undel-ntfs/7-ntfs-undel.dd";
    const auto disk = dir / "disk.img";
    test::run("truncate -s 20M " + q(disk) + " && dd if=" + q(vol) + " of=" + q(disk) +
              " bs=512 seek=63 conv=notrunc status=none");
    return disk.string();
}

std::string withFile(const TempDir& dir, const std::string& make, const std::string& copy) {
    const auto vol = dir / "vol.img";
    test::run("head -c 300000 /dev/urandom > " + q(dir / "PHOTO.JPG"));
    test::run("truncate -s 40M " + q(vol) + " && " + make + " " + q(vol) + " >/dev/null 2>&1");
    test::run(copy);
    test::run("dd if=/dev/zero of=" + q(vol) + " bs=512 count=1 conv=notrunc status=none");  // the first boot sector
    return vol.string();
}

std::string fat32WithoutBootSector(const TempDir& dir) {
    return withFile(dir, "mkfs.fat -F 32",
                    "MTOOLS_SKIP_CHECK=1 mcopy -i " + q(dir / "vol.img") + " " + q(dir / "PHOTO.JPG") + " ::/PHOTO.JPG");
}

std::string ntfsWithoutBootSector(const TempDir& dir) {
    return withFile(dir, "mkntfs -F -Q -s 512 -c 4096",
                    "ntfscp -f " + q(dir / "vol.img") + " " + q(dir / "PHOTO.JPG") + " PHOTO.JPG >/dev/null 2>&1");
}

TEST(BasicTargetCli, FindsTheVolumeTheBootSectorDoesNotGive) {
    const Case cases[] = {
        {"NTFS on a disk without a table", dfttOnBareDisk, "--whole-disk --fs NTFS", "sing1.dat", true},
        {"FAT32 from its backup boot sector", fat32WithoutBootSector, "--volume --fs FAT32", "PHOTO.JPG", false},
        {"NTFS from its backup boot sector", ntfsWithoutBootSector, "--volume --fs NTFS", "PHOTO.JPG", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::filesystem::path image = c.build(dir);
        UnchangedGuard guard(image);
        const auto out = dir / "out";
        const auto r =
            test::runCli(dir, "basic " + q(image) + " " + c.options + " --json --quiet --out " + q(out));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto doc = nlohmann::json::parse(r.out);
        EXPECT_EQ(doc.contains("partitionSearch"), c.fromSearch);
        if (c.fromSearch) {
            EXPECT_EQ(doc["partitionSearch"]["found"], true);
            EXPECT_EQ(doc["partitionSearch"]["startSector"], 63);
            EXPECT_EQ(doc["partitionSearch"]["fileSystem"], "NTFS");
        }
        const nlohmann::json* listed = nullptr;
        for (const auto& f : doc["fileList"])
            if (f["path"] == c.file) listed = &f;
        ASSERT_NE(listed, nullptr) << doc["fileList"].dump(1);
        ASSERT_TRUE(listed->contains("savedAs"));
        const auto saved = out / (*listed)["savedAs"].get<std::string>();
        if (c.fromSearch) EXPECT_EQ(md5Of(saved), "59b20779f69ff9f0ac5fcd2c38835a79");  // the answer key's
        else EXPECT_EQ(md5Of(saved), md5Of(dir / "PHOTO.JPG"));
    }
}

// Without the choice, a disk without a table is refused with the way out.
TEST(BasicTargetCli, ABareDiskIsRefusedWithTheOptionsThatReadIt) {
    TempDir dir;
    const std::filesystem::path image = dfttOnBareDisk(dir);
    const auto r = test::runCli(dir, "basic " + q(image));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--whole-disk"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--volume --fs"), std::string::npos) << r.err;
}

// --open extracts one listed file under a throw-away name in the temporary folder and hands it
// to xdg-open (here a stand-in that copies what it is given).
TEST(OpenCli, ExtractsTheListedFileAndHandsItToTheOpener) {
    TempDir dir;
    const auto data = std::filesystem::path(SNAPMEND_SOURCE_DIR) / "tests/data/dftt/9-fat-label.zip";
    test::run("unzip -q " + q(data) + " -d " + q(dir.path()));
    const auto image = dir / "9-fat-label/9-fat-label.dd";
    UnchangedGuard guard(image);
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::create_directories(dir / "tmp");
    test::run("printf '#!/bin/sh\\ncp \"$1\" \"$(dirname \"$0\")/../opened\"\\n' > " + q(dir / "bin/xdg-open") +
              " && chmod +x " + q(dir / "bin/xdg-open"));
    const struct {
        const char* path;
        int exitCode;
        const char* md5;  // of what the opener got; the answer key's
    } cases[] = {
        {"DIR1/FILE2.DLL", 0, "8aeca328aa6fbb7d2ec01f8c2f3e4bbd"},
        {"LABEL2", 0, "8071eeaa52cd372a9bbb093e348e605c"},
        {"DIR1/NOPE.TXT", 1, nullptr},
        {"DIR1", 1, nullptr},
    };
    // The program inherits these: the stand-in comes first on its PATH.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string keptTmp = oldTmp ? oldTmp : "";
    setenv("PATH", ((dir / "bin").string() + ":" + oldPath).c_str(), 1);
    setenv("TMPDIR", (dir / "tmp").string().c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::filesystem::remove(dir / "opened");
        const auto r = test::runCli(dir, "basic " + q(image) + " --quiet --open '" + c.path + "'");
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (!c.md5) {
            EXPECT_NE(r.err.find("error: "), std::string::npos) << r.err;
            continue;
        }
        for (int i = 0; i < 100 && !std::filesystem::exists(dir / "opened"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(std::filesystem::exists(dir / "opened")) << r.err;
        EXPECT_EQ(md5Of(dir / "opened"), c.md5);
        EXPECT_NE(r.err.find("extracted to " + (dir / "tmp").string() + "/QTM0"), std::string::npos) << r.err;
    }
    setenv("PATH", oldPath.c_str(), 1);
    if (oldTmp) setenv("TMPDIR", keptTmp.c_str(), 1);
    else unsetenv("TMPDIR");
}

} // namespace
} // namespace snapmend
