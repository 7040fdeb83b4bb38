// snapmend: the command-line program. It drives the same engines as the GUI, for scripting and
// headless use, and never writes to the medium it reads.
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/cli/command.h"
#include "app/cli/console_sink.h"
#include "app/cli/help_text.h"
#include "app/cli/reports.h"
#include "device/read_stats.h"

namespace snapmend::cli {

namespace {

// An option that takes a value must not swallow the next option ("--out --list").
void refuseOptionsAsValues(CLI::App& cmd) {
    // Positionals and flags take no value that could be an option, so they are skipped.
    for (CLI::Option* opt : cmd.get_options()) {
        if (opt->get_positional() || opt->get_expected_max() == 0) continue;
        opt->check(CLI::Validator(
            [&cmd](std::string& value) -> std::string {
                // A value of "-" or a non-dash value is accepted; returning an empty string is
                // CLI11's sign of a valid value. Otherwise the part before "=" is checked, so
                // "--out=x" is tested as "--out".
                if (value.size() < 2 || value[0] != '-') return {};
                const std::string name = value.substr(0, value.find('='));
                // Only names this command defines, plus -h, are refused. A value such as "-5" that
                // names no option passes.
                if (name == "-h" || cmd.get_option_no_throw(name) != nullptr)
                    return "needs a value, not the option " + name;
                return {};
            },
            ""));
    }
}

// define adds the command's options to its CLI11 subcommand and returns the Runner that performs
// the command once parsing is done.
struct CommandEntry {
    const char* name;
    const char* summary;
    Runner (*define)(CLI::App&);
};

// Subcommands are added in this order, which is also the order of the help list, the man page and
// the completion words.
const CommandEntry kCommands[] = {
    {"basic", "Basic Search: rebuild the folder tree of a FAT16, FAT32 or NTFS volume and save it", defineBasic},
    {"deep", "Deep Search: scan every sector for lost FAT and NTFS folders and files and save them", defineDeep},
    {"load", "reload a recovery log (.QSL) against the attached media, then print and save its tree", defineLoad},
    {"drives", "list the removable disks and drives recovery can read, as the drive tree shows them", defineDrives},
    {"partitions", "list the partitions of a disk image or device, or search it for lost ones", definePartitions},
    {"params", "print the volume parameters of a partition or volume", defineParams},
    {"photo", "Photo Search: carve pictures by their signatures", definePhoto},
    {"video", "Video Search: carve videos by their signatures", defineVideo},
    {"raw", "Raw Search: carve camera RAW files by their signatures", defineRaw},
};

Summaries summaries() {
    Summaries out;
    for (const auto& c : kCommands) out[c.name] = c.summary;
    return out;
}

// The parsed flags land in these members, so the Program must live until the chosen runner has
// finished.
struct Program {
    CLI::App app{"Recovers lost files from memory cards and other removable media; the medium is only ever read.",
                 "snapmend"};
    std::vector<std::pair<CLI::App*, Runner>> commands;
    bool quiet = false;
    bool manPage = false;
    bool completion = false;

