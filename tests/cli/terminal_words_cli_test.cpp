// What the terminal reads: no dialog button instructions, the nothing-found sentence once and only
// when nothing was found, progress as whole lines, and summaries that count what the user sees.
#include <gtest/gtest.h>

#include <regex>

#include "tests/support/cli_run.h"
#include "tests/support/test_media.h"

namespace snapmend {
namespace {

using test::TempDir;

std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Counts possibly overlapping matches, since each search resumes one character after the last hit.
std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// An empty FAT16 volume, and one with a folder of eight files.
struct Volumes {
    TempDir dir;
    std::filesystem::path empty = dir / "empty.img";
    std::filesystem::path filled = dir / "filled.img";
    // Both volumes are 16 MiB FAT16; filled gets DCIM holding eight random files of 1000 to 1007
    // bytes.
    Volumes() {
        test::run("truncate -s 16M " + q(empty) + " && mkfs.fat -F 16 " + q(empty) + " >/dev/null");
        test::run("truncate -s 16M " + q(filled) + " && mkfs.fat -F 16 " + q(filled) + " >/dev/null");
        test::run("MTOOLS_SKIP_CHECK=1 mmd -i " + q(filled) + " ::/DCIM");
        for (int i = 0; i < 8; ++i) {
            // i stays below 8, so the names run from IMG_0000 to IMG_0007.
            const auto f = dir / ("IMG_000" + std::to_string(i) + ".JPG");
            test::run("head -c " + std::to_string(1000 + i) + " /dev/urandom > " + q(f));
            test::run("MTOOLS_SKIP_CHECK=1 mcopy -i " + q(filled) + " " + q(f) + " ::/DCIM/");
        }
    }
};

TEST(TerminalWords, SaysWhatHappenedInTheTerminalsTerms) {
    Volumes v;
    test::UnchangedGuard g1(v.empty);
    test::UnchangedGuard g2(v.filled);
    // Matches a line made only of digits, at the start or after a newline, such as a counter
    // printed alone.
    const std::regex bareNumber("(^|\n)[0-9]+\n");
    const struct {
        std::string args;
        const char* out;  // on stdout
        bool nothingFound;
    } cases[] = {
        {"basic " + q(v.empty), "Recovery is not possible in Basic Search Mode", true},
        {"basic " + q(v.empty) + " --out " + q(v.dir / "o1"), "Recovery is not possible in Basic Search Mode", true},
        {"deep " + q(v.empty) + " --fs NTFS", "Recovery is not possible in Deep Search Mode", true},
        {"basic " + q(v.filled) + " --out " + q(v.dir / "o2"), "1 folder, 8 files recovered; saved 8 files", false},
        {"deep " + q(v.filled) + " --fs FAT16", "1 volume found (1 boot sector and ", false},
        {"photo " + q(v.filled) + " --out " + q(v.dir / "o3"), "No files were found.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = test::runCli(v.dir, c.args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        const std::string all = r.out + r.err;
        // The nothing-found sentence appears exactly once across both streams on the empty volume
        // and never on the filled one.
        EXPECT_EQ(occurrences(all, "Recovery is not possible"), c.nothingFound ? 1u : 0u) << all;
        // Words from the dialogs' hints and status lines must not reach the terminal in any mode.
        for (const char* dialogWord : {"click", "Click", "Button", "button", "volume E:", "Folders, "})
            EXPECT_EQ(all.find(dialogWord), std::string::npos) << dialogWord << "\n" << all;
        // Only stderr is searched, since stdout legitimately holds counts in its summaries.
        EXPECT_FALSE(std::regex_search(r.err, bareNumber)) << r.err;
    }
}

TEST(TerminalWords, QuietLeavesOnlyTheResults) {
    Volumes v;
    // --quiet leaves stderr empty while stdout still lists the recovered DCIM folder.
    const auto r = test::runCli(v.dir, "basic " + q(v.filled) + " --quiet");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("DCIM"), std::string::npos);
}

} // namespace
} // namespace snapmend
