// The five recovery modes the main dialog offers, numbered as recovery logs store them.
#pragma once

#include <QString>

namespace snapmend::ui {

enum class Mode : int { None = 0, Basic = 1, Deep = 2, Photo = 3, Video = 4, Raw = 5 };

inline constexpr Mode kAllModes[] = {Mode::Basic, Mode::Deep, Mode::Photo, Mode::Video, Mode::Raw};

// "Basic Search" ... "Raw Search"; empty for None.
QString modeTitle(Mode mode);

} // namespace snapmend::ui
