// Shared pieces of the command-line program: the commands, their shared options, usage errors and
// exit codes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace CLI {
class App;
}
namespace snapmend {
class EngineSink;
}
namespace snapmend::fsrecovery {
struct Session;
}

namespace snapmend::saving {
enum class LogMode : std::uint32_t;
}

namespace snapmend::cli {

// One rule for every command.
inline constexpr int kExitOk = 0;       // done, also when nothing was found
inline constexpr int kExitFailure = 1;  // the work ran but could not finish (stopped, disk full, unreadable)
inline constexpr int kExitUsage = 2;    // bad usage, an unreadable medium or an unknown file system

inline constexpr std::string_view kExitCodesText =
    "Exit codes: 0 done (also when nothing was found, which the summary says), 1 the work ran but could "
    "not finish (stopped, disk full, partly unreadable), 2 bad usage, an unreadable medium or an unknown "
    "file system, 130 ended by a second Ctrl-C.";

// Thrown for a usage error found after parsing; main prints "snapmend COMMAND: <what>" and exits
// with kExitUsage.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What runs a command once its options are parsed; returns the exit code.
using Runner = std::function<int()>;

// Each command declares its options on its own subcommand and returns its runner. Options are
// bound to state the runner owns, so every option is defined in exactly one place.
Runner defineBasic(CLI::App& cmd);
Runner defineDeep(CLI::App& cmd);
Runner defineLoad(CLI::App& cmd);
Runner defineDrives(CLI::App& cmd);
Runner definePartitions(CLI::App& cmd);
Runner defineParams(CLI::App& cmd);
Runner definePhoto(CLI::App& cmd);
Runner defineVideo(CLI::App& cmd);
Runner defineRaw(CLI::App& cmd);

// --yes (with help saying when it applies) and --no, which exclude each other.
void addAnswerOptions(CLI::App& cmd, bool& yes, bool& no, std::string_view yesHelp);

struct RangeOption {
    std::optional<std::string> text;
};

// --range START:END: sectors counted from the start of the chosen partition or volume (the whole
// image when neither is chosen), END not included. The same in every command that takes it.
void addRangeOption(CLI::App& cmd, RangeOption& range, std::string_view what);

struct SectorRange {
    std::uint64_t start = 0;  // from the start of the chosen item
    std::uint64_t end = 0;    // exclusive
};
// The range asked for, or the whole item; throws UsageError when it does not fit in itemSectors.
SectorRange resolveRange(const RangeOption& range, std::uint64_t itemSectors);

// Writes a scan's recovery log for --log (commands_load.cpp); false after telling the sink why.
bool writeScanLog(const fsrecovery::Session& session, saving::LogMode mode, const std::string& path,
                  EngineSink& sink);

} // namespace snapmend::cli
