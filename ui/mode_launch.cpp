// Opens the window of a recovery mode over the main dialog.
#include "ui/mode_launch.h"

#include <QWidget>

#include "ui/basic_search_dialog.h"
#include "ui/carve/photo_search_dialog.h"
#include "ui/deep_search_dialog.h"
#include "ui/mode_frame.h"

namespace snapmend::ui {

// Builds the mode's frame over the main dialog, then shows it and runs initialise() before the
// main dialog is hidden; started runs last.
QWidget* launchMode(Mode mode, QWidget* mainDialog, const LaunchOptions& options) {
    ModeFrame* frame = nullptr;
    switch (mode) {
    case Mode::Basic: frame = new CBasicSearch(mainDialog, options); break;
    case Mode::Deep: frame = new CDeepSearch(mainDialog, options); break;
    // Photo uses CRawSearch's default carving mode.
    case Mode::Photo: frame = new CRawSearch(mainDialog, options); break;
    case Mode::Video: frame = new CRawSearch(mainDialog, options, carving::CarveMode::Video); break;
    case Mode::Raw: frame = new CRawSearch(mainDialog, options, carving::CarveMode::Raw); break;
    // Returns before any window is made or the main dialog hidden.
    case Mode::None: return nullptr;
    }
    frame->show();
    frame->initialise();
    if (mainDialog) mainDialog->hide();
    if (options.started) options.started();
    return frame;
}

} // namespace snapmend::ui
