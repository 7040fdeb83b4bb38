// Connects the save, open and log actions to the Basic Search and Deep Search windows: fills the
// windows' result hooks with a SaveActions per window.
#pragma once

namespace snapmend::ui {

// Called once at start-up, before a mode window opens.
void installSaveActions();

} // namespace snapmend::ui
