// Drives the Basic Search window off-screen over a card image (list the drives, scan, list a
// folder, save everything) while a 10 ms heartbeat timer measures how long the event loop went
// without running it. Prints the longest gap of each step and of the whole run, in milliseconds.
//
// Usage: gui_stall_driver CARD_IMAGE DESTINATION_FOLDER
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <cstdio>
#include <string>

#include "tests/ui/support/mode_test.h"
#include "ui/basic_search_dialog.h"
#include "ui/result_actions.h"
#include "ui/save/destination_dialog.h"
#include "ui/save/fs_dialog_actions.h"
#include "ui/save/save_actions.h"

using namespace snapmend;

namespace {

class Heartbeat {
public:
    Heartbeat() {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_max = std::max(m_max, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    // The longest gap since the last call.
    qint64 take() {
        const qint64 gap = std::max(m_max, m_clock.elapsed() - m_last);
        m_max = 0;
        m_last = m_clock.elapsed();
        return gap;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_max = 0;
};

int fail(const char* what) {
    std::fprintf(stderr, "gui_stall_driver: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 3) return fail("usage: gui_stall_driver CARD_IMAGE DESTINATION_FOLDER");
    const std::string image = argv[1];
    const QString dest = QString::fromLocal8Bit(argv[2]);

    ui::installSaveActions();
    test::MessageBoxScript boxes;  // answers the windows' messages without blocking
    Heartbeat beat;
    qint64 worst = 0;
    const auto step = [&](const char* name) {
        const qint64 gap = beat.take();
        worst = std::max(worst, gap);
        std::printf("%-8s %lld\n", name, static_cast<long long>(gap));
    };

    test::ModeWindow<ui::CBasicSearch> w({image});
    if (!w.listed(120000)) return fail("the drive list did not appear");
    step("list");
    const QModelIndex part = test::findLabel(*w->driveTree()->model(), QStringLiteral("Partition - 1 ( FAT32 )"));
    if (!part.isValid()) return fail("no FAT32 partition on the card");
    w->driveTree()->setCurrentIndex(part);
    if (!w.runNext(600000)) return fail("the scan did not finish");
    step("scan");

    // The deepest first folder: a long listing of a camera folder.
    ItemId folder = w->session().recovered.tree.firstItem();
    while (w->session().recovered.tree.hasChildren(folder)) folder = w->session().recovered.tree.children(folder).front();
    w->recoveredTree()->setCurrentIndex(w->recoveredTree()->indexFor(folder));
    if (!w.idle(600000)) return fail("the listing did not finish");
    step("listing");

    Q_EMIT w->recoveredTree()->checkClicked(w->session().recovered.tree.firstItem());
    // The Save button asks for the destination in its own window; answer it as a user would.
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* ask = qobject_cast<ui::DestinationDialog*>(QApplication::activeModalWidget())) {
            ask->pathEdit()->setText(dest);
            ask->accept();
            answer.stop();
        }
    });
    answer.start();
    ui::resultActions().save(*w.get());
    auto* actions = w->findChild<ui::SaveActions*>();
    if (!actions) return fail("no save actions on the window");
    QSignalSpy finished(actions, &ui::SaveActions::saveFinished);
    if (!finished.wait(1800000)) return fail("the save did not finish");
    step("save");
    std::printf("%-8s %lld\n", "longest", static_cast<long long>(worst));
    return 0;
}
