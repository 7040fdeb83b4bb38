// Removable disks that come and go while a mode window is open: the window offers a refresh
// (never while a scan runs) and rebuilds the tree only when asked. sysfs is a fake tree here.
#include <QPushButton>
#include <QTest>
#include <fstream>

#include "tests/ui/support/mode_test.h"
#include "ui/basic_search_dialog.h"
#include "ui/disk_watch.h"

using namespace snapmend;
using namespace snapmend::ui;
using namespace snapmend::test;

namespace {

void writeFile(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text << "\n";
}

// A disk under sys/block as the kernel shows one: removable flag and size in 512-byte units.
void plugDisk(const std::filesystem::path& sys, const std::string& name, std::uint64_t sectors, bool removable = true) {
    const auto dir = sys / "devices/pci0000:00/usb1/1-1/host6/block" / name;
    writeFile(dir / "removable", removable ? "1" : "0");
    writeFile(dir / "size", std::to_string(sectors));
    std::filesystem::create_directories(sys / "block");
    if (!std::filesystem::exists(sys / "block" / name))
        std::filesystem::create_directory_symlink(std::filesystem::relative(dir, sys / "block"), sys / "block" / name);
}

void unplugDisk(const std::filesystem::path& sys, const std::string& name) {
    std::filesystem::remove(sys / "block" / name);
}

} // namespace

class DiskChangeTest : public QObject {
    Q_OBJECT
    TempDir m_dir;

private Q_SLOTS:
    void watchSeesDisksComeAndGo() {
        struct Case {
            const char* name;
            std::function<void(const std::filesystem::path&)> change;
            bool changed;
        };
        const Case cases[] = {
            {"nothing happens", [](const auto&) {}, false},
            {"a stick is plugged in", [](const auto& sys) { plugDisk(sys, "sdc", 2000); }, true},
            {"the card is pulled out", [](const auto& sys) { unplugDisk(sys, "sdb"); }, true},
            {"the reader is emptied", [](const auto& sys) { plugDisk(sys, "sdb", 0); }, true},
            {"another card goes in", [](const auto& sys) { plugDisk(sys, "sdb", 4000); }, true},
            {"a fixed disk appears", [](const auto& sys) { plugDisk(sys, "sdd", 9000, false); }, false},
        };
        for (const Case& c : cases) {
            const auto sys = m_dir / (std::string("watch-") + c.name);
            plugDisk(sys, "sdb", 1000);
            RemovableDiskWatch watch(sys.string(), "/dev");
            c.change(sys);
            QVERIFY2(watch.poll() == c.changed, c.name);
            watch.rebase();
            QVERIFY2(!watch.poll(), c.name);
        }
        // Nothing is watched without a sysfs root.
        RemovableDiskWatch none("", "/dev");
        QVERIFY(!none.poll());
    }

    void windowOffersARefreshButNotDuringAScan() {
        const auto card = m_dir / "card.img";
        QString why;
        if (!makeDemoCard(card, &why)) QSKIP(qPrintable(why));
        const auto sys = m_dir / "sys";
        std::filesystem::create_directories(sys / "block");

        ModeWindow<CBasicSearch> w({card.string()}, {}, sys.string());
        QVERIFY(w.listed());
        w->checkDisks();
        QVERIFY(!w->diskChangeBar()->isVisible());

        // The card's node is not there to open: it is listed as unreadable once refreshed.
        plugDisk(sys, "sdq", 2048);
        w->checkDisks();
        QVERIFY(w->diskChangeBar()->isVisible());
        QVERIFY(!treeLabels(*w->driveTree()).join(u'\n').contains(QStringLiteral("sdq")));
        w->diskChangeBar()->findChild<QPushButton*>(QStringLiteral("diskChangeRefresh"))->click();
        QVERIFY(w.listed());
        QVERIFY(!w->diskChangeBar()->isVisible());
        QVERIFY2(treeLabels(*w->driveTree()).join(u'\n').contains(QStringLiteral("Unreadable Media (sdq - 1.00 MB)")),
                 qPrintable(treeLabels(*w->driveTree()).join(u'\n')));

        // Once a scan has started the tree holds its target: no offer.
        w.select(QStringLiteral("Partition - 1 ( FAT32 )"));
        QVERIFY(w.runNext());
        unplugDisk(sys, "sdq");
        w->checkDisks();
        QVERIFY(!w->diskChangeBar()->isVisible());
    }
};

QTEST_MAIN(DiskChangeTest)
#include "disk_change_test.moc"
