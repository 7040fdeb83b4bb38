// The General and Thorough counts of a Video or Raw result list. The list shows General results
// before Thorough ones, so the counts tell which pass a row came from.
#pragma once

#include <algorithm>
#include <cstdint>

#include "carving/carved_output.h"

namespace snapmend::ui {

inline constexpr int kFilesBeforeClearing = 2000;

struct ListedCounts {
    std::uint64_t general = 0;
    std::uint64_t thorough = 0;

    void add(carving::CarvePass pass) { (pass == carving::CarvePass::General ? general : thorough) += 1; }

    // The list's removed rows were dropped while a file of pass, already counted, was being listed.
    // Only the rows that were there leave the counts: a Thorough file clearing a list that still
    // held General rows must not take those from the Thorough count.
    void cleared(carving::CarvePass pass, std::uint64_t removed) {
        const std::uint64_t generalRows = std::min(general, removed);
        if (pass == carving::CarvePass::General) {
            general -= generalRows;
            return;
        }
        thorough -= std::min(thorough, removed - generalRows);
        general = 0;
    }
};

} // namespace snapmend::ui
