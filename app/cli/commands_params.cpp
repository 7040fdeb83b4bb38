// snapmend params: the layout numbers of one partition or volume of an image, from its boot sector
// or, for a FAT volume whose boot sector is unusable, by scanning the volume.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "app/cli/command.h"
#include "app/cli/console_sink.h"
#include "app/cli/interrupt.h"
#include "app/cli/media.h"
#include "app/cli/terminal_words.h"
#include "device/device_map.h"
#include "device/scan_target.h"
#include "device/volume_params.h"

namespace snapmend::cli {

namespace {

// Prefix of every message this command writes to stderr.
constexpr const char* kCommand = "snapmend params";

// The parameters under the record's own field names, in the record's order.
nlohmann::ordered_json paramsObject(const device::VolumeParams& p) {
    // An ordered_json, so the text output walks the fields in this order. partType is converted to
    // its text name. Every other field stays numeric.
    return {{"SPF", p.SPF},
            {"SPC", p.SPC},
            {"RootSec", p.RootSec},
            {"RootStartSec", p.RootStartSec},
            {"ReserveSecStart", p.ReserveSecStart},
            {"Cluster0Start", p.Cluster0Start},
            {"firstFAT", p.firstFAT},
            {"secondFAT", p.secondFAT},
            {"partType", device::toText(p.partType)},
            {"mftStart", p.mftStart},
            {"mftMirrStart", p.mftMirrStart},
            {"sectorsPerMftRecord", p.sectorsPerMftRecord},
            {"sectorsPerIndexRecord", p.sectorsPerIndexRecord}};
}

// Filled by the options addTargetOptions and defineParams register.
struct ParamsOptions {
    TargetChoice choice;
    bool json = false;
};

// Picks the target in Basic mode and computes the parameters from its boot sector. For a non-NTFS
// volume it falls back to scanning. It then activates the result and prints it. Exit codes:
// chooseTarget's own code on a bad choice, kExitFailure when stopped or unable to compute, kExitOk
// otherwise.
int runParams(const ParamsOptions& o) {
    const bool json = o.json;
    const TargetChoice& choice = o.choice;
    const std::string& image = choice.image;

    device::DeviceMap devices;
    ChooseFailure failure;
    // On failure, failure carries both the text to print and the exit code to return.
    const auto chosen = chooseTarget(devices, choice, device::SearchMode::Basic, failure);
    if (!chosen) {
        std::fprintf(stderr, "%s: %s\n", kCommand, failure.text.c_str());
        return failure.exitCode;
    }
    // chosen is const, so the state is copied into a variable the computation calls can fill.
    device::TargetState state = chosen->state;
    // 1-based partition number; 0 for a volume image taken whole.
    const std::uint32_t number = state.targetKind == device::TargetKind::Partition ? state.target.partitionIndex + 1 : 0;
    const device::FileSystem fileSystem = state.target.fileSystem;
    const std::string fs(device::toText(fileSystem));

    // Remembered separately from ok so the output can name where the numbers came from.
    bool fromBootSector = device::computeVolumeParams(devices, state, chosen->logicalDevicePath);
    bool ok = fromBootSector;
    // Only FAT volumes get the scanning fallback. An NTFS volume with an unusable boot sector ends
    // in the error below.
    if (!ok && fileSystem != device::FileSystem::Ntfs) {
        StopOnInterrupt interrupt;
        ConsoleSink sink(std::nullopt, interrupt.token());
        ok = device::searchFatParams(devices, state, sink, interrupt.token());
        sink.finishLine();
        // A stop ends the command with kExitFailure even if the scan produced parameters.
        if (interrupt.interrupted()) {
            std::fprintf(stderr, "%s: stopped\n", kCommand);
            return kExitFailure;
        }
    }
    if (!ok) {
        // When terminalMessage has no text, value_or leaves the text after the colon empty.
        std::fprintf(stderr, "%s: %s\n", kCommand, terminalMessage(device::kUnableToCalculateParams).value_or("").c_str());
        return kExitFailure;
    }
    // Must run before activeParams is read, since p refers to it.
    device::activateParams(state);
    const device::VolumeParams& p = state.activeParams;
    const char* source = fromBootSector ? "boot sector" : "scan";

    if (json) {
        const nlohmann::ordered_json out = {
            {"image", image},
            {"partition", number != 0 ? nlohmann::ordered_json(number) : nlohmann::ordered_json(nullptr)},
            {"fileSystem", fs},
            {"startSector", state.target.startSector},
            {"endSector", state.target.endSector},
            {"source", source},
            {"params", paramsObject(p)}};
        std::printf("%s\n", out.dump(2).c_str());
        return kExitOk;
    }

    const std::string what = number != 0 ? fs + " partition " + std::to_string(number) : fs + " volume (whole image)";
    std::printf("%s: start %llu, end %llu, parameters from the %s\n", what.c_str(),
                static_cast<unsigned long long>(state.target.startSector),
                static_cast<unsigned long long>(state.target.endSector), source);
    const auto fields = paramsObject(p);
    // Strings print without quotes. Numbers print through dump().
    for (const auto& [name, value] : fields.items()) {
        const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
        std::printf("%s: %s\n", name.c_str(), text.c_str());
    }
    return kExitOk;
}

} // namespace

Runner defineParams(CLI::App& cmd) {
    auto o = std::make_shared<ParamsOptions>();
    cmd.description(
        "Computes the layout numbers of a FAT16, FAT32 or NTFS volume from its boot sector, or by scanning the "
        "volume when the boot sector of a FAT volume is unusable.");
    addTargetOptions(cmd, o->choice,
                     "the partition as numbered by 'snapmend partitions' (default: the first; the whole image when "
                     "it has no partition table)",
                     "take the image as a single volume from sector 0");
    cmd.add_flag("--json", o->json, "print the parameters as JSON");
    return [o] { return runParams(*o); };
}

} // namespace snapmend::cli
