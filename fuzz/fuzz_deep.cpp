// Deep Search (FAT16, FAT32 or NTFS) over a card built from the input, then listing every folder
// and saving everything.
#include <array>

#include "device/device_map.h"
#include "fsrecovery/deep_search.h"
#include "fuzz/fuzz_saving.h"

namespace {

// Deep Search reads every sector: small cards keep the runs fast (FAT32 formats 8 MiB too).
constexpr std::array<snapmend::fuzz::Card, 3> kCards = {{{snapmend::device::FileSystem::Fat16, 16384}, {snapmend::device::FileSystem::Fat32, 16384}, {snapmend::device::FileSystem::Ntfs, 16384}}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace snapmend;
    fuzz::searchCardAndSave(kCards, {data, size}, device::TargetKind::HardDisk, device::SearchMode::Deep,
                            [](fsrecovery::Session& session, EngineSink& sink) {
                                if (!fsrecovery::StartDeepSearch(session, sink)) return false;
                                fsrecovery::DeepSearchWorker(session, sink, {});
                                return true;
                            });
    return 0;
}
