// Help, manual page and shell completion, all generated from the option definitions so that the
// three never drift apart.
#pragma once

#include <map>
#include <string>

#include <CLI/CLI.hpp>

namespace snapmend::cli {

// Lays out a command's help as "usage: ..." with its synopsis, the description, one entry per
// option and the footer.
// A command's one-line summary for the command list, by name.
using Summaries = std::map<std::string, std::string>;

class HelpFormatter final : public CLI::Formatter {
public:
    explicit HelpFormatter(Summaries summaries) : m_summaries(std::move(summaries)) {}
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override;

private:
    Summaries m_summaries;
};

// The "usage: snapmend COMMAND ..." synopsis of one command, wrapped.
std::string usageLine(const CLI::App& cmd);

// The top-level help: the commands with their summaries.
std::string mainHelp(const CLI::App& app, const Summaries& summaries);

// snapmend(1) in man(7) markup.
std::string manPage(const CLI::App& app, const Summaries& summaries, const std::string& version);

// A bash completion script for the commands and their options.
std::string bashCompletion(const CLI::App& app);

} // namespace snapmend::cli
