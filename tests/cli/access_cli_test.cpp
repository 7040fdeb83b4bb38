// A medium the user may not read: the command line says how to get access instead of only
// "Permission denied". Needs root to hand the run to another user.
#include <gtest/gtest.h>

#include <grp.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/cli_run.h"
#include "tests/support/test_media.h"

namespace snapmend {
namespace {

using test::TempDir;

// Runs the CLI as user and group 65534 with every supplementary group cleared, so no membership
// inherited from root can open the image. Expects exit status 2 and a stderr that keeps the
// system's "Permission denied" but adds both ways to get access.
TEST(CliAccess, UnreadableDeviceNamesSudoAndTheOwningGroup) {
    if (::geteuid() != 0 || std::system("command -v setpriv >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root and setpriv to run as another user";
    const struct group* disk = ::getgrnam("disk");
    if (!disk) GTEST_SKIP() << "no group 'disk' on this machine";

    TempDir dir;
    namespace fs = std::filesystem;
    // Others get read and search on the temporary folder, so the unprivileged run reaches the
    // image and is stopped by the image's own permissions.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const auto image = dir / "card.img";
    test::createImage(image, 1 << 20);
    ASSERT_EQ(::chown(image.c_str(), 0, disk->gr_gid), 0);
    // Mode 0640 with owner root and group disk: user 65534 with no groups cannot read it, while
    // membership in disk would allow reading, which is the access the second hint names.
    fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    const auto err = dir / "stderr.txt";
    const std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups " + std::string(SNAPMEND_CLI) +
                                " basic '" + image.string() + "' --list >/dev/null 2>'" + err.string() + "' </dev/null";
    const int rc = std::system(command.c_str());
    // std::system returns a wait status; WIFEXITED rules out the run dying from a signal before
    // WEXITSTATUS is read.
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 2);
    const std::string text = test::slurp(err);
    EXPECT_NE(text.find("Permission denied"), std::string::npos) << text;
    EXPECT_NE(text.find("run the program as root (with sudo)"), std::string::npos) << text;
    EXPECT_NE(text.find("sudo usermod -a -G disk "), std::string::npos) << text;
}

} // namespace
} // namespace snapmend
