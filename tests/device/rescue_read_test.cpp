/*
 * Checks rescueRead against a fault-injecting wrapper around an image file. Each case either marks
 * sector ranges as failing or makes the medium vanish after a number of reads, then attaches the
 * wrapper to a DeviceMap and reads the whole image through DevicePathTable[0]. The buffer is then
 * compared sector by sector with the written pattern. The lost-sector callback and the outcome
 * counts must match the expected bad set, and the wrapper's count of failed reads must stay within
 * the case's bound.
 */
#include "device/rescue_read.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "tests/support/fault_source.h"
#include "tests/support/test_media.h"

namespace snapmend::device {
namespace {

constexpr std::size_t kS = kSectorSize;

// A failed read hides only the sectors that are really bad, in long bad areas too, for a bounded
// number of reads; a medium that goes away ends the retries at once.
TEST(RescueRead, ReadableSectorsSurviveAndTheRetriesAreBounded) {
    constexpr std::size_t kSectors = 2048;
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> bad;  // first sector, count
        std::uint64_t goneAfter;  // reads before the medium goes away (0: stays)
        // Upper bound on reads the wrapper may see fail. For a long area it is a fixed sum that
        // does not grow with the area's length: 1500 bad sectors allow 78 failed reads, and two
        // long areas plus a single sector allow 2 × 78 + 1.
        std::uint64_t maxFailedReads;
    } cases[] = {
        {"whole read", {}, 0, 0},
        {"one bad sector", {{5, 1}}, 0, 2},
        {"bad last sector", {{kSectors - 1, 1}}, 0, 2},
        {"a long bad area", {{100, 1500}}, 0, 1 + 64 + 12 + 1},
        {"a bad area up to the end", {{1000, kSectors - 1000}}, 0, 1 + 64 + 12},
        {"two long areas and a single sector", {{10, 300}, {500, 1}, {700, 1000}}, 0, 2 * (1 + 64 + 12 + 1) + 1},
        {"medium gone after the first read", {{5, 1}}, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto image = dir / "card.img";
        std::vector<std::byte> data(kSectors * kS);
        // Bytes run from 1 to 251 and are never zero, so a zeroed sector can only come from
        // rescueRead marking it lost; the 0xEE fill of the buffer makes sectors it never touched
        // stand out as well.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::byte(1 + i % 251);
        test::createImage(image, 0);
        test::writeAt(image, 0, data);
        auto opened = openSectorSource(image.string());
        ASSERT_TRUE(opened);
        auto fault = std::make_shared<test::FaultSource>(*opened);
        for (const auto& [first, count] : c.bad) fault->failRange(first, count);
        if (c.goneAfter != 0) fault->disappearAfter(c.goneAfter);
        DeviceMap devices;
        ASSERT_TRUE(devices.attachSource(fault, "card"));
        const auto handle = devices.openDevice(DevicePathTable[0]);
        ASSERT_TRUE(handle);

        std::vector<std::byte> buffer(data.size(), std::byte{0xEE});
        std::vector<std::pair<std::size_t, std::size_t>> lost;
        const auto outcome = rescueRead(handle, 0, buffer, [&](std::size_t a, std::size_t b) { lost.emplace_back(a, b); });

        std::vector<char> bad(kSectors, 0);
        for (const auto& [first, count] : c.bad) std::fill_n(bad.begin() + static_cast<std::ptrdiff_t>(first), count, 1);
        // Once the medium is gone nothing more can be read, so every sector from the first bad one
        // to the end is expected lost. This needs a non-empty bad list whenever goneAfter is set.
        if (c.goneAfter != 0) std::fill(bad.begin() + static_cast<std::ptrdiff_t>(c.bad[0].first), bad.end(), 1);
        std::uint64_t badCount = 0;
        for (std::size_t k = 0; k < kSectors; ++k) {
            const auto from = data.begin() + static_cast<std::ptrdiff_t>(k * kS);
            const auto got = buffer.begin() + static_cast<std::ptrdiff_t>(k * kS);
            if (bad[k]) {
                ++badCount;
                // Unreadable sectors must come back zeroed, not left at the 0xEE fill.
                EXPECT_TRUE(std::all_of(got, got + kS, [](std::byte b) { return b == std::byte{0}; })) << k;
            } else {
                EXPECT_TRUE(std::equal(from, from + kS, got)) << "sector " << k;
            }
        }
        EXPECT_EQ(outcome.unreadable, badCount);
        EXPECT_EQ(outcome.mediumGone, c.goneAfter != 0);
        // One callback per lost sector, so the list is exactly as long as the bad count.
        ASSERT_EQ(lost.size(), badCount);
        for (std::size_t i = 1; i < lost.size(); ++i) EXPECT_LT(lost[i - 1].first, lost[i].first);  // in order
        EXPECT_LE(fault->failedReads(), c.maxFailedReads);
    }
}

} // namespace
} // namespace snapmend::device
