// Opens the Photo, Video or Raw Search window the way the carving tests need it.
#pragma once

#include <QPointer>
#include <QTest>

#include "carving/carved_output.h"
#include "ui/carve/photo_search_dialog.h"

namespace snapmend::test {

// The data column "mode", one row for each carving search.
inline void addCarveModeRows() {
    QTest::addColumn<int>("mode");
    QTest::newRow("photo") << int(carving::CarveMode::Photo);
    QTest::newRow("video") << int(carving::CarveMode::Video);
    QTest::newRow("raw") << int(carving::CarveMode::Raw);
}

// A shown carving window on o once its drive list is in place; null when it never was.
inline QPointer<ui::CRawSearch> openCarvingWindow(const ui::LaunchOptions& o, carving::CarveMode mode) {
    QPointer<ui::CRawSearch> w = new ui::CRawSearch(nullptr, o, mode);
    w->show();
    w->initialise();
    if (QTest::qWaitFor([&] { return !w->enumerating() && !w->partitionSearchRunning(); }, 20000)) return w;
    delete w.data();
    return {};
}

} // namespace snapmend::test
