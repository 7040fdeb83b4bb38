/*
 * Tests sector sources built from an already open descriptor, as a privileged helper would pass
 * them, and the text that advises how to gain read access to a device. A descriptor source is
 * attached to a DeviceMap under a device name and read through its physical drive path. A
 * descriptor that is writable, points at a folder or is invalid must be refused, with that name in
 * the error, and must end up closed.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "device/device_map.h"
#include "device/sector_source.h"
#include "tests/support/test_media.h"

namespace snapmend::device {
namespace {

using test::TempDir;
using test::UnchangedGuard;

// Sector n is filled with the letter 'a' + n % 26, so each sector's first byte tells which one was
// read; sector 3 reads 'd'.
std::filesystem::path writeImage(const TempDir& dir, std::size_t sectors) {
    const auto path = dir / "card.img";
    std::ofstream out(path, std::ios::binary);
    for (std::size_t n = 0; n < sectors; ++n) {
        const std::string s(kSectorSize, static_cast<char>('a' + n % 26));
        out.write(s.data(), static_cast<std::streamsize>(s.size()));
    }
    return path;
}

// A descriptor handed over by a privileged helper reads like the path it came from.
TEST(DescriptorSource, ReadsLikeThePathItWasOpenedFrom) {
    TempDir dir;
    const auto image = writeImage(dir, 8);
    UnchangedGuard unchanged(image);
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto source = sectorSourceFromDescriptor(fd, "/dev/sdz");
    ASSERT_TRUE(source) << source.error().detail;
    // The size comes from the descriptor's file, 8 × 512 bytes, and a plain image is not a block
    // device.
    EXPECT_EQ((*source)->sizeBytes(), 8 * kSectorSize);
    EXPECT_FALSE((*source)->blockDevice());

    DeviceMap devices;
    const auto disk = devices.attachSource(*source, "/dev/sdz");
    ASSERT_TRUE(disk);
    std::vector<std::byte> sector(kSectorSize);
    ASSERT_TRUE(devices.readSectors(physicalDrivePath(*disk), 3, 1, sector));
    EXPECT_EQ(sector.front(), std::byte{'d'});
    // The disk keeps the name given at attach time, not the image's real path.
    EXPECT_EQ(devices.disk(*disk)->path, "/dev/sdz");
}

TEST(DescriptorSource, RefusesWhatIsNoReadOnlyMedium) {
    TempDir dir;
    const auto image = writeImage(dir, 1);
    struct Case {
        const char* name;
        std::function<int()> open;
        Errc expected;
    };
    const Case cases[] = {
        {"open for writing", [&] { return ::open(image.c_str(), O_RDWR | O_CLOEXEC); }, Errc::Unsupported},
        {"a folder", [&] { return ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }, Errc::Unsupported},
        {"no descriptor", [] { return -1; }, Errc::Io},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = c.open();
        auto source = sectorSourceFromDescriptor(fd, "/dev/sdz");
        ASSERT_FALSE(source);
        EXPECT_EQ(source.error().code, c.expected);
        // Each refusal names the device it was meant for.
        EXPECT_NE(source.error().detail.find("/dev/sdz"), std::string::npos) << source.error().detail;
        // A refused descriptor is closed, not leaked.
        if (fd >= 0) {
            // fcntl on a closed descriptor returns -1, which shows the refused descriptor was
            // closed.
            EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
        }
    }
}

TEST(AccessAdvice, NamesSudoAndTheOwningGroup) {
    struct Case {
        const char* group;
        const char* user;
        const char* expectedTail;
    };
    const Case cases[] = {
        {"disk", "alice",
         "To read it, run the program as root (with sudo), or add your user to the group 'disk' that owns /dev/sdb: "
         "sudo usermod -a -G disk alice, then log out and in again."},
        {"disk", "", "sudo usermod -a -G disk $USER, then log out and in again."},
        // Root's group is never suggested.
        {"", "alice", "To read it, run the program as root (with sudo)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.group) + "/" + c.user);
        // The advice ends with the sudo route. When a group is known it adds a usermod line naming
        // that group and the user, with $USER standing in for an empty user name.
        const std::string text = accessAdviceText("/dev/sdb", c.group, c.user);
        EXPECT_TRUE(text.ends_with(c.expectedTail)) << text;
    }
}

} // namespace
} // namespace snapmend::device
