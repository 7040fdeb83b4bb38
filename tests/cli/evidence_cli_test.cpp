// Basic and Deep Search on public forensic test images (DFTT #7 and #9): every file of the answer
// key is saved with its MD5, where the key puts it and with its deleted mark, and nothing else is
// made up. The images are checked unchanged.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "tests/support/cli_run.h"
#include "tests/support/test_media.h"

namespace snapmend {
namespace {

using test::TempDir;
using test::UnchangedGuard;

const std::filesystem::path kData = std::filesystem::path(SNAPMEND_SOURCE_DIR) / "tests/data/dftt";

struct KeyFile {
    std::string path;  // below "Root"
    std::string md5;   // from the image's answer key
    bool deleted;
};

struct Case {
    const char* name;
    const char* zip;
    const char* image;  // inside the zip
    const char* command;
    std::vector<KeyFile> key;
};

std::string md5Of(const std::filesystem::path& file) {
    const std::string out = test::runOutput("md5sum '" + file.string() + "'");
    return out.substr(0, 32);
}

TEST(EvidenceCli, AnswerKeyFilesAreSavedWithTheirMd5sAndMarks) {
    const std::vector<KeyFile> ntfsKey = {
        {"res1.dat", "9036637712b491904cd0bfbdbe648453", true},
        {"sing1.dat", "59b20779f69ff9f0ac5fcd2c38835a79", true},
        {"mult1.dat", "ffd27bd782bdce67750b6b9ee069d2ef", true},
        {"frag1.dat", "7a3bc5b763bef201202108f4ba128149", true},
        {"frag2.dat", "0e80ab84ef0087e60dfc67b88a1cf13e", true},
        {"dir1/mult2.dat", "59cf0e9cd107bc1e75afb7374f6e05bb", true},
        {"dir1/dir2/frag3.dat", "21121699487f3fbbdb9a4b3391b6d3e0", true},
        // Its folder's record now holds res1.dat: an orphan.
        {"LST_Miscellaneous/sing2.dat", "c229626f6a71b167ad7e50c4f2fccdb1", true},
    };
    const Case cases[] = {
        {"label entries that own data", "9-fat-label.zip", "9-fat-label/9-fat-label.dd", "basic",
         {{"LABEL2", "8071eeaa52cd372a9bbb093e348e605c", false},
          {"DIR1/FILE2.DLL", "8aeca328aa6fbb7d2ec01f8c2f3e4bbd", false}}},
        {"NTFS undelete, Basic Search", "7-undel-ntfs.zip", "7-undel-ntfs/7-ntfs-undel.dd", "basic", ntfsKey},
        // $LogFile pages hold a record-like copy of mult1.dat: it must not pass for a live file.
        {"NTFS undelete, Deep Search", "7-undel-ntfs.zip", "7-undel-ntfs/7-ntfs-undel.dd", "deep --fs NTFS", ntfsKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        test::run("unzip -q '" + (kData / c.zip).string() + "' -d '" + dir.path().string() + "'");
        const auto image = dir / c.image;
        UnchangedGuard guard(image);
        const auto out = dir / "out";
        const auto r = test::runCli(dir, std::string(c.command) + " '" + image.string() + "' --json --out '" +
                                             out.string() + "'");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto doc = nlohmann::json::parse(r.out);
        std::map<std::string, nlohmann::json> files;
        std::multiset<std::string> paths;
        for (const auto& f : doc["fileList"]) {
            files[f["path"].get<std::string>()] = f;
            paths.insert(f["path"].get<std::string>());
        }
        for (const auto& p : paths) EXPECT_EQ(paths.count(p), 1u) << p << " listed twice";
        for (const auto& k : c.key) {
            SCOPED_TRACE(k.path);
            ASSERT_EQ(files.count(k.path), 1u) << doc["fileList"].dump(1);
            const auto& f = files.at(k.path);
            EXPECT_EQ(f["deleted"].get<bool>(), k.deleted);
            ASSERT_TRUE(f.contains("savedAs"));
            EXPECT_EQ(md5Of(out / f["savedAs"].get<std::string>()), k.md5);
        }
    }
}

} // namespace
} // namespace snapmend
