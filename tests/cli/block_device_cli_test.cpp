// Basic Search on a real block device: a read-only loop device over a card image gives what the
// image file gives, and a bad sector on it costs only itself, because retries go around the page
// cache. Needs root and loop devices; skipped where either is missing.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "tests/support/cli_run.h"
#include "tests/support/test_media.h"

namespace snapmend {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
// Sector size for every offset here; the bad-sector case expects exactly this many unreadable
// bytes, not a whole 4 KiB page.
constexpr std::uint64_t kS = 512;

// Wraps a path in single quotes so the shell commands below take it as one word.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// A loop device attached read-only over an image; detached whatever happens to the test.
class LoopDevice {
public:
    // Reads the first line losetup prints as the device path and strips its trailing newline or
    // spaces; if popen fails or nothing is printed, the path stays empty and the object tests
    // false.
    explicit LoopDevice(const fs::path& image) {
        FILE* p = ::popen(("losetup -f --show -r " + q(image) + " 2>/dev/null").c_str(), "r");
        if (!p) return;
        char line[256] = {};
        if (std::fgets(line, sizeof line, p)) m_path = line;
        const int rc = ::pclose(p);
        while (!m_path.empty() && (m_path.back() == '\n' || m_path.back() == ' ')) m_path.pop_back();
        // A path printed by a losetup run that then failed is detached at once, leaving the object
        // empty so the test skips.
        if (rc != 0 && !m_path.empty()) detach();
    }
    // Detaching in the destructor frees the device even when an ASSERT returns early.
    ~LoopDevice() { detach(); }
    // Copying is deleted because two owners would each detach the same device.
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    explicit operator bool() const { return !m_path.empty(); }
    const std::string& path() const { return m_path; }

private:
    // Clearing the path makes a second call harmless, as when the destructor runs after the
    // constructor's own detach. A failed detach is recorded as a test failure.
    void detach() {
        if (m_path.empty()) return;
        const std::string command = "losetup -d " + m_path;
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << "cannot detach " << m_path;
        m_path.clear();
    }
    std::string m_path;
};

// The first sector of the card whose bytes are those given, or -1.
std::int64_t sectorHolding(const fs::path& image, const std::vector<std::byte>& bytes) {
    // Compares only at 512-byte boundaries, so a match at byte 1048576 returns sector 2048.
    const auto all = test::readAt(image, 0, static_cast<std::size_t>(fs::file_size(image)));
    for (std::size_t at = 0; at + bytes.size() <= all.size(); at += kS)
        if (std::equal(bytes.begin(), bytes.end(), all.begin() + static_cast<std::ptrdiff_t>(at)))
            return static_cast<std::int64_t>(at / kS);
    return -1;
}

TEST(BlockDeviceCli, BasicOnALoopDeviceGivesWhatTheImageGives) {
    // losetup needs root, so the test is skipped before anything is built.
    if (::geteuid() != 0) GTEST_SKIP() << "attaching a loop device needs root";
    TempDir dir;
    const auto card = dir / "card.img";
    const std::string c = q(card);
    ASSERT_TRUE(test::run("truncate -s 34M " + c + " && mkfs.fat -F 32 -s 1 " + c + " >/dev/null"));
    // A fixed seed makes the file contents, and so their layout on the card, the same on every
    // run.
    std::mt19937 random(7);
    for (const auto& [name, size] : {std::pair{"a.jpg", 70000}, std::pair{"b.txt", 9000}}) {
        std::vector<std::byte> bytes(static_cast<std::size_t>(size));
        for (auto& b : bytes) b = std::byte(random() & 0xFF);
        test::createImage(dir / name, 0);
        test::writeAt(dir / name, 0, bytes);
    }
    ASSERT_TRUE(test::run("MTOOLS_SKIP_CHECK=1 mcopy -i " + c + " " + q(dir / "a.jpg") + " ::/IMG_0001.JPG && " +
                          "MTOOLS_SKIP_CHECK=1 mmd -i " + c + " ::/DCIM && " + "MTOOLS_SKIP_CHECK=1 mcopy -i " + c +
                          " " + q(dir / "b.txt") + " ::/DCIM/B.TXT"));
    // A sector well inside the photo, so the whole 4 KiB page around it is the photo's too.
    const std::int64_t photo = sectorHolding(card, test::readAt(dir / "a.jpg", 0, kS));
    ASSERT_GE(photo, 0);
    // Sector 10240 bytes into the 70000-byte photo (about 137 sectors); the zeroing below assumes
    // the photo's sectors follow on from photo.
    const std::uint64_t bad = static_cast<std::uint64_t>(photo) + 20;

    test::UnchangedGuard guard(card);
    // The run on the image file sets the expectation: its JSON and saved files are what each
    // device run must match.
    const auto fromFile = test::runCli(dir, "basic " + c + " --json --out " + q(dir / "file"));
    ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;
    const auto want = nlohmann::json::parse(fromFile.out);
    ASSERT_EQ(want["fileList"].size(), 2u);

    LoopDevice loop(card);
    // Checked only after the file run, so that run still exercises the image where no loop device
    // exists.
    if (!loop) GTEST_SKIP() << "no loop device can be attached here";

    struct Case {
        const char* name;
        bool badSector;
    } cases[] = {
        {"every sector readable", false},
        {"one bad sector, read around the page cache, costs only itself", true},
    };
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case saves into its own folder, so one case's files cannot satisfy another's.
        const auto out = dir / ("device" + std::to_string(n++));
        // Only the bad-sector case runs under the preloaded library. ASAN_OPTIONS turns off ASan's
        // check that its runtime is loaded first.
        const std::string env = !k.badSector ? std::string()
                                             : "LD_PRELOAD='" SNAPMEND_FAILING_READS "' SNAPMEND_FAIL_FILE=" +
                                                   loop.path() + " SNAPMEND_FAIL_MODE=page:" + std::to_string(bad) +
                                                   " ASAN_OPTIONS=verify_asan_link_order=0";
        const auto r = test::runCli(dir, "basic " + loop.path() + " --json --out " + q(out), env);
        EXPECT_EQ(r.exitCode, k.badSector ? 1 : 0) << r.err;
        const auto got = nlohmann::json::parse(r.out);
        EXPECT_EQ(got["tree"], want["tree"]);
        // One sector in all: 512 bytes, not the 4096 of the page around it.
        EXPECT_EQ(got["unreadableBytes"].get<std::uint64_t>(), k.badSector ? kS : 0);
        ASSERT_EQ(got["fileList"].size(), want["fileList"].size());
        // Compared by index, so both runs must list the files in the same order.
        for (std::size_t i = 0; i < want["fileList"].size(); ++i) {
            const auto& w = want["fileList"][i];
            const auto& g = got["fileList"][i];
            const std::string path = w["path"];
            SCOPED_TRACE(path);
            for (const char* key : {"path", "savedAs", "size", "deleted", "startCluster"}) EXPECT_EQ(g[key], w[key]);
            const std::string saved = w["savedAs"];
            auto expected = test::readAt(dir / "file" / saved, 0, static_cast<std::size_t>(w["size"].get<std::uint64_t>()));
            ASSERT_EQ(expected.size(), w["size"].get<std::uint64_t>());
            const bool damaged = k.badSector && path == "IMG_0001.JPG";
            if (damaged) {
                // Offset (bad - photo) * 512 = 20 * 512 = 10240; these 512 bytes are expected to
                // be saved as zeros.
                std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>((bad - static_cast<std::uint64_t>(photo)) * kS), kS,
                            std::byte{0});
            }
            // Files with nothing lost carry no unreadableBytes key, so a missing key counts as 0.
            EXPECT_EQ(g.value("unreadableBytes", std::uint64_t{0}), damaged ? kS : 0);
            EXPECT_TRUE(test::readAt(out / saved, 0, expected.size()) == expected);
            // The size is checked on its own because readAt above reads only expected.size()
            // bytes, so a longer saved file would still compare equal.
            EXPECT_EQ(fs::file_size(out / saved), expected.size());
        }
    }
}

} // namespace
} // namespace snapmend
