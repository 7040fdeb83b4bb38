// Placeholder until the mode windows exist: a mode that cannot open yet returns straight away.
#include "ui/mode_launch.h"

namespace snapmend::ui {

QWidget* launchMode(Mode, QWidget*, const LaunchOptions& options) {
    if (options.started) options.started();
    if (options.finished) options.finished();
    return nullptr;
}

} // namespace snapmend::ui
