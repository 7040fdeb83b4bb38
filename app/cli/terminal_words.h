// What the command line prints for the engines' fields and message texts. The engines speak to
// the dialogs ("click on 'Stop'", counters in their own boxes); on a terminal a field either
// starts a phase of work with its own progress line or is left out, and dialog instructions give
// way to what to do at a shell.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/engine_sink.h"

namespace snapmend::cli {

// What a progress count of a phase counts.
enum class ProgressUnit { Sectors, Items };

struct Phase {
    std::string title;
    ProgressUnit unit = ProgressUnit::Items;
    std::string itemName;  // "folders", "files", "cylinders"; for Items
};

// The phase an engine field starts, or nothing when the field is a counter, a count or a dialog
// instruction that the terminal does without (the progress count carries the numbers).
std::optional<Phase> phaseOfField(Field which, std::string_view text);

// The terminal's wording of an engine message, or nothing when the command line says it its own
// way (the nothing-found window, for one).
std::optional<std::string> terminalMessage(std::string_view message);

// Said once when a Basic or Deep Search found nothing at all.
std::string nothingFoundText(bool deep);

} // namespace snapmend::cli
