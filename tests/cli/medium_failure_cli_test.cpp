// Every command on a medium that cannot be read at all, or that goes away mid-run: an exit code
// that says so (README's rule) and a message that names the cause, never a plain success.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/cli_run.h"
#include "tests/support/test_media.h"

namespace snapmend {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

TEST(MediumFailureCli, EveryCommandNamesTheCauseWithTheRightExitCode) {
    TempDir dir;
    const auto card = dir / "card.img";
    const std::string c = q(card);
    ASSERT_TRUE(test::run("truncate -s 34M " + c + " && mkfs.fat -F 32 -s 1 " + c + " >/dev/null"));
    ASSERT_TRUE(test::run("head -c 70000 /dev/urandom > " + q(dir / "a")));
    ASSERT_TRUE(test::run("printf '\\377\\330\\377\\340' | cat - " + q(dir / "a") + " > " + q(dir / "a.jpg")));
    // The photo must have its bytes: an empty one would leave the carving commands nothing to read.
    ASSERT_EQ(fs::file_size(dir / "a.jpg"), 70004u);
    ASSERT_TRUE(test::run("MTOOLS_SKIP_CHECK=1 mcopy -i " + c + " " + q(dir / "a.jpg") + " ::/IMG_0001.JPG"));
    const auto log = dir / "card.log";
    ASSERT_EQ(test::runCli(dir, "basic " + c + " --log " + q(log)).exitCode, 0);
    test::UnchangedGuard guard(card);

    const std::string out = " --out " + q(dir / "out");
    const std::string commands[] = {
        "partitions " + c,
        "drives --disk " + c,
        "params " + c,
        "basic " + c + out,
        "deep " + c + " --fs FAT32" + out,
        "photo " + c + out,
        "video " + c + out,
        "raw " + c + out,
        "load " + q(log) + " --volume " + c + " --yes" + out,
    };
    struct Fault {
        const char* mode;
        int exitCode;  // 0: 1 or 2, whichever the command reached before the medium went
        const char* says;
    } faults[] = {
        {"all", 2, "cannot read " },
        {"gone:1", 0, "is no longer available"},
    };
    // The faults are injected into reads: bytes looked at in memory would pass them by.
    for (const auto& f : faults) {
        for (const auto& command : commands) {
            SCOPED_TRACE(std::string(f.mode) + ": " + command);
            const auto r = test::runCli(dir, command, "LD_PRELOAD='" SNAPMEND_FAILING_READS "' SNAPMEND_FAIL_FILE=" + c +
                                                          " SNAPMEND_FAIL_MODE=" + f.mode + " SNAPMEND_NO_MMAP=1" +
                                                          " ASAN_OPTIONS=verify_asan_link_order=0");
            if (f.exitCode != 0) {
                EXPECT_EQ(r.exitCode, f.exitCode) << r.err;
            } else {
                EXPECT_TRUE(r.exitCode == 1 || r.exitCode == 2) << r.exitCode << "\n" << r.err;
            }
            EXPECT_NE(r.err.find(f.says), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(card.string()), std::string::npos) << r.err;
        }
    }
}

} // namespace
} // namespace snapmend
