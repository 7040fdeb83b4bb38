// Deep Search (FAT16, FAT32 or NTFS) over a card built from the input, then listing every folder
// and saving everything.
#include <array>

#include "device/device_map.h"
#include "fsrecovery/deep_search.h"
#include "fuzz/fuzz_saving.h"

namespace {

struct Card {
    const char* fileSystem;
    std::uint64_t sectors;
};
// Deep Search reads every sector: small cards keep the runs fast (FAT32 formats 8 MiB too).
constexpr std::array<Card, 3> kCards = {{{"FAT16", 16384}, {"FAT32", 16384}, {"NTFS", 16384}}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace snapmend;
    if (size < 1) return 0;
    const Card& card = kCards[data[0] % kCards.size()];
    const auto& box = fuzz::sandbox();
    box.writeCard(card.sectors, {data + 1, size - 1});

    device::DeviceMap devices;
    if (!devices.attachDisk(box.image().string())) return 0;
    fsrecovery::Session session(devices);
    auto& t = session.target;
    t.targetKind = std::string(device::kKindHardDisk);
    t.devicePath = device::DevicePathTable[0];
    t.target.fileSystem = card.fileSystem;
    t.target.searchMode = std::string(fsrecovery::kDeepSearchMode);
    t.target.endSector = t.target.listedEndSector = card.sectors;
    fuzz::QuietSink sink;
    if (!fsrecovery::StartDeepSearch(session, sink)) return 0;
    fsrecovery::DeepSearchWorker(session, sink, {});
    fuzz::saveEverything(session);
    return 0;
}
