// Not a test program: compiled with snapmend_core's own compile flags by the core_rejects_gui_toolkit
// check. A core header must compile, and no GUI toolkit header may be reachable.
#include "common/engine_sink.h"
#include "device/sector_source.h"

#if __has_include(<QtCore/QString>) || __has_include(<QString>) || __has_include(<QtWidgets/QWidget>)
#error "snapmend_core's compile flags reach a GUI toolkit"
#endif
