/*
 * Builds the command's help text, its manual page and its bash completion script from the CLI11
 * option definitions. wrap() and usageLine() lay out text at a 100-column width, and optionText()
 * gives each option's displayed form. shownOptions() picks what appears: options with an empty
 * group, such as the build-time flags, are hidden along with --help. HelpFormatter plugs into
 * CLI11 and hands the top-level help to mainHelp. manPage reuses usageLine and passes every plain
 * string through roff() for man markup.
 */
#include "app/cli/help_text.h"

#include <set>
#include <sstream>

namespace snapmend::cli {

namespace {

// Every wrapped line fits in kWidth columns, unless a single word is longer than that.
constexpr std::size_t kWidth = 100;
// Option descriptions start at this column. For example, "  --out DIR" (11 characters) is padded
// to 20.
constexpr std::size_t kOptionColumn = 20;

// Word-wraps text to kWidth, every line starting with indent; the first line starts after
// firstUsed columns already printed (it gets no indent of its own then).
std::string wrap(std::string_view text, std::size_t indent, std::size_t firstUsed = 0) {
    std::string out;
    std::size_t column = firstUsed;
    bool lineEmpty = true;
    // With firstUsed non-zero, the caller has already printed up to that column, as make_help does
    // with a padded option name.
    if (firstUsed == 0) {
        out.append(indent, ' ');
        column = indent;
    }
    std::size_t i = 0;
    while (i < text.size()) {
        // An explicit newline in the text starts a new indented line, keeping the help text's own
        // paragraph breaks.
        if (text[i] == '\n') {
            out += '\n';
            out.append(indent, ' ');
            column = indent;
            lineEmpty = true;
            ++i;
            continue;
        }
        const std::size_t end = text.find_first_of(" \n", i);
        const std::string_view word = text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
        // A word that does not fit moves to a new line, but never when the line is empty. An
        // overlong word therefore stands alone instead of looping.
        if (!lineEmpty && column + 1 + word.size() > kWidth) {
            out += '\n';
            out.append(indent, ' ');
            column = indent;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineEmpty = false;
        i += word.size();
        while (i < text.size() && text[i] == ' ') ++i;
    }
    return out + '\n';
}

// Options put in the empty group are hidden from help, the man page and completion.
bool shown(const CLI::Option* o) { return !o->get_group().empty() && o->get_name() != "--help"; }

bool repeatable(const CLI::Option* o) {
    // Such an option is shown with "..." in the usage line.
    return o->get_expected_max() > 1 && o->nonpositional();
}

// "--out DIR", "--list", "IMAGE".
std::string optionText(const CLI::Option* o) {
    std::string text = o->get_name(false, true);
    // Flags (expected max 0) and positionals get no value placeholder.
    if (!o->get_positional() && o->get_expected_max() != 0 && !o->get_type_name().empty())
        text += " " + o->get_type_name();
    return text;
}

std::vector<const CLI::Option*> shownOptions(const CLI::App& cmd) {
    return cmd.get_options([](const CLI::Option* o) { return shown(o); });
}

std::string commandPath(const CLI::App& cmd) {
    // A subcommand shows as "snapmend NAME"; only the root is plain "snapmend".
    return cmd.get_parent() ? "snapmend " + cmd.get_name() : std::string("snapmend");
}

// The roff text of a plain string: backslashes and leading dots or quotes escaped.
std::string roff(std::string_view text) {
    std::string out;
    bool lineStart = true;
    for (const char c : text) {
        // Backslash becomes \e and each hyphen \-, so options print as real hyphens. A dot or
        // quote at the start of a line gets \& so man does not read it as a request.
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else if (lineStart && (c == '.' || c == '\'')) out += std::string("\\&") + c;
        else out += c;
        lineStart = c == '\n';
    }
    return out;
}

} // namespace

std::string usageLine(const CLI::App& cmd) {
    // Positionals first, then each option; two options that exclude each other share brackets.
    std::vector<std::string> parts;
    for (const auto* o : shownOptions(cmd))
        if (o->get_positional()) parts.push_back(o->get_required() ? optionText(o) : "[" + optionText(o) + "]");
    // Records options already printed as part of another's exclusion group, so each appears only
    // once.
    std::set<const CLI::Option*> done;
    for (const auto* o : shownOptions(cmd)) {
        if (o->get_positional() || done.count(o)) continue;
        std::string part = optionText(o);
        for (const auto* other : o->get_excludes())
            if (shown(other) && !other->get_positional() && !done.count(other)) {
                part += " | " + optionText(other);
                done.insert(other);
            }
        // Brackets go around the whole group, giving for example "[--yes | --no]".
        if (!o->get_required()) part = "[" + part + "]";
        if (repeatable(o)) part += "...";
        parts.push_back(part);
        done.insert(o);
    }
    const std::string head = "usage: " + commandPath(cmd);
    std::string joined;
    for (const auto& p : parts) joined += (joined.empty() ? "" : " ") + p;
    // Continuation lines line up under the first option; the parts themselves are never split.
    std::string out = head;
    std::size_t column = head.size();
    const std::size_t indent = head.size() + 1;
    for (const auto& p : parts) {
        // Wrapping only after at least one part is on the line keeps an overlong first part on the
        // usage line. The continuation indent is head.size(), so parts line up under the first
        // one.
        if (column + 1 + p.size() > kWidth && column > indent) {
            out += "\n" + std::string(indent - 1, ' ');
            column = indent - 1;
        }
        out += " " + p;
        column += 1 + p.size();
    }
    return out + '\n';
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const {
    // The root command gets the command list instead of an option list.
    if (!app->get_parent()) return mainHelp(*app, m_summaries);
    std::string out = usageLine(*app);
    out += wrap(app->get_description(), 2);
    for (const auto* o : shownOptions(*app)) {
        std::string left = "  " + optionText(o);
        // A name too long for the column gets its own line, with the description on the next line
        // at the column.
        if (left.size() + 1 > kOptionColumn) {
            out += left + '\n';
            out += wrap(o->get_description(), kOptionColumn);
        } else {
            left.resize(kOptionColumn, ' ');
            out += left + wrap(o->get_description(), kOptionColumn, kOptionColumn);
        }
    }
    if (!app->get_footer().empty()) out += wrap(app->get_footer(), 2);
    return out;
}

std::string mainHelp(const CLI::App& app, const Summaries& summaries) {
    std::ostringstream out;
    out << "usage: snapmend COMMAND [OPTIONS]\n\n" << app.get_description() << "\n\nCommands:\n";
    for (const auto* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        std::string name = "  " + sub->get_name();
        // Names are padded to 15 columns so the summaries line up; a command without a summary
        // shows only its name.
        name.resize(15, ' ');
        const auto it = summaries.find(sub->get_name());
        out << name << (it == summaries.end() ? std::string() : it->second) << '\n';
    }
    out << "\nRun 'snapmend COMMAND --help' for a command's options, 'snapmend --version' for the version.\n"
        << wrap(app.get_footer(), 0);
    return out.str();
}

// data/desktop/snapmend-gui.1 says the same for the desktop program.
constexpr const char* kEnvironmentRoff =
    ".TP\n.B SNAPMEND_SIGNATURES\nthe folder of the signature databases, instead of the installed ones\n"
    ".TP\n.B SNAPMEND_NO_MMAP\n"
    "when 1, every byte of an image file is read rather than looked at in memory where the page cache holds it; "
    "slower, but every failure then comes from a read (for tests that inject faults into reads)\n";

std::string manPage(const CLI::App& app, const Summaries& summaries, const std::string& version) {
    std::ostringstream out;
    out << ".TH SNAPMEND 1 \"\" \"snapmend " << version << "\" \"User Commands\"\n"
        << ".SH NAME\nsnapmend \\- recover deleted and lost photos, videos and files from removable media\n"
        << ".SH SYNOPSIS\n";
    const auto subs = app.get_subcommands([](const CLI::App*) { return true; });
    for (const auto* sub : subs) {
        // Strips the 7 characters of "usage: ". Removing newlines and collapsing the double spaces
        // left by the continuation indent gives one line.
        std::string usage = usageLine(*sub).substr(7);  // without "usage: "
        std::string flat;
        for (const char c : usage) {
            if (c == '\n') continue;
            if (c == ' ' && !flat.empty() && flat.back() == ' ') continue;
            flat += c;
        }
        while (!flat.empty() && flat.back() == ' ') flat.pop_back();
        // The first word, "snapmend", goes in bold via .B and the rest follows in plain text. .br
        // keeps each command on its own synopsis line.
        out << ".B " << roff(flat.substr(0, flat.find(' '))) << "\n" << roff(flat.substr(flat.find(' ') + 1)) << "\n.br\n";
    }
    out << ".B snapmend\n\\-\\-version\n.SH DESCRIPTION\n" << roff(app.get_description()) << "\n.SH COMMANDS\n";
    for (const auto* sub : subs) {
        const auto it = summaries.find(sub->get_name());
        out << ".SS " << roff(sub->get_name()) << "\n";
        // The summary becomes a first sentence; .PP separates it from the longer description.
        if (it != summaries.end()) out << roff(it->second) << ".\n.PP\n";
        out << roff(sub->get_description()) << "\n";
        for (const auto* o : shownOptions(*sub)) {
            out << ".TP\n.B " << roff(optionText(o)) << "\n" << roff(o->get_description()) << "\n";
        }
        if (!sub->get_footer().empty()) out << ".PP\n" << roff(sub->get_footer()) << "\n";
    }
    out << ".SH EXIT STATUS\n" << roff(app.get_footer()) << "\n";
    out << ".SH ENVIRONMENT\n" << kEnvironmentRoff;
    return out.str();
}

std::string bashCompletion(const CLI::App& app) {
    std::ostringstream out;
    // The first word completes from the command names and the two top-level flags.
    out << "# bash completion for snapmend\n"
           "_snapmend() {\n"
           "    local cur prev words cword\n"
           "    _init_completion || return\n"
           "    if [[ $cword -eq 1 ]]; then\n"
           "        COMPREPLY=($(compgen -W '";
    const auto subs = app.get_subcommands([](const CLI::App*) { return true; });
    for (const auto* sub : subs) out << sub->get_name() << ' ';
    out << "--help --version' -- \"$cur\"))\n"
           "        return\n"
           "    fi\n"
           "    local options=\n"
           "    case ${words[1]} in\n";
    // Options whose value is a word from a fixed list, a folder or a file.
    std::ostringstream values;
    for (const auto* sub : subs) {
        // For each command, the options variable holds its non-positional option names for
        // completing words that start with "-".
        out << "        " << sub->get_name() << ") options='--help";
        for (const auto* o : shownOptions(*sub))
            if (!o->get_positional()) out << ' ' << o->get_name(false, true);
        out << "' ;;\n";
    }
    // After an option that takes a value, the value is completed instead: a fixed word list, a
    // folder, a file, or nothing for numeric values.
    out << "    esac\n"
           "    case $prev in\n"
           "        --fs) COMPREPLY=($(compgen -W 'FAT16 FAT32 NTFS' -- \"$cur\")); return ;;\n"
           "        --on-collision) COMPREPLY=($(compgen -W 'rename overwrite skip' -- \"$cur\")); return ;;\n"
           "        --hash) COMPREPLY=($(compgen -W 'sha256 md5' -- \"$cur\")); return ;;\n"
           "        --out|--signatures) _filedir -d; return ;;\n"
           "        --partition|--range|--types) return ;;\n"
           "        --log|--report|--dfxml|--media|--disk|--volume) _filedir; return ;;\n"
           "    esac\n"
           "    if [[ $cur == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
           "    else\n"
           "        _filedir\n"
           "    fi\n"
           "}\n"
           "complete -F _snapmend snapmend\n";
    return out.str();
}

} // namespace snapmend::cli
