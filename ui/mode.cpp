#include "ui/mode.h"

namespace snapmend::ui {

QString modeTitle(Mode mode) {
    switch (mode) {
    case Mode::Basic: return QStringLiteral("Basic Search");
    case Mode::Deep: return QStringLiteral("Deep Search");
    case Mode::Photo: return QStringLiteral("Photo Search");
    case Mode::Video: return QStringLiteral("Video Search");
    case Mode::Raw: return QStringLiteral("Raw Search");
    case Mode::None: break;
    }
    return {};
}

} // namespace snapmend::ui
