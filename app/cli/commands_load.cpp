// snapmend load: reloads a recovery log against the attached media, then prints and saves the
// recovered tree like 'snapmend basic' does.
#include <cstdio>
#include <memory>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "app/cli/command.h"
#include "app/cli/console_sink.h"
#include "app/cli/interrupt.h"
#include "app/cli/recovered_output.h"
#include "device/sysfs_disks.h"
#include "fsrecovery/session.h"
#include "saving/log_reload.h"
#include "saving/recovery_log.h"

namespace snapmend::cli {

namespace {

// Filled by defineLoad. log is the required positional file, and output holds the shared printing
// and saving options.
struct LoadOptions {
    std::string log;
    std::vector<std::string> disks;
    std::vector<std::string> volumes;
    OutputOptions output;
    bool yes = false;
    bool no = false;
};

// Attaches the media in the order given, picks the mode from the log's header, reloads the log
// into a fresh session and hands the session to presentRecovered. Missing media throws UsageError.
// Attach and open failures return kExitUsage.
int runLoad(const LoadOptions& o) {
    const auto& disks = o.disks;
    const auto& volumes = o.volumes;
    const OutputOptions& options = o.output;
    const bool yes = o.yes;
    const bool no = o.no;
    const std::vector<std::string> logs{o.log};
    // Checked before anything is attached. It is thrown rather than returned so it is reported as
    // a usage error.
    if (disks.empty() && volumes.empty()) throw UsageError("needs the media to reload against: --disk or --volume");

    device::DeviceMap devices;
    // Disks are attached before volumes, each in command-line order, so disk numbers and drive
    // letters follow that order. The first failure ends the command.
    for (const auto& d : disks)
        if (const auto r = devices.attachDisk(d); !r) {
            std::fprintf(stderr, "snapmend load: %s\n", r.error().detail.c_str());
            return kExitUsage;
        }
    for (const auto& v : volumes)
        if (const auto r = devices.attachVolume(v); !r) {
            std::fprintf(stderr, "snapmend load: %s\n", r.error().detail.c_str());
            return kExitUsage;
        }

    // The command line has no mode of its own: the log's mode is the one it loads in.
    saving::LogMode mode = saving::LogMode::Basic;
    // A corrupt log is not rejected here. The mode stays Basic, and LoadRecoveryLog is left to
    // report the corruption. Any other read error ends with kExitUsage.
    if (const auto bytes = saving::readLogFile(logs.front()); !bytes) {
        if (bytes.error().code != saving::kLogErrCorrupt) {
            std::fprintf(stderr, "snapmend load: cannot open %s: %s\n", logs.front().c_str(),
                         bytes.error().detail.c_str());
            return kExitUsage;
        }
    } else if (const auto header = saving::parseLogHeader(*bytes); header && header->mode == saving::LogMode::Deep) {
        mode = saving::LogMode::Deep;
    }

    StopOnInterrupt interrupt;
    // With neither flag set, preset stays empty and the sink asks. --no is assigned last, but the
    // flags exclude each other, so at most one of them is set.
    std::optional<Answer> preset;
    if (yes) preset = Answer::Yes;
    if (no) preset = Answer::No;
    ConsoleSink sink(preset, interrupt.token());
    fsrecovery::Session session(devices);
    saving::LogLoadState state;
    // These tables describe the attached media together with the system's disks under the fixed
    // /sys and /dev roots.
    const auto tables = saving::attachedMediaTables(devices, device::readSysfsDisks("/sys", "/dev"));
    const auto outcome = saving::LoadRecoveryLog(session, mode, logs.front(), tables, state, sink);
    sink.finishLine();
    // Loaded goes on to presentRecovered. A refused medium or a declined switch exits with
    // kExitFailure. Every other status exits with kExitUsage.
    switch (outcome.status) {
    case saving::LoadStatus::Loaded:
        break;
    case saving::LoadStatus::MediumRefused:
    case saving::LoadStatus::SwitchDeclined:
        return kExitFailure;
    default:
        return kExitUsage;
    }

    // The callback adds the log path, the mode's display name and the device path to the JSON
    // document presentRecovered produces.
    return presentRecovered(session, sink, interrupt.token(), options, {}, false, [&](nlohmann::json& doc) {
        doc["log"] = logs.front();
        doc["mode"] = mode == saving::LogMode::Deep ? "Deep Search" : "Basic Search";
        doc["devicePath"] = outcome.devicePath;
    });
}

} // namespace

// --yes and --no, which exclude each other.
void addAnswerOptions(CLI::App& cmd, bool& yes, bool& no, std::string_view help) {
    auto* y = cmd.add_flag("--yes", yes, std::string(help));
    auto* n = cmd.add_flag("--no", no, "answer No to every question");
    // Excluding in both directions makes CLI11 reject the pair whichever flag comes first.
    y->excludes(n);
    n->excludes(y);
}

Runner defineLoad(CLI::App& cmd) {
    auto o = std::make_shared<LoadOptions>();
    cmd.description(
        "Brings back the result of an earlier 'basic' or 'deep' scan without scanning again. The medium it was "
        "saved from must be attached: the disks first, in order (disk 0, 1, ...), then the volumes (E:, F:, ...). "
        "The same medium under another disk number or drive letter is found again after a question.");
    // Required, so CLI11 rejects the command before runLoad when the log is missing.
    cmd.add_option("FILE.QSL", o->log, "the recovery log written by --log")->required();
    cmd.add_option("--disk", o->disks, "attach an image or block device as the next physical disk")
        ->type_name("PATH")
        ->allow_extra_args(false);
    cmd.add_option("--volume", o->volumes, "attach a volume image as the next drive letter")
        ->type_name("PATH")
        ->allow_extra_args(false);
    addOutputOptions(cmd, o->output);
    addAnswerOptions(cmd, o->yes, o->no, "answer Yes to every question (default: ask on a terminal, else No)");
    return [o] { return runLoad(*o); };
}

// Writes the log of a finished (or stopped) scan; false after telling why.
bool writeScanLog(const fsrecovery::Session& session, saving::LogMode mode, const std::string& path,
                  EngineSink& sink) {
    // The same description of the media as 'snapmend load' re-finds them with.
    const auto tables = saving::attachedMediaTables(session.devices, device::readSysfsDisks("/sys", "/dev"));
    // Of the tables, only the disk identity table goes into the log.
    const auto written = saving::WriteRecoveryLog(session, mode, tables.diskIdentityTable, path);
    // On failure the reason is reported through the sink as an Error. On success kLogSaved is
    // reported as Information.
    if (!written) {
        sink.message(MessageKind::Error, "cannot write the log " + path + ": " + written.error().detail);
        return false;
    }
    sink.message(MessageKind::Information, saving::kLogSaved);
    return true;
}

} // namespace snapmend::cli
