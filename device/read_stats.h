// What the reads of the media this process opened came to.
#pragma once

#include <cstdint>
#include <string>

namespace snapmend::device {

// How the reads of the image files and block devices this process opened went, over all of them,
// so a command can say why its results are incomplete: nothing could be read, some reads failed,
// or the medium went away.
struct MediumReadStats {
    std::uint64_t reads = 0;   // reads that delivered what they were asked (a read past the end too)
    std::uint64_t failed = 0;  // reads cut short by an error
    int lastError = 0;         // the errno of the last failed read
    std::string failedPath;    // the medium it came from
    bool gone = false;         // a read said the medium is no longer there
};
MediumReadStats mediumReadStats();

} // namespace snapmend::device
