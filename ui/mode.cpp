/*
 * Turns a search mode into its window title by widening device::toText's Latin-1 text.
 */
#include "ui/mode.h"

namespace snapmend::ui {

QString modeTitle(Mode mode) {
    const std::string_view text = device::toText(mode);
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace snapmend::ui
