/*
 * Turns a folder listing's date and time texts into a MediumTime, checking that they name a real
 * calendar day and clock time, then gives epoch seconds or ISO text for it; setModifiedTime stamps
 * a saved file with those seconds. epochSeconds and isoText expect a time that parseListingTime
 * accepted, with month 1 to 12 and day valid for it. UTC times are counted by pure day arithmetic,
 * while FAT times go through mktime and so follow the process's local zone.
 */
#include "saving/medium_time.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

namespace snapmend::saving {

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                      "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// Only 1 to maxDigits plain digits pass, with no sign or blank, so four digits cannot overflow
// int: "2013" gives 2013, "2O13" gives nullopt.
std::optional<int> number(std::string_view text, std::size_t maxDigits) {
    if (text.empty() || text.size() > maxDigits) return std::nullopt;
    int v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysIn(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Month must be 1 to 12; parseListingTime tests month 0 earlier in the same condition, so this
    // is never reached with it.
    return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to a proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so the leap day ends the year. For 1970-01-01: y 1969, era 4,
    // yoe 369, doy 306, doe 135080, and 4*146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

} // namespace

std::optional<MediumTime> parseListingTime(std::string_view date, std::string_view time, bool utc) {
    // "DD-MON-YYYY" and "HH:MM:SS".
    const auto d1 = date.find('-');
    // When d1 is npos the search starts at npos and also fails, so both checks reject together.
    const auto d2 = date.find('-', d1 == std::string_view::npos ? d1 : d1 + 1);
    if (d1 == std::string_view::npos || d2 == std::string_view::npos || time.size() != 8 || time[2] != ':' ||
        time[5] != ':')
        return std::nullopt;
    MediumTime t;
    t.utc = utc;
    const auto day = number(date.substr(0, d1), 2);
    const auto year = number(date.substr(d2 + 1), 4);
    const std::string_view month = date.substr(d1 + 1, d2 - d1 - 1);
    const auto hour = number(time.substr(0, 2), 2);
    const auto minute = number(time.substr(3, 2), 2);
    const auto second = number(time.substr(6, 2), 2);
    if (!day || !year || !hour || !minute || !second) return std::nullopt;
    // An unknown month text such as "ERR" leaves month 0, which the range check below rejects.
    for (std::size_t m = 0; m < kMonths.size(); ++m)
        if (kMonths[m] == month) t.month = static_cast<int>(m) + 1;
    t.year = *year;
    t.day = *day;
    t.hour = *hour;
    t.minute = *minute;
    t.second = *second;
    // 1601 is where FILETIME starts; FAT starts at 1980 and NTFS dates before 1601 do not exist.
    if (t.month == 0 || t.year < 1601 || t.day < 1 || t.day > daysIn(t.year, t.month) || t.hour > 23 ||
        t.minute > 59 || t.second > 59)
        return std::nullopt;
    return t;
}

std::int64_t epochSeconds(const MediumTime& t) {
    if (t.utc)
        return daysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) * 86400 +
               t.hour * 3600 + t.minute * 60 + t.second;
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    tm.tm_isdst = -1;  // the zone's own rule for that date
    return static_cast<std::int64_t>(std::mktime(&tm));
}

std::string isoText(const MediumTime& t) {
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%s", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.utc ? "Z" : "");
    return text;
}

bool setModifiedTime(const std::filesystem::path& path, std::int64_t seconds) {
    // Index 0 is the access time and index 1 the modification time; both get the same whole
    // second.
    const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace snapmend::saving
