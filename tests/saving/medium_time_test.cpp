// Listing dates and times to file times: what counts as a real moment, and the two zones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include "saving/medium_time.h"
#include "tests/support/test_media.h"

namespace snapmend::saving {
namespace {

TEST(MediumTime, ParsesOnlyRealMoments) {
    const struct {
        const char* date;
        const char* time;
        const char* iso;  // nullptr: no time
    } cases[] = {
        {"05-MAR-2013", "14:03:58", "2013-03-05T14:03:58Z"},
        {"29-FEB-2024", "00:00:00", "2024-02-29T00:00:00Z"},
        {"31-DEC-1601", "23:59:59", "1601-12-31T23:59:59Z"},
        {"29-FEB-2023", "12:00:00", nullptr},  // no leap day that year
        {"00-JAN-2010", "12:00:00", nullptr},  // FAT date word with day 0
        {"15-ERR-1980", "12:00:00", nullptr},  // month 0 or 13 in the FAT word
        {"00-ERR-0", "00:00:00", nullptr},     // a FILETIME that does not convert
        {"01-JAN-2010", "24:00:00", nullptr},
        {"01-JAN-2010", "12:60:00", nullptr},
        {"01-JAN-2010", "31:63:62", nullptr},  // an all-ones FAT time word
        {"01-JAN-2010", "", nullptr},
        {"", "12:00:00", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.date) + " " + c.time);
        const auto t = parseListingTime(c.date, c.time, true);
        ASSERT_EQ(t.has_value(), c.iso != nullptr);
        if (t) {
            EXPECT_EQ(isoText(*t), c.iso);
        }
    }
}

TEST(MediumTime, FatTimesAreLocalAndNtfsTimesUtc) {
    const char* previous = std::getenv("TZ");
    const std::string saved = previous ? previous : "";
    setenv("TZ", "EST5", 1);  // a POSIX zone: needs no zone files
    tzset();
    const auto fat = parseListingTime("05-MAR-2013", "14:03:58", false);
    const auto ntfs = parseListingTime("05-MAR-2013", "14:03:58", true);
    ASSERT_TRUE(fat && ntfs);
    EXPECT_EQ(epochSeconds(*ntfs), 1362492238);
    EXPECT_EQ(epochSeconds(*fat), 1362492238 + 5 * 3600);  // EST, UTC-5
    EXPECT_EQ(isoText(*fat), "2013-03-05T14:03:58");
    if (previous) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();

    test::TempDir dir;
    const auto file = dir / "f";
    test::createImage(file, 1);
    ASSERT_TRUE(setModifiedTime(file, epochSeconds(*ntfs)));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1362492238);
}

} // namespace
} // namespace snapmend::saving