    Program() {
        app.formatter(std::make_shared<HelpFormatter>(summaries()));
        app.footer(std::string(kExitCodesText));
        app.set_version_flag("--version", std::string("snapmend ") + SNAPMEND_VERSION);
        // Build-time outputs, hidden from the help.
        app.add_flag("--man-page", manPage, "print the manual page")->group("");
        app.add_flag("--bash-completion", completion, "print the bash completion script")->group("");
        for (const auto& c : kCommands) {
            CLI::App* sub = app.add_subcommand(c.name, c.summary);
            // Every command's --quiet flag writes the same bool, read once after parsing.
            commands.emplace_back(sub, c.define(*sub));
            sub->add_flag("--quiet", quiet, "print no progress, only the results, messages and questions");
            // Runs after define and after --quiet is added, so every option that takes a value
            // gets the check; --quiet takes none and is skipped.
            refuseOptionsAsValues(*sub);
            if (sub->get_footer().empty()) sub->footer(std::string(kExitCodesText));
        }
    }
};

} // namespace

// Whatever a command made of them, failed reads of the medium are named at the end, and never
// leave an exit code that says all went well: nothing readable at all is an unreadable medium (2);
// a medium that went away, or some failed reads, leave the work unfinished (1).
int withMediumFailures(const std::string& command, int code) {
    const auto stats = device::mediumReadStats();
    // With no failed reads, the command's own code stands.
    if (stats.failed == 0) return code;
    const std::string why = std::strerror(stats.lastError);
    if (stats.gone) {
        std::fprintf(stderr, "snapmend %s: %s is no longer available (%s); the results are incomplete\n",
                     command.c_str(), stats.failedPath.c_str(), why.c_str());
        // A failure code the command already chose is kept; only a success is turned into
        // kExitFailure.
        return code == kExitOk ? kExitFailure : code;
    }
    // Failures with no successful read at all mean the medium could not be read, which is reported
    // as kExitUsage whatever the command returned.
    if (stats.reads == 0) {
        std::fprintf(stderr, "snapmend %s: cannot read %s (%s)\n", command.c_str(), stats.failedPath.c_str(),
                     why.c_str());
        return kExitUsage;
    }
    std::fprintf(stderr, "snapmend %s: %llu reads of %s failed (%s); what they held is missing from the results\n",
                 command.c_str(), static_cast<unsigned long long>(stats.failed), stats.failedPath.c_str(), why.c_str());
    return code == kExitOk ? kExitFailure : code;
}

int main(int argc, char** argv) {
    rememberCommandLine(argc, argv);
    Program program;
    CLI::App& app = program.app;
    // No arguments at all is a usage error, so the command list goes to stderr.
    if (argc < 2) {
        std::fputs(mainHelp(app, summaries()).c_str(), stderr);
        return kExitUsage;
    }
    if (std::string_view(argv[1]) == "help") {
        std::fputs(mainHelp(app, summaries()).c_str(), stdout);
        return kExitOk;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // Shows the help of the subcommand given, if any, so "snapmend deep --help" lists deep's
        // options.
        const auto parsed = app.get_subcommands();
        const CLI::App* which = parsed.empty() ? &app : parsed.front();
        std::fputs(app.help(which->get_parent() ? which->get_name() : "").c_str(), stdout);
        return kExitOk;
    } catch (const CLI::CallForVersion&) {
        std::printf("%s\n", app.version().c_str());
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        const auto parsed = app.get_subcommands();
        const std::string who = parsed.empty() ? "snapmend" : "snapmend " + parsed.front()->get_name();
        std::fprintf(stderr, "%s: %s (see '%s --help')\n", who.c_str(), e.what(), who.c_str());
        return kExitUsage;
    }
    // Set before any runner builds its ConsoleSink, which reads the setting only at construction.
    ConsoleSink::setQuiet(program.quiet);
    if (program.manPage) {
        std::fputs(manPage(app, summaries(), SNAPMEND_VERSION).c_str(), stdout);
        return kExitOk;
    }
    if (program.completion) {
        std::fputs(bashCompletion(app).c_str(), stdout);
        return kExitOk;
    }
    // Only one subcommand is marked as parsed, and its result goes through withMediumFailures so
    // failed reads affect the exit code.
    for (auto& [sub, run] : program.commands) {
        if (!sub->parsed()) continue;
        try {
            return withMediumFailures(sub->get_name(), run());
        } catch (const UsageError& e) {
            std::fprintf(stderr, "snapmend %s: %s\n", sub->get_name().c_str(), e.what());
            return kExitUsage;
        }
    }
    // Reached when only top-level flags such as --quiet-less invocations name no command.
    std::fputs(mainHelp(app, summaries()).c_str(), stderr);
    return kExitUsage;
}

void addRangeOption(CLI::App& cmd, RangeOption& range, std::string_view what) {
    cmd.add_option("--range", range.text,
                   std::string(what) +
                       " sectors START up to END (not included), counted from the start of the chosen partition "
                       "or volume, or of the whole image when neither is chosen (default: all of it)")
        ->type_name("START:END");
}

// Without --range the whole item is used. For example, "100:200" on a 1000-sector item gives {100,
// 200}, while "5:5" or "0:1001" raise UsageError.
SectorRange resolveRange(const RangeOption& range, std::uint64_t itemSectors) {
    if (!range.text) return {0, itemSectors};
    const std::string& text = *range.text;
    const auto colon = text.find(':');
    const auto number = [&](std::string_view part) {
        // At most 19 digits keeps the value below 10^19, within the range of uint64_t, so the
        // accumulation below cannot overflow.
        if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos || part.size() > 19)
            throw UsageError("--range takes START:END in sectors, not '" + text + "'");
        std::uint64_t v = 0;
        for (const char c : part) v = v * 10 + static_cast<std::uint64_t>(c - '0');
        return v;
    };
    if (colon == std::string::npos) throw UsageError("--range takes START:END in sectors, not '" + text + "'");
    const std::uint64_t start = number(std::string_view(text).substr(0, colon));
    const std::uint64_t end = number(std::string_view(text).substr(colon + 1));
    // END is exclusive, so it must be above START and may equal itemSectors.
    if (end <= start)
        throw UsageError("--range " + text + ": End Sector cannot be less than or equal to Start Sector");
    if (end > itemSectors)
        throw UsageError("--range " + text + " lies outside sectors 0:" + std::to_string(itemSectors) +
                         " of the chosen medium");
    return {start, end};
}

} // namespace snapmend::cli

int main(int argc, char** argv) {
    try {
        return snapmend::cli::main(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "snapmend: Not Enough Memory\n");
        return snapmend::cli::kExitFailure;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "snapmend: %s\n", e.what());
        return snapmend::cli::kExitFailure;
    }
}
