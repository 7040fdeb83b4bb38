// The progress line's rate and time left, on a clock the test moves, and the lines the console sink
// builds from the engines' fields.
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "app/cli/console_sink.h"

namespace snapmend::cli {
namespace {

using Clock = ProgressLine::Clock;
using std::chrono::milliseconds;

TEST(ProgressLine, RateAndTimeLeftFollowTheRecentAverage) {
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
        // The pace doubles after 30 s: the recent rate follows it (the whole average would say
        // 70 MB/s and 0:11).
        {"pace changes",
         {{0, 0}, {30'000, 30 * (perSecond / 2)}, {40'000, 30 * (perSecond / 2) + 10 * perSecond},
          {50'000, 30 * (perSecond / 2) + 20 * perSecond}},
         "Scanning: 81% (6,835,940 of 8,388,608 sectors), 100.0 MB/s, 0:08 left"},
        {"done", {{0, 0}, {42'950, total}}, "Scanning: 100% (8,388,608 of 8,388,608 sectors), 100.0 MB/s, took 0:43"},
        // A new total is a new count: the rate starts over.
        {"total changes", {{0, 0}, {10'000, 10 * perSecond}, {11'000, 0}}, "Scanning: 0% (0 of 100 sectors)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgressLine line;
        line.start({"Scanning", ProgressUnit::Sectors, {}}, t0);
        for (const auto& [ms, done] : c.counts)
            line.update(done, ms == 11'000 ? 100 : total, t0 + milliseconds(ms));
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

// The engines' separate fields become one line per phase: counters, the counts line and the
// dialogs' hints never show on their own.
TEST(ConsoleSink, BuildsItsLinesFromTheEnginesFields) {
    struct Step {
        std::optional<Field> field;  // nothing: a progress count
        std::string text;
        std::uint64_t done = 0, total = 0;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
        std::string expected;
        const char* held = nullptr;  // a phase of the command's own that the fields do not replace
    } cases[] = {
        {"a deep scan's counters",
         {{Field::SectorCounter, "0"}, {Field::FirstSector, "2048"}, {Field::OfTotal, "sectors scanned of total 98304"},
          {std::nullopt, "", 0, 96256}, {std::nullopt, "", 96256, 96256}},
         "Scanning\nScanning: 0% (0 of 96,256 sectors)\nScanning: 100% (96,256 of 96,256 sectors)\n"},
        {"the counts line and the hints are left out",
         {{Field::StatusLine, "0 Folders, 0 Files"}, {Field::HintLine, "To Stop recovery, click on 'Stop' Button..."},
          {Field::FolderCount, "3"}, {Field::BootSectors, "1"}},
         ""},
        {"busy texts and a repeated field",
         {{Field::BusyText, "Searching Lost Directories. Please wait..."},
          {Field::BusyText, "Searching Lost Directories. Please wait..."},
          {Field::BusyText, "Storing Directory Information. Please wait..."}, {std::nullopt, "", 4, 4}},
         "Searching lost folders\nAssembling folders\nAssembling folders: 100% (4 of 4 folders)\n"},
        {"the parameter search and the volume decision",
         {{Field::ParamsLabel, "Calculating Partition Params: "}, {Field::ParamsCounter, "0"},
          {Field::ParamsTotal, "/ 100"}, {Field::Title, "Completed "}, {Field::Title, ""}},
         "Calculating the volume's parameters\nDeciding volumes\n"},
        {"a held phase keeps its line",
         {{Field::StatusLine, "Searching Partitions..."}, {std::nullopt, "", 0, 2048}},
         "Looking\nLooking: 0% (0 of 2,048 sectors)\n", "Looking"},
    };
    ConsoleSink::setTerminal(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        {
            ConsoleSink sink;
            if (c.held) sink.holdPhase({c.held, ProgressUnit::Sectors, {}});
            for (const auto& step : c.steps) {
                if (step.field) sink.field(*step.field, step.text);
                else sink.progress(step.done, step.total);
            }
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
    }
    ConsoleSink::setTerminal(std::nullopt);
}

} // namespace
} // namespace snapmend::cli
