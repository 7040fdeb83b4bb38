// The five recovery modes the main dialog offers.
#pragma once

#include <QString>

#include "device/scan_target.h"

namespace snapmend::ui {

using Mode = device::SearchMode;

inline constexpr Mode kAllModes[] = {Mode::Basic, Mode::Deep, Mode::Photo, Mode::Video, Mode::Raw};

// "Basic Search" ... "Raw Search"; empty for None.
QString modeTitle(Mode mode);

} // namespace snapmend::ui
