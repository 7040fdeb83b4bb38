// What the command line prints for the engines' status and message texts. The engines speak to
// the dialogs ("click on 'Stop'", counters in their own boxes); on a terminal each status either
// starts a phase of work with its own progress line or is left out, and dialog instructions give
// way to what to do at a shell.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace snapmend::cli {

// What a progress count of a phase counts.
enum class ProgressUnit { Sectors, Items };

struct Phase {
    std::string title;
    ProgressUnit unit = ProgressUnit::Items;
    std::string itemName;  // "folders", "files", "cylinders"; for Items
};

// The phase a status text starts, or nothing when the text is a counter, a count or a dialog
// instruction that the terminal does without.
std::optional<Phase> phaseOfStatus(std::string_view status);

// The terminal's wording of an engine message, or nothing when the command line says it its own
// way (the nothing-found window, for one).
std::optional<std::string> terminalMessage(std::string_view message);

// Said once when a Basic or Deep Search found nothing at all.
std::string nothingFoundText(bool deep);

} // namespace snapmend::cli
