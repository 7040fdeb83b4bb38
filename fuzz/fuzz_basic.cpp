// Basic Search over a FAT16, FAT32 or NTFS card built from the input, then listing every folder
// and saving everything: nothing may crash, hang or be written outside the destination.
#include <array>

#include "device/device_map.h"
#include "fsrecovery/basic_search.h"
#include "fuzz/fuzz_saving.h"

namespace {

constexpr std::array<snapmend::fuzz::Card, 3> kCards = {{{snapmend::device::FileSystem::Fat16, 16384}, {snapmend::device::FileSystem::Fat32, 69632}, {snapmend::device::FileSystem::Ntfs, 16384}}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace snapmend;
    fuzz::searchCardAndSave(kCards, {data, size}, device::TargetKind::Logical, device::SearchMode::Basic,
                            [](fsrecovery::Session& session, EngineSink& sink) {
                                fsrecovery::BasicSearchWorker(session, sink, {});
                                return true;
                            });
    return 0;
}
