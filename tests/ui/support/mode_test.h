// Drives a mode window in a test as a user would: open it on built images, wait for the drive
// list, select items by their labels, press Next and wait for the results, and read what the
// tree, the property list and the item list show.
#pragma once

#include <QAbstractItemModel>
#include <QDir>
#include <QPointer>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/ui/support/ui_test.h"
#include "ui/controls/colored_list.h"
#include "ui/drive_tree_view.h"
#include "ui/fs_mode_dialog.h"
#include "ui/mode_frame.h"

namespace snapmend::test {

// Every label of a tree view in pre-order, indented by two spaces per level.
inline QStringList treeLabels(const QTreeView& view) {
    QStringList out;
    const QAbstractItemModel* m = view.model();
    std::vector<std::pair<QModelIndex, int>> stack;
    for (int r = m->rowCount() - 1; r >= 0; --r) stack.emplace_back(m->index(r, 0), 0);
    while (!stack.empty()) {
        auto [i, depth] = stack.back();
        stack.pop_back();
        out << QString(depth * 2, QLatin1Char(' ')) + i.data().toString();
        for (int r = m->rowCount(i) - 1; r >= 0; --r) stack.emplace_back(m->index(r, 0, i), depth + 1);
    }
    return out;
}

inline QModelIndex findLabel(const QAbstractItemModel& m, const QString& label) {
    const auto hits = m.match(m.index(0, 0), Qt::DisplayRole, label, 1, Qt::MatchExactly | Qt::MatchRecursive);
    return hits.isEmpty() ? QModelIndex() : hits.front();
}

inline QString propertyValue(const QTreeWidget& list, const QString& name) {
    for (int i = 0; i < list.topLevelItemCount(); ++i)
        if (list.topLevelItem(i)->text(0) == name) return list.topLevelItem(i)->text(1);
    return QStringLiteral("<no row %1>").arg(name);
}

inline QStringList columnTexts(const QTableView& view, int column) {
    QStringList out;
    for (int r = 0; r < view.model()->rowCount(); ++r) out << view.model()->index(r, column).data().toString();
    return out;
}

template <class Window>
class ModeWindow {
public:
    // sysfsRoot: a fake sysfs tree to list removable disks from; never the host's by default.
    explicit ModeWindow(std::vector<std::string> disks, std::vector<std::string> volumes = {},
                        std::string sysfsRoot = {})
        : ModeWindow(Options{options(std::move(disks), std::move(volumes), std::move(sysfsRoot))}) {}
    // A window on options made with options() and changed where a test needs it.
    struct Options {
        explicit Options(ui::LaunchOptions o) : launch(std::move(o)) {}
        ui::LaunchOptions launch;
    };
    explicit ModeWindow(Options given) {
        ui::LaunchOptions o = std::move(given.launch);
        o.exitProgram = [this] { exited = true; };
        m_window = new Window(nullptr, o);
        m_window->show();
        m_window->initialise();
    }
    ~ModeWindow() { delete m_window.data(); }
    static ui::LaunchOptions options(std::vector<std::string> disks, std::vector<std::string> volumes = {},
                                     std::string sysfsRoot = {}) {
        ui::LaunchOptions o;
        o.diskImages = std::move(disks);
        o.volumeImages = std::move(volumes);
        o.sysfsRoot = std::move(sysfsRoot);
        return o;
    }
    ModeWindow(const ModeWindow&) = delete;
    ModeWindow& operator=(const ModeWindow&) = delete;

    Window* operator->() const { return m_window.data(); }
    Window* get() const { return m_window.data(); }

    // The drive list is shown and no partition search runs.
    bool listed(int timeoutMs = 20000) {
        return QTest::qWaitFor(
            [&] {
                return m_window && !m_window->enumerating() && !m_window->partitionSearchRunning() &&
                       m_window->driveTree()->model()->rowCount() > 0;
            },
            timeoutMs);
    }

    void select(const QString& label) {
        const QModelIndex i = findLabel(*m_window->driveTree()->model(), label);
        QVERIFY2(i.isValid(), qPrintable(label));
        m_window->driveTree()->setCurrentIndex(i);
    }

    bool idle(int timeoutMs = 60000) {
        return QTest::qWaitFor(
            [&] {
                if (!m_window) return true;
                if constexpr (std::is_base_of_v<ui::FsModeDialog, Window>)
                    if (m_window->scanRunning() || m_window->listingRunning() || !m_window->listingShown())
                        return false;
                return !m_window->partitionSearchRunning() && !m_window->enumerating();
            },
            timeoutMs);
    }

    // Next, then the scan and the listing of "Root".
    bool runNext(int timeoutMs = 120000) {
        m_window->nextButton()->click();
        if (m_window->startedScans() == 0) return false;
        return QTest::qWaitFor(
            [&] {
                return !m_window->scanRunning() && !m_window->listingRunning() && m_window->listingShown() &&
                       m_window->listedFolder() != kNoItem;
            },
            timeoutMs);
    }

    void selectRecovered(const QString& label) {
        const QModelIndex i = findLabel(*m_window->recoveredTree()->model(), label);
        QVERIFY2(i.isValid(), qPrintable(label));
        m_window->recoveredTree()->setCurrentIndex(i);
        QVERIFY(idle());
    }

    // With SNAPMEND_SHOTS set, the window is saved there as name.png (for looking at by eye).
    void shot(const char* name) const {
        const char* dir = std::getenv("SNAPMEND_SHOTS");
        if (!dir) return;
        QDir().mkpath(QString::fromLocal8Bit(dir));
        m_window->grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QLatin1String(name) +
                              QStringLiteral(".png"));
    }

    bool exited = false;

private:
    QPointer<Window> m_window;
};

} // namespace snapmend::test
