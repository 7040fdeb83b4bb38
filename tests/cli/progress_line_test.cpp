// The progress line's rate and time left, on a clock the test moves.
#include <gtest/gtest.h>

#include "app/cli/console_sink.h"

namespace snapmend::cli {
namespace {

using Clock = ProgressLine::Clock;
using std::chrono::milliseconds;

TEST(ProgressLine, RateAndTimeLeftFollowTheAverageSinceTheFirstCount) {
    const auto t0 = Clock::time_point{} + std::chrono::hours(1);
    const std::uint64_t total = 8'388'608;  // 4 GiB of sectors
    const std::uint64_t perSecond = 195'313; // 100 MB/s
    const struct {
        const char* name;
        std::vector<std::pair<int, std::uint64_t>> counts;  // milliseconds after t0, sectors done
        std::string expected;
    } cases[] = {
        {"no count yet", {}, "Scanning"},
        {"first count only", {{0, 0}}, "Scanning: 0% (0 of 8,388,608 sectors)"},
        {"under a second: no rate yet", {{0, 0}, {500, perSecond / 2}}, "Scanning: 1% (97,656 of 8,388,608 sectors)"},
        {"steady", {{0, 0}, {10'000, 10 * perSecond}},
         "Scanning: 23% (1,953,130 of 8,388,608 sectors), 100.0 MB/s, 0:33 left"},
        // A slow start (setting up before the reads) is counted from the first count, not the phase.
        {"late first count", {{5'000, 0}, {15'000, 10 * perSecond}},
         "Scanning: 23% (1,953,130 of 8,388,608 sectors), 100.0 MB/s, 0:33 left"},
        {"done", {{0, 0}, {42'950, total}}, "Scanning: 100% (8,388,608 of 8,388,608 sectors), 100.0 MB/s, took 0:43"},
        // A new total is a new count: the rate starts over.
        {"total changes", {{0, 0}, {10'000, 10 * perSecond}, {11'000, 0}}, "Scanning: 0% (0 of 100 sectors)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgressLine line;
        line.start({"Scanning", ProgressUnit::Sectors, {}}, t0);
        for (const auto& [ms, done] : c.counts)
            line.update(done, c.counts.size() == 3 && ms == 11'000 ? 100 : total, t0 + milliseconds(ms));
        EXPECT_EQ(line.text(), c.expected);
    }
}

TEST(ProgressLine, ItemsShowTheirNameAndNoRate) {
    const auto t0 = Clock::time_point{} + std::chrono::hours(1);
    ProgressLine line;
    line.start({"Saving to out", ProgressUnit::Items, "files"}, t0);
    line.update(1, 6, t0);
    line.update(3, 6, t0 + std::chrono::seconds(2));
    EXPECT_EQ(line.text(), "Saving to out: 50% (3 of 6 files), 0:03 left");
}

} // namespace
} // namespace snapmend::cli
