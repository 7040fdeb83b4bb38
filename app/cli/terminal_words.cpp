#include "app/cli/terminal_words.h"

#include "carving/carve_passes.h"
#include "carving/carver.h"
#include "device/partition_search.h"
#include "device/volume_params.h"
#include "fsrecovery/basic_search.h"
#include "fsrecovery/folder_listing.h"
#include "saving/log_reload.h"

namespace snapmend::cli {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// "12 Folders, 34 Files": the dialog's counters, which the summary prints at the end.
bool isCounts(std::string_view text) {
    const auto comma = text.find(" Folders, ");
    return comma != std::string_view::npos && endsWith(text, " Files");
}

} // namespace

std::optional<Phase> phaseOfStatus(std::string_view status) {
    using carving::CarveMode;
    using carving::CarvePass;
    if (status.empty() || status.find_first_not_of("0123456789") == std::string_view::npos || isCounts(status))
        return std::nullopt;
    if (status == carving::kCarveRunningText || status == carving::kCarveFinishedText) return std::nullopt;
    for (const auto mode : {CarveMode::Photo, CarveMode::Video, CarveMode::Raw}) {
        if (status == carving::carveStatusText(mode, CarvePass::General))
            return Phase{"Carving (first pass)", ProgressUnit::Sectors, {}};
        if (status == carving::carveStatusText(mode, CarvePass::Thorough))
            return Phase{"Carving (thorough pass)", ProgressUnit::Sectors, {}};
    }
    // The engines announce the sector total in the text; the progress count carries it anyway.
    if (startsWith(status, fsrecovery::kSectorsScannedOfTotal)) return Phase{"Scanning", ProgressUnit::Sectors, {}};
    if (status == fsrecovery::kSearchingLostDirectories)
        return Phase{"Searching lost folders", ProgressUnit::Items, "folders"};
    if (status == fsrecovery::kStoringDirectoryInformation)
        return Phase{"Assembling folders", ProgressUnit::Items, "folders"};
    if (status == device::kValidatingPartitionText) return Phase{"Checking the volume", ProgressUnit::Items, {}};
    if (status == device::kCalculatingParamsText)
        return Phase{"Calculating the volume's parameters", ProgressUnit::Sectors, {}};
    if (status == device::kSearchingPartitionsText)
        return Phase{"Searching for lost partitions", ProgressUnit::Items, "cylinders"};
    if (status == saving::kLoadingTreeStatus) return Phase{"Loading the tree", ProgressUnit::Items, {}};
    if (startsWith(status, "Saving to ")) return Phase{std::string(status), ProgressUnit::Items, "files"};
    if (startsWith(status, "Search Range : ")) {
        std::string range(status.substr(15));
        if (const auto to = range.find(" to "); to != std::string::npos) range.replace(to, 4, " up to ");
        return Phase{"Sectors " + range, ProgressUnit::Items, {}};
    }
    return Phase{std::string(status), ProgressUnit::Items, {}};
}

std::optional<std::string> terminalMessage(std::string_view message) {
    if (message == fsrecovery::kBasicNothingFound || message == fsrecovery::kDeepNothingFound) return std::nullopt;
    if (message == device::kUnableToCalculateParams)
        return "Unable to calculate the partition's parameters. Choose another partition or the whole volume "
               "(see 'snapmend partitions IMAGE'), or look for deleted or missing ones with 'snapmend partitions "
               "IMAGE --search'.";
    return std::string(message);
}

std::string nothingFoundText(bool deep) {
    return deep ? "Recovery is not possible in Deep Search Mode: nothing was found. Try another search mode: "
                  "'snapmend deep' with another --fs, or 'snapmend photo', 'video' or 'raw'."
                : "Recovery is not possible in Basic Search Mode: nothing was found. Try another search mode: "
                  "'snapmend deep', or 'snapmend photo', 'video' or 'raw'.";
}

} // namespace snapmend::cli
