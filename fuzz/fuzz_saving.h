// Lists every folder of a session's tree and saves all of it into the sandbox's destination,
// without keeping the bytes, then checks that nothing landed outside the destination.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "fsrecovery/session.h"
#include "fuzz/fuzz_media.h"

namespace snapmend::fuzz {

void saveEverything(fsrecovery::Session& session);

struct Card {
    device::FileSystem fileSystem;
    std::uint64_t sectors;
};

// Writes the card the input's first byte selects (the rest of the input patches it), attaches it
// as disk 0, runs `search` on a session aimed at all of it as targetKind and searchMode, and saves
// everything found when `search` says it ran.
void searchCardAndSave(std::span<const Card> cards, std::span<const std::uint8_t> input, device::TargetKind targetKind,
                       device::SearchMode searchMode,
                       const std::function<bool(fsrecovery::Session&, EngineSink&)>& search);

} // namespace snapmend::fuzz
