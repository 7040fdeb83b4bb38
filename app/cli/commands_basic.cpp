// snapmend basic: Basic Search from the command line, with listing and saving.
#include <cstdio>
#include <filesystem>
#include <memory>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "app/cli/command.h"
#include "app/cli/console_sink.h"
#include "app/cli/interrupt.h"
#include "app/cli/media.h"
#include "app/cli/recovered_output.h"
#include "common/text.h"
#include "fsrecovery/basic_search.h"
#include "fsrecovery/session.h"

namespace snapmend::cli {

namespace {

struct BasicOptions {
    TargetChoice choice;
    OutputOptions output;
    ScanLog log{std::nullopt, 1};
};

int runBasic(const BasicOptions& o) {
    const TargetChoice& choice = o.choice;
    const OutputOptions& options = o.output;
    const ScanLog& log = o.log;

    device::DeviceMap devices;
    ChooseFailure failure;
    auto chosen = chooseTarget(devices, choice, "Basic Search", failure);
    if (!chosen) {
        std::fprintf(stderr, "snapmend basic: %s\n", failure.text.c_str());
        return failure.exitCode;
    }

    StopOnInterrupt interrupt;
    ConsoleSink sink(std::nullopt, interrupt.token());
    fsrecovery::Session session(devices);
    session.target = chosen->state;
    session.logicalDevicePath = chosen->logicalDevicePath;
    sink.say("Basic Search on " + chosen->description + " (" + std::string(device::toText(session.target.target.fileSystem)) + "), " +
             sectorsText(session.target.target.startSector, session.target.target.endSector));
    sink.startPhase(Phase{"Checking the volume", ProgressUnit::Items, {}});

    const auto summary = fsrecovery::BasicSearchWorker(session, sink, interrupt.token());
    sink.finishLine();
    return presentRecovered(session, sink, interrupt.token(), options, log, summary.stopped, [&](nlohmann::json& doc) {
        doc["image"] = choice.image;
        doc["mode"] = "Basic Search";
        doc["parametersFrom"] = summary.paramsFromBootSector ? "boot sector" : summary.paramsFound ? "scan" : "none";
    });
}

} // namespace

Runner defineBasic(CLI::App& cmd) {
    auto o = std::make_shared<BasicOptions>();
    cmd.description(
        "Rebuilds the folders and files of a volume from its file system as it is found, deleted entries "
        "included, and prints the recovered tree ([deleted] marks deleted items).");
    addTargetOptions(cmd, o->choice, "the partition as numbered by 'snapmend partitions' (default: the first)",
                     "take the image as a single volume from sector 0 (automatic when sector 0 is a FAT or NTFS "
                     "boot sector)");
    addOutputOptions(cmd, o->output);
    cmd.add_option("--log", o->log.path, "write the recovery log (.QSL) of the scan to FILE, for 'snapmend load'")
        ->type_name("FILE");
    cmd.footer("Ctrl-C stops the scan; what was found so far is still printed, saved and logged.\n" +
               std::string(kExitCodesText));
    return [o] { return runBasic(*o); };
}

} // namespace snapmend::cli
