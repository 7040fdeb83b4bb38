#include "fuzz/fuzz_saving.h"

#include <cstdio>
#include <cstdlib>

#include "device/device_map.h"
#include "saving/save_walk.h"

namespace snapmend::fuzz {

namespace {

// Creates the file where the save walk asks for it, and counts what would go in: a card of a few
// MiB can claim files of 4 GiB.
class Discarding : public saving::OutputFile {
public:
    int write(std::span<const std::byte> data, std::size_t& written) override {
        written = data.size();
        return 0;
    }
    int close() override { return 0; }
};

} // namespace

void saveEverything(fsrecovery::Session& session) {
    const auto& box = sandbox();
    box.clearDestination();
    saving::SaveContext ctx;
    ctx.openOutput = [](const std::string& path) {
        saving::OpenedOutput opened = saving::openPosixOutput(path);
        if (!opened.file) return opened;
        opened.file->close();
        return saving::OpenedOutput{std::make_unique<Discarding>(), 0};
    };
    QuietSink sink;
    saving::saveTree(session, box.destination(), ctx, sink, {}, false);
    const std::size_t files = box.checkNothingEscaped();
    // The replay program says what each input gave, to show that a seed still reaches the files.
    if (std::getenv("SNAPMEND_FUZZ_VERBOSE")) std::printf("  %zu files saved\n", files);
}

void searchCardAndSave(std::span<const Card> cards, std::span<const std::uint8_t> input, device::TargetKind targetKind,
                       device::SearchMode searchMode,
                       const std::function<bool(fsrecovery::Session&, EngineSink&)>& search) {
    if (input.empty()) return;
    const Card& card = cards[input[0] % cards.size()];
    const auto& box = sandbox();
    box.writeCard(card.sectors, input.subspan(1));

    device::DeviceMap devices;
    if (!devices.attachDisk(box.image().string())) return;
    fsrecovery::Session session(devices);
    auto& t = session.target;
    t.targetKind = targetKind;
    t.devicePath = device::DevicePathTable[0];
    t.target.fileSystem = card.fileSystem;
    t.target.searchMode = searchMode;
    t.target.endSector = t.target.listedEndSector = card.sectors;
    QuietSink sink;
    if (search(session, sink)) saveEverything(session);
}

} // namespace snapmend::fuzz
