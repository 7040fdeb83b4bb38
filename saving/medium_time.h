// The modification time a saved file or folder gets: the date and time its directory entry (FAT)
// or MFT record (NTFS) holds, as the folder listing shows them ("05-MAR-2013", "14:03:58").
//
// FAT keeps local wall-clock time without a zone, so it is read in the saving machine's zone; NTFS
// keeps UTC. An entry whose date is no real moment (month 0 or 13, 31 February, 25:61:62, the
// listing's "00-ERR-0") gives no time: its file or folder keeps the time it was saved at.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace snapmend::saving {

struct MediumTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool utc = false;  // NTFS: the fields are UTC; FAT: local time of no known zone
};

// Parses a listing's date and time; nullopt when they name no real moment.
std::optional<MediumTime> parseListingTime(std::string_view date, std::string_view time, bool utc);

// Seconds since 1970-01-01 UTC (FAT times taken in the local zone).
std::int64_t epochSeconds(const MediumTime& t);

// ISO 8601: "2013-03-05T14:03:58Z" for UTC, "2013-03-05T14:03:58" (no zone) for FAT.
std::string isoText(const MediumTime& t);

// Sets the modification (and access) time of path without following a symbolic link; false when
// the system refuses.
bool setModifiedTime(const std::filesystem::path& path, std::int64_t epochSeconds);

} // namespace snapmend::saving
