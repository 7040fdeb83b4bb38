// The option parsing every command shares: values that are options, missing values, options that
// exclude each other, help and version, and one meaning of --range across the commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/support/cli_run.h"
#include "tests/support/test_media.h"

namespace snapmend {
namespace {

using test::TempDir;

// Single quotes keep a path that holds spaces as one word on the shell command line the tests
// build.
std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Every case is a usage error: exit code 2, nothing on standard output and exactly one line on
// standard error that names the option or word at fault. Several cases give an option where a
// value belongs, as in --out --list, and the option must not be taken as the value.
TEST(CliOptions, RefusesBadUsageWithExitTwoAndOneLine) {
    TempDir dir;
    const auto image = dir / "blank.img";
    test::createImage(image, 1 << 20);
    const std::string i = q(image);
    const struct {
        std::string args;
        const char* says;
    } cases[] = {
        {"basic " + i + " --out --list", "--out"},
        {"basic " + i + " --out", "--out"},
        {"basic " + i + " --log", "--log"},
        {"basic " + i + " --partition", "--partition"},
        {"basic " + i + " --partition 1 --volume", "--partition"},
        {"basic " + i + " --partition x", "--partition"},
        {"deep " + i + " --fs FAT32 --volume --partition 2", "--volume"},
        {"deep " + i + " --fs", "--fs"},
        {"deep " + i + " --fs FAT32 --range 5", "--range"},
        {"photo " + i + " --out o --yes --no", "--yes"},
        {"photo " + i + " --out o --types", "--types"},
        {"load x.qsl --disk " + i + " --yes --no", "--yes"},
        {"load x.qsl --disk", "--disk"},
        {"partitions " + i + " --volume " + i + " --search", "--volume"},
        {"basic " + i + " " + i, "not expected"},
        {"basic " + i + " --verbose", "--verbose"},
        {"nosuchcommand", "nosuchcommand"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = test::runCli(dir, c.args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // Exactly one newline means the refusal is a single line, with no usage text printed after
        // it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // Had --out taken "--list" as its folder, or had photo started on --out o before seeing --yes
    // --no, one of these folders could be left in the test folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "--list"));
    EXPECT_FALSE(std::filesystem::exists(dir / "o"));
}

// Help and version succeed and write to standard output, each beginning with the expected first
// words and holding a sample of the expected text.
TEST(CliOptions, HelpAndVersionGoToStandardOutput) {
    TempDir dir;
    const struct {
        std::string args;
        const char* startsWith;
        const char* says;
    } cases[] = {
        {"--help", "usage: snapmend COMMAND", "Exit codes: 0 done"},
        {"--version", "snapmend ", ""},
        {"basic --help", "usage: snapmend basic IMAGE [--partition N | --volume | --whole-disk]", "--on-collision WHAT"},
        {"deep -h", "usage: snapmend deep IMAGE", "--range START:END"},
        {"load --help", "usage: snapmend load FILE.QSL", "[--disk PATH]..."},
        {"raw --help", "usage: snapmend raw IMAGE", "for example CR2,NEF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = test::runCli(dir, c.args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // rfind from position 0 can only match at the very start, so this is a prefix check.
        EXPECT_EQ(r.out.rfind(c.startsWith, 0), 0u) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
    // Without a command, the list goes to stderr and the call is a usage error.
    const auto bare = test::runCli(dir, "");
    // A call with no command is refused with exit code 2, while the command list still appears on
    // standard error.
    EXPECT_EQ(bare.exitCode, 2);
    EXPECT_NE(bare.err.find("Commands:"), std::string::npos);
}

// The manual page must start with the troff title line and include a photo section, the exit
// status section and the SNAPMEND_NO_MMAP variable; hyphens are written as \- in troff, hence the
// escaped --on-collision.
TEST(CliOptions, ManualPageAndCompletionAreGeneratedFromTheOptions) {
    TempDir dir;
    const auto man = test::runCli(dir, "--man-page");
    ASSERT_EQ(man.exitCode, 0);
    EXPECT_EQ(man.out.rfind(".TH SNAPMEND 1", 0), 0u);
    for (const char* text : {".SS photo", "\\-\\-on\\-collision", ".SH EXIT STATUS", "SNAPMEND_NO_MMAP"})
        EXPECT_NE(man.out.find(text), std::string::npos) << text;

    const auto completion = test::runCli(dir, "--bash-completion");
    ASSERT_EQ(completion.exitCode, 0);
    EXPECT_NE(completion.out.find("--no-thorough"), std::string::npos);
    std::ofstream(dir / "snapmend.bash") << completion.out;
    // bash -n parses the script without running it, so a syntax error in the generated completion
    // fails here.
    EXPECT_TRUE(test::run("bash -n " + q(dir / "snapmend.bash")));
}

// A FAT32 partition from sector 2048: --range counts from the partition's start in every command.
TEST(CliOptions, RangeCountsFromTheChosenPartitionInEveryCommand) {
    TempDir dir;
    const auto image = dir / "disk.img";
    // 40 MiB is 81920 sectors; the partition starts at 2048, and mkfs.fat --offset 2048 puts the
    // file system's first sector there.
    ASSERT_TRUE(test::run("truncate -s 40M " + q(image) + " && printf 'label: dos\\nstart=2048, type=c\\n' | sfdisk -q " +
                          q(image) + " && mkfs.fat -F 32 --offset 2048 " + q(image) + " >/dev/null"));
    test::UnchangedGuard guard(image);

    // --range 0:100 is read relative to partition 1, so the JSON reports 2048 + 0 and 2048 + 100
    // as absolute sectors.
    const auto deep = test::runCli(dir, "deep " + q(image) + " --fs FAT32 --partition 1 --range 0:100 --json");
    ASSERT_EQ(deep.exitCode, 0) << deep.err;
    const auto d = nlohmann::json::parse(deep.out);
    EXPECT_EQ(d["startSector"], 2048);
    EXPECT_EQ(d["endSector"], 2148);

    // photo must map the same range to the same absolute sectors, 2048 to 2148.
    const auto photo =
        test::runCli(dir, "photo " + q(image) + " --partition 1 --range 0:100 --out " + q(dir / "o") + " --json");
    ASSERT_EQ(photo.exitCode, 0) << photo.err;
    const auto p = nlohmann::json::parse(photo.out);
    EXPECT_EQ(p["range"]["start"], 2048);
    EXPECT_EQ(p["range"]["end"], 2148);

    // The partition's own size bounds the range.
    const auto beyond = test::runCli(dir, "photo " + q(image) + " --partition 1 --range 0:81920 --out " + q(dir / "o"));
    // 0:81920 counted from sector 2048 ends past the partition's last sector, so it is refused as
    // a usage error with exit code 2.
    EXPECT_EQ(beyond.exitCode, 2);
    EXPECT_NE(beyond.err.find("outside"), std::string::npos) << beyond.err;
}

} // namespace
} // namespace snapmend
