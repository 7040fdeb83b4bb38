/*
 * Translates what the search engines report into terminal terms. phaseOfField turns a field and
 * its text into the title and unit of a new progress phase, or into nothing when the field only
 * carries a number or a dialog instruction. terminalMessage rewrites or drops message texts, and
 * nothingFoundText gives the closing advice when a search found nothing. Texts are matched exactly
 * against the engines' own constants.
 */
#include "app/cli/terminal_words.h"

#include "carving/carve_passes.h"
#include "common/text.h"
#include "carving/carver.h"
#include "device/partition_search.h"
#include "device/volume_params.h"
#include "fsrecovery/basic_search.h"
#include "fsrecovery/deep_search.h"
#include "fsrecovery/folder_listing.h"
#include "saving/log_reload.h"

namespace snapmend::cli {

std::optional<Phase> phaseOfField(Field which, std::string_view text) {
    using carving::CarveMode;
    using carving::CarvePass;
    switch (which) {
        case Field::OfTotal: return Phase{"Scanning", ProgressUnit::Sectors, {}};
        case Field::ParamsLabel:
            return Phase{"Calculating the volume's parameters", ProgressUnit::Sectors, {}};
        case Field::Title:
            // Deep FAT shows "Completed " in the title while it pairs the folders it found into volumes.
            if (text == fsrecovery::kCompletedText) return Phase{"Deciding volumes", ProgressUnit::Items, "folders"};
            return std::nullopt;
        case Field::StatusLine:
            // Each of the three carving modes has its own status text for each pass; a match from
            // any mode gives the same first-pass or thorough-pass phase.
            for (const auto mode : {CarveMode::Photo, CarveMode::Video, CarveMode::Raw}) {
                if (text == carving::carveStatusText(mode, CarvePass::General))
                    return Phase{"Carving (first pass)", ProgressUnit::Sectors, {}};
                if (text == carving::carveStatusText(mode, CarvePass::Thorough))
                    return Phase{"Carving (thorough pass)", ProgressUnit::Sectors, {}};
            }
            if (text == device::kSearchingPartitionsText)
                return Phase{"Searching for lost partitions", ProgressUnit::Items, "cylinders"};
            // The folder and file counters: the summary prints them at the end.
            return std::nullopt;
        case Field::BusyText:
            if (text == fsrecovery::kSearchingLostDirectories)
                return Phase{"Searching lost folders", ProgressUnit::Items, "folders"};
            if (text == fsrecovery::kStoringDirectoryInformation)
                return Phase{"Assembling folders", ProgressUnit::Items, "folders"};
            if (text == saving::kLoadingTreeStatus) return Phase{"Loading the tree", ProgressUnit::Items, {}};
            // Unknown non-empty busy text still starts a phase, titled with the text itself; only
            // empty text is dropped.
            if (text.empty()) return std::nullopt;
            return Phase{std::string(text), ProgressUnit::Items, {}};
        case Field::SearchRange:
            // Drops the 15-character prefix and widens the first " to ": "Search Range : 0 to
            // 2047" becomes "Sectors 0 up to 2047".
            if (startsWith(text, "Search Range : ")) {
                std::string range(text.substr(15));
                if (const auto to = range.find(" to "); to != std::string::npos) range.replace(to, 4, " up to ");
                return Phase{"Sectors " + range, ProgressUnit::Items, {}};
            }
            return std::nullopt;
        // Counters live in the progress count; the hint line holds the dialog's button instructions.
        case Field::SectorCounter:
        case Field::FirstSector:
        case Field::HintLine:
        case Field::ParamsCounter:
        case Field::ParamsTotal:
        case Field::BootSectors:
        case Field::FolderCount:
        case Field::FileCount: return std::nullopt;
    }
    // Reached only for a Field value outside the listed enumerators.
    return std::nullopt;
}

std::optional<std::string> terminalMessage(std::string_view message) {
    // Both nothing-found messages are dropped, because nothingFoundText says it in the command
    // line's own words.
    if (message == fsrecovery::kBasicNothingFound || message == fsrecovery::kDeepNothingFound) return std::nullopt;
    if (message == device::kUnableToCalculateParams)
        return "Unable to calculate the partition's parameters. Choose another partition or the whole volume "
               "(see 'snapmend partitions IMAGE'), or look for deleted or missing ones with 'snapmend partitions "
               "IMAGE --search'.";
    // Every other message passes through unchanged.
    return std::string(message);
}

std::string nothingFoundText(bool deep) {
    // The deep advice adds trying another --fs; both point to the carving modes.
    return deep ? "Recovery is not possible in Deep Search Mode: nothing was found. Try another search mode: "
                  "'snapmend deep' with another --fs, or 'snapmend photo', 'video' or 'raw'."
                : "Recovery is not possible in Basic Search Mode: nothing was found. Try another search mode: "
                  "'snapmend deep', or 'snapmend photo', 'video' or 'raw'.";
}

} // namespace snapmend::cli
