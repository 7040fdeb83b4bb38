// Runs a Photo (or Video, Raw) Search in the desktop program's window, off-screen unless
// QT_QPA_PLATFORM says otherwise, on one disk image and prints, as one JSON line, the seconds from
// "Next" to the last result on screen and to the end of the scan, what was carved and shown, the
// event loop's longest stall and how many thumbnails were shared instead of decoded. Used by bench/gui_carve_speed.sh; with --shots it saves the
// window at each step as PNGs.
//
// Usage: gui_carve_driver IMAGE DESTINATION [--no-thorough] [--trim] [--mode video|raw] [--shots DIR]
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QListWidget>
#include <QTreeView>
#include <cstdio>

#include "ui/carve/photo_search_dialog.h"
#include "ui/carve/thumbs_list.h"
#include "ui/drive_tree_view.h"

using namespace snapmend;
using namespace snapmend::ui;

namespace {

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        // Sleeps until something happens (the probe ticks every 10 ms): a spinning wait would
        // take the CPU the window needs and be counted against it.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

QModelIndex firstDisk(const QAbstractItemModel& m, const QModelIndex& parent = {}) {
    for (int r = 0; r < m.rowCount(parent); ++r) {
        const QModelIndex i = m.index(r, 0, parent);
        if (i.data().toString().startsWith(QStringLiteral("Removable Media"))) return i;
        if (QModelIndex found = firstDisk(m, i); found.isValid()) return found;
    }
    return {};
}

int fail(const char* why) {
    std::fprintf(stderr, "gui_carve_driver: %s\n", why);
    return 1;
}

QString option(const QStringList& args, const QString& name) {
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : QString();
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) return fail("usage: gui_carve_driver IMAGE DESTINATION [--no-thorough] [--trim] [--mode M]");
    const QString modeName = option(args, QStringLiteral("--mode"));
    const carving::CarveMode mode = modeName == QLatin1String("video") ? carving::CarveMode::Video
                                    : modeName == QLatin1String("raw") ? carving::CarveMode::Raw
                                                                       : carving::CarveMode::Photo;
    const QString shots = option(args, QStringLiteral("--shots"));
    const QString prefix = modeName.isEmpty() ? QStringLiteral("photo") : modeName;

    LaunchOptions o;
    o.diskImages = {args[1].toStdString()};
    o.sysfsRoot.clear();
    o.exitProgram = [] {};
    QTimer wake;  // so that every wait looks at its clock now and then
    wake.start(50);
    // A modal box would wait for a user forever. A plain notice is answered OK and the run goes
    // on; anything else (an error from the scan, a question) is answered "no" and the run fails
    // with its text.
    QString boxText;
    QTimer boxWatch;
    QObject::connect(&boxWatch, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        auto* box = qobject_cast<QMessageBox*>(dialog);
        if (box && box->icon() == QMessageBox::Information && box->standardButtons() == QMessageBox::Ok) {
            std::fprintf(stderr, "gui_carve_driver: notice: %s\n", qPrintable(box->text()));
            box->accept();
            return;
        }
        if (boxText.isEmpty())
            boxText = box ? box->text() : dialog->windowTitle();
        if (boxText.isEmpty()) boxText = QStringLiteral("(untitled window)");
        dialog->reject();
    });
    boxWatch.start(100);
    const auto boxFailure = [&] {
        return fail(qPrintable(QStringLiteral("a message box stopped the run: %1").arg(boxText)));
    };
    auto* w = new CRawSearch(nullptr, o, mode);
    const auto shot = [&](const char* step) {
        if (shots.isEmpty()) return;
        QCoreApplication::processEvents();
        w->grab().save(QStringLiteral("%1/%2_%3.png").arg(shots, prefix, QLatin1String(step)));
    };
    w->show();
    w->initialise();
    if (!waitFor([&] { return !boxText.isEmpty() || (!w->enumerating() && !w->partitionSearchRunning()); }, 60000))
        return fail("the drives were not listed");
    if (!boxText.isEmpty()) return boxFailure();
    const QModelIndex disk = firstDisk(*w->driveTree()->model());
    if (!disk.isValid()) return fail("no disk in the tree");
    w->driveTree()->setCurrentIndex(disk);
    QCoreApplication::processEvents();
    shot("drive");
    w->nextButton()->click();
    if (!boxText.isEmpty()) return boxFailure();
    if (w->page() != 1) return fail("the options page did not open");
    w->thoroughBox()->setChecked(!args.contains(QStringLiteral("--no-thorough")));
    w->trimBox()->setChecked(args.contains(QStringLiteral("--trim")));
    w->destinationEdit()->setText(args[2]);
    shot("options");

    // The event loop's longest gap between two ticks of a 10 ms timer.
    QElapsedTimer tick;
    qint64 longestStall = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longestStall = std::max(longestStall, tick.restart() - 10);
    });

    bool finished = false;
    double scanSeconds = 0;
    QElapsedTimer clock;
    QObject::connect(w, &CRawSearch::scanFinished, [&] {
        finished = true;
        scanSeconds = double(clock.nsecsElapsed()) / 1e9;
    });
    clock.start();
    tick.start();
    probe.start(10);
    w->nextButton()->click();
    if (!boxText.isEmpty()) return boxFailure();
    if (w->page() != 2) return fail("the scan did not start");
    CThumbsListCtrl* thumbs = w->thumbsView();
    const auto shown = [&] { return mode == carving::CarveMode::Photo ? thumbs->shownTotal() : w->resultList()->count(); };
    if (!shots.isEmpty()) {
        waitFor([&] { return finished || shown() >= 12 || !boxText.isEmpty(); }, 600 * 1000);
        shot("scanning");
    }
    if (!waitFor([&] { return !boxText.isEmpty() || (finished && thumbs->pending() == 0); }, 3600 * 1000))
        return fail("timed out");
    if (!boxText.isEmpty()) return boxFailure();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    probe.stop();
    shot("results");

    const std::uint64_t carved = w->report().generalCount + w->report().thoroughCount;
    std::printf("{\"seconds\": %.3f, \"scan_seconds\": %.3f, \"carved\": %llu, \"shown\": %d, \"held\": %d, "
                "\"longest_stall_ms\": %lld, \"reused\": %d}\n",
                seconds, scanSeconds, static_cast<unsigned long long>(carved), shown(),
                mode == carving::CarveMode::Photo ? thumbs->count() : w->resultList()->count(),
                static_cast<long long>(longestStall), thumbs->reused());
    // Video and Raw lists are cleared after 2000 files; their total is the summary's.
    const bool allShown = mode != carving::CarveMode::Photo || std::uint64_t(thumbs->shownTotal()) == carved;
    delete w;
    return allShown ? 0 : fail("not every carved picture was shown");
}
